// The installer's page against the real installer (headless, its own HOME):
// welcome -> install -> done, a failing install ending in the error step, and
// a running copy of the program asked to quit and waited for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { setupProgram, startInstaller as startOwnHome, stopInstallers } from '../lib/installer.mjs';
import { animationsDone, waitFor, waitForText, waitForValue } from '../lib/wait.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e');

let browser;
const startInstaller = (env = {}) => startOwnHome(browser.context, env);

before(async () => {
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
});
after(async () => {
  await browser?.close();
  await stopInstallers();
});

test('installer page: welcome, install, done', { skip: !existsSync(setupProgram) && 'no installer built' }, async () => {
  const { tab, home } = await startInstaller();
  await tab.locator('#btnInstall.on').waitFor({ timeout: 60_000 });
  assert.equal(await tab.locator('#title').textContent(), 'Corvanta Studio');
  assert.equal(await tab.locator('#btnInstall').textContent(), 'Установить');
  await waitForText(tab.locator('#version'), 'Версия 1.0.39', 'the version line');
  const dir = join(home, '.local', 'share', 'Corvanta Studio');
  assert.equal(await tab.locator('#folderText').getAttribute('title'), dir);
  assert.equal(await tab.locator('#btnChange').count(), 1);
  await animationsDone(tab); // the entrance
  await tab.screenshot({ path: join(shots, 'setup_welcome.png') });

  await tab.click('#btnInstall');
  await waitForValue(() => tab.locator('#btnClose').isDisabled(), true, 'the close button held');
  await waitForValue(() => tab.locator('#btnClose').getAttribute('title'), 'Дождитесь конца установки', 'the close button\'s hint');
  assert.match(await tab.locator('#title').textContent(), /Устанавливаем Studio|Corvanta Studio/);
  // Enter during the installation does nothing more.
  await tab.keyboard.press('Enter');
  const seen = new Set();
  await waitFor(async () => {
    seen.add(await tab.locator('#percentNum').textContent());
    return (await tab.locator('#title').textContent()) === 'Готово';
  }, 'the done step');
  await tab.locator('#btnOpen.on').waitFor();
  // The last figure stays behind the done step: with reduced motion the title
  // follows it at once, so the samples above may have missed it.
  seen.add(await tab.locator('#percentNum').textContent());
  const percents = [...seen].map(Number).filter((n) => !Number.isNaN(n));
  assert.ok(percents.includes(100), `percent reached 100: ${[...seen]}`);
  await waitForText(tab.locator('#subtitle'), 'Вызывайте Studio сочетанием Alt+Q — у курсора, поверх DaVinci', 'the done step\'s line');
  await waitForValue(() => tab.locator('#btnClose').isDisabled(), false, 'the close button free');
  assert.ok(existsSync(join(dir, 'corvanta_studio')), 'the program is installed');
  assert.ok(existsSync(join(dir, 'uninstall')), 'the uninstaller is installed');
  await animationsDone(tab);
  await tab.screenshot({ path: join(shots, 'setup_done.png') });
  await tab.close();
});

// Headless Chromium draws WebGL with SwiftShader, on the processor: even
// for a user who asks for motion the background is the still picture.
test('installer page: no running fluid where no graphics card draws', { skip: !existsSync(setupProgram) && 'no installer built' }, async () => {
  const { tab } = await startInstaller();
  await tab.emulateMedia({ reducedMotion: 'no-preference' });
  await tab.reload();
  await tab.locator('#btnInstall.on').waitFor({ timeout: 60_000 });
  assert.equal(await tab.evaluate(() => matchMedia('(prefers-reduced-motion: reduce)').matches), false);
  await waitForValue(() => tab.evaluate(() => document.body.dataset.background ?? null), 'still', 'the background drawn');
  await animationsDone(tab);
  await tab.screenshot({ path: join(shots, 'setup_still.png') });
  await tab.close();
});

test('installer page: a failing install ends in the error step', { skip: !existsSync(setupProgram) && 'no installer built' }, async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'cv-setup-e2e-file-'));
  const blocker = join(scratch, 'a-file');
  writeFileSync(blocker, 'x');
  // The default folder lies below a file: it cannot be created.
  const { tab } = await startInstaller({ LOCALAPPDATA: blocker });
  await tab.locator('#btnInstall.on').waitFor({ timeout: 60_000 });
  await tab.keyboard.press('Enter');
  await waitFor(async () => (await tab.locator('#title').textContent()) === 'Не получилось установить', 'the error step');
  await waitForText(tab.locator('#subtitle'), 'Нет доступа к папке — выберите другую', 'the error step\'s line');
  assert.ok(await tab.locator('#subtitle').evaluate((el) => el.classList.contains('error')));
  await tab.locator('#btnRetry.on').waitFor();
  await waitForValue(() => tab.locator('#folderLine').evaluate((el) => el.style.visibility), 'visible', 'the folder line');
  await animationsDone(tab);
  await tab.screenshot({ path: join(shots, 'setup_error.png') });
  await tab.close();
  rmSync(scratch, { recursive: true, force: true });
});

test('installer page: a running program is asked to quit and waited for', { skip: !existsSync(setupProgram) && 'no installer built' }, async () => {
  const { tab, home } = await startInstaller();
  const dir = join(home, '.local', 'share', 'Corvanta Studio');
  mkdirSync(dir, { recursive: true });
  // A stand-in for the running program: asked to quit, it saves and ends
  // once the test lets it, so the page's waiting step can be seen.
  const program = join(dir, 'corvanta_studio');
  copyFileSync('/bin/bash', program);
  const [asked, release, saved] = ['asked', 'release', 'saved'].map((f) => join(home, f));
  const script = `trap 'echo > "${asked}"; while [ ! -e "${release}" ]; do sleep 0.05; done; echo index > "${saved}"; exit 0' TERM; `
    + 'while :; do sleep 5 & wait $!; done';
  const copy = spawn(program, ['-c', script], { stdio: 'ignore' });
  const ended = new Promise((resolve) => copy.on('exit', (code, signal) => resolve({ code, signal })));

  await tab.locator('#btnInstall.on').waitFor({ timeout: 60_000 });
  await tab.click('#btnInstall');
  await waitFor(() => existsSync(asked), 'the program to be asked to quit');
  await tab.locator('#subtitle', { hasText: 'Ждём, пока Corvanta Studio закроется…' }).waitFor({ timeout: 60_000 });
  await tab.screenshot({ path: join(shots, 'setup_waiting.png') });

  writeFileSync(release, '');
  assert.deepEqual(await ended, { code: 0, signal: null });
  assert.equal(readFileSync(saved, 'utf8'), 'index\n');
  await waitFor(async () => (await tab.locator('#title').textContent()) === 'Готово', 'the done step');
  assert.notEqual(readFileSync(program).length, readFileSync('/bin/bash').length, 'the program was replaced');
});

// The installer's page against the real installer (headless, its own HOME):
// welcome -> install -> done, and a failing install ending in the error step.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { setupProgram, startInstaller as startOwnHome, stopInstallers, waitFor } from '../lib/installer.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e');
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

let browser;
const startInstaller = (env = {}) => startOwnHome(browser.context, env);

before(async () => {
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
});
after(async () => {
  await browser?.close();
  stopInstallers();
});

test('installer page: welcome, install, done', { skip: !existsSync(setupProgram) && 'no installer built' }, async () => {
  const { tab, home } = await startInstaller();
  await tab.locator('#btnInstall.on').waitFor({ timeout: 60_000 });
  assert.equal(await tab.locator('#title').textContent(), 'Corvanta Studio');
  assert.equal(await tab.locator('#btnInstall').textContent(), 'Установить');
  assert.equal(await tab.locator('#version').textContent(), 'Версия 1.0.39');
  const dir = join(home, '.local', 'share', 'Corvanta Studio');
  assert.equal(await tab.locator('#folderText').getAttribute('title'), dir);
  assert.equal(await tab.locator('#btnChange').count(), 1);
  await pause(900); // the entrance
  await tab.screenshot({ path: join(shots, 'setup_welcome.png') });

  await tab.click('#btnInstall');
  assert.equal(await tab.locator('#btnClose').isDisabled(), true);
  assert.equal(await tab.locator('#btnClose').getAttribute('title'), 'Дождитесь конца установки');
  assert.match(await tab.locator('#title').textContent(), /Устанавливаем Studio|Corvanta Studio/);
  // Enter during the installation does nothing more.
  await tab.keyboard.press('Enter');
  const seen = new Set();
  await waitFor(async () => {
    seen.add(await tab.locator('#percentNum').textContent());
    return (await tab.locator('#title').textContent()) === 'Готово';
  }, 'the done step');
  await tab.locator('#btnOpen.on').waitFor();
  const percents = [...seen].map(Number).filter((n) => !Number.isNaN(n));
  assert.ok(percents.includes(100), `percent reached 100: ${[...seen]}`);
  assert.equal(await tab.locator('#subtitle').textContent(), 'Вызывайте Studio сочетанием Alt+Q — у курсора, поверх DaVinci');
  assert.equal(await tab.locator('#btnClose').isDisabled(), false);
  assert.ok(existsSync(join(dir, 'corvanta_studio')), 'the program is installed');
  assert.ok(existsSync(join(dir, 'uninstall')), 'the uninstaller is installed');
  await pause(400);
  await tab.screenshot({ path: join(shots, 'setup_done.png') });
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
  assert.equal(await tab.locator('#subtitle').textContent(), 'Нет доступа к папке — выберите другую');
  assert.ok(await tab.locator('#subtitle').evaluate((el) => el.classList.contains('error')));
  await tab.locator('#btnRetry.on').waitFor();
  assert.equal(await tab.locator('#folderLine').evaluate((el) => el.style.visibility), 'visible');
  await pause(1400);
  await tab.screenshot({ path: join(shots, 'setup_error.png') });
  rmSync(scratch, { recursive: true, force: true });
});

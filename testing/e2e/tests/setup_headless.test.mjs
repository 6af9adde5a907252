// The installer's page with no display: "Изменить" opens the page's own
// folder dialog (home filled in, the same checks as the program's), and
// "Открыть Studio" goes on to the installed program's own page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser } from '../lib/harness.mjs';
import { haveInstaller, readJson, startInstaller, stopInstallers, waitFor } from '../lib/installer.mjs';

const shots = process.env.CV_E2E_SHOTS || process.env.CV_E2E_SCRATCH;
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await stopInstallers();
});

test('headless installer: the folder is typed into the page\'s own dialog', { skip: !haveInstaller && 'no installer built' }, async () => {
  const { tab, home } = await startInstaller(browser.context);
  await tab.locator('#btnInstall.on').waitFor({ timeout: 60_000 });
  mkdirSync(join(home, 'Apps'));
  writeFileSync(join(home, 'a-file'), 'x');

  await tab.click('#btnChange');
  const dialog = tab.locator('.path-dialog');
  await dialog.waitFor();
  // It starts where the current folder lies.
  assert.equal(await tab.inputValue('.path-input'), join(home, '.local', 'share'));
  // The same checks as the program's dialog.
  const relative = 'Укажите полный путь к папке — например, ~/Apps/Corvanta Studio';
  for (const [typed, said] of [['~/a-file', 'Это файл, а нужна папка'], ['~/a-file/below', 'Это файл, а нужна папка'], ['Apps/Corvanta Studio', relative], ['', 'Впишите путь']]) {
    await tab.fill('.path-input', typed);
    await tab.click('.path-dialog button[type=submit]');
    await waitFor(async () => (await tab.locator('.path-error').textContent()) === said, `"${said}" for ${typed}`);
  }
  await tab.screenshot({ path: join(shots, 'setup-folder-dialog.png') });
  // Enter answers the dialog, not the page: a new folder is taken as the
  // install folder and nothing is installed yet.
  await tab.fill('.path-input', '~/Apps/Corvanta Test');
  await tab.press('.path-input', 'Enter');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await tab.locator('#folderText').getAttribute('title'), join(home, 'Apps', 'Corvanta Test'));
  assert.ok(await tab.locator('#btnInstall.on').isVisible(), 'the install has not started');
  await tab.click('#btnChange');
  await dialog.waitFor();
  await tab.fill('.path-input', '~/Apps');
  await tab.click('.path-dialog button[type=submit]');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await tab.locator('#folderText').getAttribute('title'), join(home, 'Apps', 'Corvanta Studio'));

  // A cancel keeps the folder.
  await tab.click('#btnChange');
  await dialog.waitFor();
  await tab.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await tab.locator('#folderText').getAttribute('title'), join(home, 'Apps', 'Corvanta Studio'));
  await tab.close();
});

test('headless installer: "Открыть Studio" goes on to the program\'s page', { skip: !haveInstaller && 'no installer built' }, async () => {
  const { tab, config, child, port, output } = await startInstaller(browser.context);
  await tab.locator('#btnInstall.on').waitFor({ timeout: 60_000 });
  await tab.click('#btnInstall');
  await tab.locator('#btnOpen.on').waitFor({ timeout: 120_000 });
  const ended = new Promise((r) => child.once('exit', r));
  await tab.click('#btnOpen');
  // The tab lands on the installed program's page, which it serves itself.
  await tab.waitForURL((u) => u.port !== String(port) && u.pathname === '/index.html', { timeout: 120_000 });
  const program = readJson(join(config, 'com.dravell.corvantastudio', 'webview.json'));
  assert.ok(program, 'the program wrote its address');
  assert.equal(tab.url(), `http://127.0.0.1:${program.port}/index.html?s=${program.secret}`);
  await tab.locator('#authScreen').waitFor({ state: 'visible', timeout: 60_000 });
  await tab.screenshot({ path: join(shots, 'setup-open-studio.png') });
  // The installer printed the same address and ended.
  await ended;
  assert.ok(output().includes(tab.url()), output());
  await tab.close();
});

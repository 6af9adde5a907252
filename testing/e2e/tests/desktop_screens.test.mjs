// The desktop's screens in a browser against the real program: the first-run
// folder buttons, the export folder check, texts for parts not built yet, the
// sign-in screen's window chrome and the favicon.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, invokeIn } from '../lib/harness.mjs';
import { guestStart, openMain, readConfig, restartProgram, waitFor } from '../lib/frontend_program.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Screenshots go where CV_E2E_SHOTS points (a developer's look), else the scratch folder.
const shot = (name) => path.join(process.env.CV_E2E_SHOTS || process.env.CV_E2E_SCRATCH, name);
const scratch = (name) => {
  const p = path.join(process.env.CV_E2E_SCRATCH, name);
  fs.mkdirSync(p, { recursive: true });
  return p;
};

test('first-run buttons add the folder picked in the dialog', async () => {
  const answers = process.env.CV_DIALOG_ANSWERS;
  const sounds = scratch('my-sounds');
  const { tab } = await guestStart(browser.context);
  const finder = tab.locator('#finderBtn');
  await finder.waitFor();

  // A cancelled dialog adds nothing and opens nothing.
  fs.writeFileSync(answers, '-\n');
  await finder.click();
  // The answer is taken; what the cancel added, if anything, the next
  // folder's check below would show too.
  await waitFor(() => fs.readFileSync(answers, 'utf8') === '', 'the dialog to be answered');
  assert.deepEqual(readConfig().sfx_paths ?? [], []);

  fs.writeFileSync(answers, `${sounds}\n`);
  await finder.click();
  await tab.locator('.toast', { hasText: 'Папка добавлена' }).waitFor();
  // The folders panel opens and lists it.
  await tab.locator('#sourceList li', { hasText: sounds }).waitFor();
  const cfg = readConfig();
  // The sound screen's button adds a source of the sound section only.
  assert.deepEqual(cfg.sfx_paths, [sounds]);
  assert.deepEqual(cfg.music_paths ?? [], []);
  await tab.screenshot({ path: shot('sources-panel.png') });
  await tab.close();
});

test('footage "Добавить папку" adds the folder, or says plainly the library is not there yet', async () => {
  const answers = process.env.CV_DIALOG_ANSWERS;
  const footage = scratch('my-footage');
  const { tab } = await guestStart(browser.context);
  const built = (await invokeIn(tab, 'footage_add_source', { path: '' })).error !== 'command footage_add_source not found';
  await tab.click('.rail-btn[data-section="footage"]');
  fs.writeFileSync(answers, `${footage}\n`);
  // The empty screen's own button (the side panel has one too).
  await tab.locator('#screen-footage .empty button', { hasText: 'Добавить папку' }).click();
  if (built) {
    await tab.locator('.toast', { hasText: 'Папка добавлена' }).waitFor();
  } else {
    const toast = tab.locator('.toast', { hasText: 'Эта функция пока недоступна в этой версии' });
    await toast.waitFor();
    assert.equal(await toast.locator('button', { hasText: 'Сообщить' }).count(), 0);
  }
  await tab.close();
});

test('a typed export folder is checked before it is taken', async () => {
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="storage"]');
  const input = tab.locator('.settings input.path').first();
  await input.waitFor();
  await tab.waitForFunction((el) => el.value !== '', await input.elementHandle());
  const before = readConfig().export_path ?? null;

  await input.fill('relative/exports');
  await input.press('Enter');
  const refused = tab.locator('.toast', { hasText: 'Укажите полный путь к папке' });
  await refused.waitFor();
  assert.equal(await tab.locator('.toast', { hasText: 'Путь экспорта обновлен' }).count(), 0);
  assert.equal(await refused.locator('button', { hasText: 'Сообщить' }).count(), 0);
  assert.equal(readConfig().export_path ?? null, before);

  const made = path.join(process.env.CV_E2E_SCRATCH, 'exports-new', 'deeper');
  fs.rmSync(path.dirname(made), { recursive: true, force: true });
  await input.fill(made);
  await input.press('Enter');
  await tab.locator('.toast', { hasText: 'Путь экспорта обновлен' }).waitFor();
  assert.equal(readConfig().export_path, made);
  assert.ok(fs.statSync(made).isDirectory(), 'the folder was made');
  await tab.close();
});

test('a check for updates without the updater says updates are not available yet', async () => {
  const { tab } = await guestStart(browser.context);
  if ((await invokeIn(tab, 'upd_check')).error !== 'command upd_check not found') {
    await tab.close();
    return; // the updater is built: its own tests cover the panel
  }
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="updates"]');
  await tab.locator('.settings button', { hasText: 'Проверить' }).click();
  await tab.locator('#updStatus', { hasText: 'Обновления в этой версии пока недоступны' }).waitFor();
  assert.equal(await tab.locator('.toast-error').count(), 0);
  await tab.close();
});

test('the sign-in screen keeps a drag strip and the window buttons; the favicon is served', async () => {
  const info = await restartProgram({ fresh: true });
  const tab = await openMain(browser.context, info);
  await tab.locator('#authScreen').waitFor();
  const chrome = tab.locator('#authScreen .auth-chrome');
  for (const label of ['Свернуть', 'Развернуть', 'Закрыть']) assert.ok(await chrome.locator(`button[aria-label="${label}"]`).isVisible(), label);
  // The strip lies above everything else at the top of the screen.
  const top = await tab.evaluate(() => document.elementFromPoint(window.innerWidth / 3, 10)?.className);
  assert.equal(top, 'auth-drag');
  await tab.screenshot({ path: shot('signin-chrome.png') });

  const icon = await tab.evaluate(async () => {
    const r = await fetch('/favicon.ico');
    return { status: r.status, type: r.headers.get('content-type'), size: (await r.arrayBuffer()).byteLength };
  });
  assert.equal(icon.status, 200);
  assert.equal(icon.type, 'image/x-icon');
  assert.ok(icon.size > 0);
  await tab.close();
});

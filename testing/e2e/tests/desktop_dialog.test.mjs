// The folder dialog end to end: "Выбрать папку" in the storage settings,
// answered by the scripted dialog, moves the Corvanta library there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, invokeIn } from '../lib/harness.mjs';
import { guestStart } from '../lib/frontend_program.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('"Выбрать папку" with a scripted answer moves the library store', async () => {
  const answers = process.env.CV_DIALOG_ANSWERS;
  assert.ok(answers, 'run.sh sets CV_DIALOG_ANSWERS');
  const target = path.join(process.env.CV_E2E_SCRATCH, 'external-disk');
  fs.mkdirSync(target, { recursive: true });

  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="storage"]');
  const choose = tab.locator('.settings button', { hasText: 'Выбрать папку' });
  await choose.waitFor();
  fs.writeFileSync(answers, `${target}\n`);
  await choose.click();

  const store = path.join(target, 'Corvanta Library');
  await tab.locator('.toast', { hasText: 'Библиотека Corvanta теперь хранится в выбранной папке' }).waitFor({ timeout: 60_000 });
  await tab.locator('.settings p.muted', { hasText: store }).waitFor();
  const s = (await invokeIn(tab, 'get_lib_store')).value;
  assert.equal(s.path, store);
  assert.equal(s.missing, false);
  assert.ok(fs.existsSync(store), 'the library folder was made');

  // A cancelled dialog changes nothing.
  fs.writeFileSync(answers, '-\n');
  await choose.click();
  assert.equal((await invokeIn(tab, 'get_lib_store')).value.path, store);

  // Back inside Studio.
  await tab.locator('.settings button', { hasText: 'Вернуть' }).click();
  await tab.locator('.toast', { hasText: 'Библиотека Corvanta снова хранится внутри Studio' }).waitFor({ timeout: 60_000 });
  assert.equal((await invokeIn(tab, 'get_lib_store')).value.path, '');
  await tab.close();
});

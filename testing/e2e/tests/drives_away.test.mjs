// Sound sources whose folder is away, in a browser against the real program:
// the folders panel says so beside the folder, and the sound list keeps
// their sounds, dimmed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, invokeIn } from '../lib/harness.mjs';
import { guestStart, waitFor } from '../lib/frontend_program.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const shot = (name) => path.join(process.env.CV_E2E_SHOTS || process.env.CV_E2E_SCRATCH, name);

test('a sound source that is away is shown as away, with its sounds kept', async () => {
  const answers = process.env.CV_DIALOG_ANSWERS;
  const root = path.join(process.env.CV_E2E_SCRATCH, 'drives');
  const here = path.join(root, 'Here');
  const away = path.join(root, 'Card');
  fs.mkdirSync(here, { recursive: true });
  fs.mkdirSync(away, { recursive: true });
  fs.writeFileSync(path.join(here, 'here.wav'), 'h');
  fs.writeFileSync(path.join(away, 'kick.wav'), 'k');
  const { tab } = await guestStart(browser.context);
  await tab.locator('#finderBtn').waitFor();
  // Sources and the cloud library earlier tests of this program turned on are not this test's.
  await invokeIn(tab, 'set_sfx_cloud_lib', { enabled: false, section: 'sfx' });
  for (const source of (await invokeIn(tab, 'get_sfx_sources', {})).value ?? []) {
    assert.ok((await invokeIn(tab, 'remove_sfx_path', { path: source.path })).ok);
  }
  assert.ok((await invokeIn(tab, 'add_sfx_path', { path: away })).ok);
  // Read once while it is there, then taken away.
  const first = await invokeIn(tab, 'get_sfx_files', { aiEnabled: false });
  assert.ok(first.ok);
  assert.equal(first.value.length, 1);
  fs.renameSync(away, path.join(root, 'elsewhere'));
  const rows = await invokeIn(tab, 'get_sfx_files', { aiEnabled: false });
  assert.ok(rows.ok);
  assert.deepEqual(rows.value.map((r) => [r.name, r.away ?? false]), [['kick', true]]);
  const states = await invokeIn(tab, 'get_sfx_sources', {});
  assert.deepEqual(states.value, [{ path: away, state: 'missing' }]);

  // The first-run button adds the other folder and opens the folders panel.
  fs.writeFileSync(answers, `${here}\n`);
  await tab.locator('#finderBtn').click();
  await waitFor(() => fs.readFileSync(answers, 'utf8') === '', 'the dialog to be answered');
  const item = tab.locator('#sourceList li', { hasText: away });
  await item.waitFor();
  await tab.locator('#sourceList li', { hasText: here }).waitFor();
  assert.match(await item.innerText(), /папка не найдена/);
  assert.doesNotMatch(await tab.locator('#sourceList li', { hasText: here }).innerText(), /не найдена/);
  await tab.screenshot({ path: shot('drives-away-sources.png') });
});

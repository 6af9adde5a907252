// The footage screen on real disks: a preview job's progress shows on its
// tile and in the status line; a source whose drive is gone shows as
// unavailable and keeps its footage until it is back; damaged settings are
// told once and cost only the damaged field.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, invokeIn, scratch, appData } from '../lib/harness.mjs';
import { guestStart, openMain, restartProgram, toast, waitFor, waitForText } from '../lib/frontend_program.mjs';

const shots = join(process.cwd(), '..', '..', 'build', 'e2e');
const missing = !existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed';
const home = join(scratch, 'offline');
const work = join(home, 'Работа');
const drive = join(home, 'Флешка');
const away = join(home, 'Флешка (извлечена)');
let browser;

function clip(file, filter, size, seconds) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `${filter}=size=${size}:rate=25:duration=${seconds}`, '-c:v', 'libx264', '-preset', 'ultrafast',
    '-pix_fmt', 'yuv420p', file]);
}

before(async () => {
  if (missing) return;
  mkdirSync(work, { recursive: true });
  mkdirSync(drive, { recursive: true });
  // Long enough that its playable view takes a while to make.
  clip(join(work, 'Длинный план.mp4'), 'testsrc2', '1280x720', 40);
  clip(join(drive, 'С флешки.mp4'), 'smptebars', '320x180', 2);
  mkdirSync(shots, { recursive: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const tile = (tab, name) => tab.locator('.ft-tile', { has: tab.locator('.ft-name', { hasText: name }) });
const sourceRow = (tab, path) => tab.locator('.ft-place-row', { has: tab.locator(`[data-place="dir:${path}"]`) });

test('progress, an unplugged drive and damaged settings on the footage screen', { skip: missing, timeout: 900_000 }, async () => {
  const { tab } = await guestStart(browser.context);
  for (const path of [work, drive]) {
    const added = await invokeIn(tab, 'footage_add_source', { path });
    assert.ok(added.ok, JSON.stringify(added));
  }
  await tab.click('.rail-btn[data-section="footage"]');
  await tab.locator('#screen-footage .ft-view-library').waitFor();
  await tile(tab, 'Длинный план').waitFor({ timeout: 120_000 });
  await tile(tab, 'С флешки').waitFor({ timeout: 120_000 });

  // The long clip's view: its job reports progress on the tile and above.
  const items = await invokeIn(tab, 'footage_items');
  const long = items.value.find((i) => i.name === 'Длинный план');
  assert.ok(long, 'the long clip is an item');
  void invokeIn(tab, 'footage_view', { id: long.id });
  const bar = tile(tab, 'Длинный план').locator('.ft-prog');
  await bar.waitFor({ timeout: 300_000 });
  await waitFor(async () => Number(await bar.getAttribute('aria-valuenow')) > 0, 'the share to grow', 3000);
  const line = tab.locator('.ft-status-prog');
  await waitForText(line, /^Готовлю превью «Длинный план» — \d+%$/, 'the progress line');
  await tab.screenshot({ path: join(shots, 'footage_progress.png') });
  // Done: the bar goes.
  await bar.waitFor({ state: 'detached', timeout: 600_000 });

  // The drive is unplugged (its mount folder gone): shown as unavailable,
  // its clip stays.
  renameSync(drive, away);
  await invokeIn(tab, 'footage_rescan');
  const row = sourceRow(tab, drive);
  await row.locator('.ft-offline').waitFor({ timeout: 120_000 });
  assert.equal(await row.locator('.ft-offline').textContent(), 'недоступна');
  assert.ok(await row.evaluate((e) => e.classList.contains('is-offline')));
  await waitForText(tab.locator('.ft-status'), /Папка «Флешка» недоступна — футажи сохранены/, 'the status line');
  await tile(tab, 'С флешки').waitFor();
  const state = await invokeIn(tab, 'footage_state');
  assert.equal(state.value.sources.find((s) => s.path === drive).offline, true);
  await tab.screenshot({ path: join(shots, 'footage_offline.png') });

  // Plugged in again: read as usual.
  renameSync(away, drive);
  await invokeIn(tab, 'footage_rescan');
  await row.locator('.ft-offline').waitFor({ state: 'detached', timeout: 120_000 });
  await tile(tab, 'С флешки').waitFor();

  // One damaged value in the settings: told once, the sources stay.
  const settings = join(appData, 'footage.json');
  const conf = JSON.parse(readFileSync(settings, 'utf8'));
  conf.cache_limit = '5';
  writeFileSync(settings, JSON.stringify(conf));
  const again = await restartProgram();
  const tab2 = await openMain(browser.context, again);
  await tab2.click('.rail-btn[data-section="footage"]');
  await toast(tab2, 'cache_limit');
  await sourceRow(tab2, work).waitFor();
  await sourceRow(tab2, drive).waitFor();
  assert.ok(existsSync(`${settings}.bad`), 'the damaged file is kept aside');
  await tab2.screenshot({ path: join(shots, 'footage_damaged_settings.png') });

  // The later screens start from their own library.
  for (const path of [work, drive]) assert.ok((await invokeIn(tab2, 'footage_remove_source', { path })).ok);
});

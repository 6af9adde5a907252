// The sound screen's side column keeps its layout when the player bar
// appears: the bar takes height from the column, and a column that then
// needs its scroll bar must not lose width to it (and so re-wrap). Run with
// the scroll bars a desktop window shows, which headless Chromium hides.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, invokeIn, appData } from '../lib/harness.mjs';
import { guestStart, waitFor } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e');
const missing = !existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed';

let browser;
before(async () => { if (!missing) browser = await launchBrowser({ scrollbars: true }); });
after(async () => { await browser?.close(); });

// Every box in the side column, relative to the column (its resize edge
// spans the column's height, which the bar does shorten).
function sideBoxes(tab) {
  return tab.evaluate(() => {
    const side = document.querySelector('#screen-sfx .snd-side');
    const at = side.getBoundingClientRect();
    const shown = [...side.querySelectorAll('*')].filter((e) => e.getClientRects().length && !e.closest('.snd-side-edge'));
    return shown.map((e) => {
      const r = e.getBoundingClientRect();
      return `${e.className} ${Math.round(r.left - at.left)},${Math.round(r.top - at.top + side.scrollTop)} ${Math.round(r.width)}x${Math.round(r.height)}`;
    });
  });
}

test('the side column of sounds keeps its width and wrapping when the player appears', { skip: missing }, async () => {
  const lib = join(process.env.CV_E2E_SCRATCH, 'layout-lib');
  for (const [name, freq] of [['Knock', 440], ['Rain', 1200], ['Wind', 200]]) {
    mkdirSync(join(lib, 'Foley'), { recursive: true });
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${freq}:duration=2`, join(lib, 'Foley', `${name}.wav`)]);
  }
  rmSync(join(appData, 'sfx_data_v2.json'), { force: true });
  const { tab } = await guestStart(browser.context);
  assert.equal((await invokeIn(tab, 'add_sfx_path', { path: lib, section: 'sfx' })).ok, true);
  await invokeIn(tab, 'set_sfx_cloud_lib', { enabled: false, section: 'sfx' });
  // Collections with long names make the column tall and its rows wrap-prone.
  for (const name of ['Удары и стуки по дереву', 'Погода', 'Переходы для заставок', 'Шумы города ночью']) {
    const input = tab.locator('#screen-sfx .snd-new-coll').first();
    await input.waitFor();
    await input.fill(name);
    await input.press('Enter');
  }
  await tab.click('.rail-btn[data-section="music"]');
  await tab.click('.rail-btn[data-section="sfx"]');
  await waitFor(async () => (await tab.locator('#screen-sfx .snd-row').count()) === 3, 'the three sounds');

  // The window's height leaves the column a little room, less than the
  // player bar takes: the bar's arrival makes the column scroll.
  const room = () => tab.evaluate(() => {
    const side = document.querySelector('#screen-sfx .snd-side');
    const kids = [...side.children].filter((e) => getComputedStyle(e).position !== 'absolute');
    const bottom = Math.max(...kids.map((e) => e.offsetTop + e.offsetHeight));
    return side.clientHeight - bottom - parseFloat(getComputedStyle(side).paddingBottom);
  });
  const width = 1280;
  let height = 800;
  await tab.setViewportSize({ width, height });
  height = Math.max(400, Math.round(height - (await room()) + 20));
  await tab.setViewportSize({ width, height });
  const left = await room();
  assert.ok(left > 0 && left < 40, `the column's room: ${left}px`);
  const beforePlay = await sideBoxes(tab);
  await tab.screenshot({ path: join(shots, 'sound_layout_before.png') });

  await tab.locator('#screen-sfx .snd-row', { hasText: 'Rain' }).click();
  await tab.locator('.snd-player.is-playing').waitFor();
  const scrolls = await tab.evaluate(() => {
    const side = document.querySelector('#screen-sfx .snd-side');
    return side.scrollHeight > side.clientHeight;
  });
  assert.ok(scrolls, 'the player bar did not take the column\'s room');
  await tab.screenshot({ path: join(shots, 'sound_layout_player.png') });
  assert.deepEqual(await sideBoxes(tab), beforePlay);
  await tab.close();
});

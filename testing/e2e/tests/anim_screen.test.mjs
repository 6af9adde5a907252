// The animation screen behind the developer switch, against the real program
// and its own engine: hidden without the switch; with it, a dropped picture
// plays in the preview and builds into a ProRes 4444 movie with alpha.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { cyrillicLeft, guestStart, toast, waitFor } from '../lib/frontend_program.mjs';
import { drop, havePil, makePicture, pictureSuite, root } from '../lib/picture_screen.mjs';

const missing = (!havePil && 'python3-pil is not installed') || (!existsSync('/usr/bin/ffprobe') && 'ffmpeg is not installed');

let picture;
const suite = pictureSuite('cv-anim-', missing, (dir) => {
  picture = join(dir, 'Логотип.png');
  makePicture(picture, [400, 300], [100, 60, 300, 240]);
});

test('without the developer switch there is no animation screen', { skip: missing }, async () => {
  const { tab } = await guestStart(suite.browser.context);
  assert.ok(await tab.locator('.rail-btn[data-section="anim"]').isHidden());
  await tab.close();
});

test('a dropped picture is animated and built into a movie with alpha', { skip: missing }, async () => {
  const { tab } = await guestStart(suite.browser.context, { before: () => localStorage.setItem('cv_anim_dev', '1') });
  await tab.click('.rail-btn[data-section="anim"]');
  await tab.locator('.anim-screen').waitFor();
  await drop([picture]);
  await tab.locator('.anim-stage.has-picture').waitFor();
  // The preview plays: its pixels change while the entrance runs.
  const pixels = () => tab.evaluate(() => document.querySelector('.anim-preview').toDataURL());
  const first = await pixels();
  await waitFor(async () => (await pixels()) !== first, 'the preview to move');

  await tab.locator('[data-enter="zoom"]').click();
  await tab.locator('[data-fmt="9:16"]').click();
  await tab.locator('.anim-dur').fill('1');
  assert.deepEqual(await tab.evaluate(() => JSON.parse(localStorage.getItem('anim_o'))),
    { enter: 'zoom', fmt: '9:16', dur: 1, shadow: true, exit: false });
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'anim_screen.png') });

  await tab.locator('.anim-screen [data-act="build"]:not([disabled])').click();
  await toast(tab, 'Клип сохранён');
  const hist = await tab.evaluate(() => JSON.parse(localStorage.getItem('anim_hist')));
  assert.equal(hist.length, 1);
  assert.match(hist[0].path, /\/anim\/out\/a[0-9a-f]{16}\/Логотип Приближение\.mov$/);
  const probe = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
    'stream=codec_name,width,height,pix_fmt,nb_read_frames', '-of', 'csv=p=0', hist[0].path], { encoding: 'utf8' }).trim();
  assert.equal(probe, 'prores,1080,1920,yuva444p12le,30');
  await tab.locator('.anim-hist-item').waitFor();
  await tab.locator('.anim-screen [data-act="reveal"]').waitFor();

  // The same job again is the cached movie: no second build.
  await tab.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await tab.locator('.anim-screen [data-act="build"]:not([disabled])').click();
  await toast(tab, 'Клип сохранён');
  assert.equal((await tab.evaluate(() => JSON.parse(localStorage.getItem('anim_hist')))).length, 1);
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'anim_screen_built.png') });
  await tab.close();
});

test('the animation screen speaks English', { skip: missing }, async () => {
  const { tab } = await guestStart(suite.browser.context, { before: () => { localStorage.setItem('cv_anim_dev', '1'); localStorage.setItem('app_lang', 'en'); } });
  await tab.click('.rail-btn[data-section="anim"]');
  await tab.locator('.anim-screen').waitFor();
  await drop([picture]);
  await tab.locator('.anim-stage.has-picture').waitFor();
  assert.deepEqual(await cyrillicLeft(tab, '.anim-screen'), []);
  await tab.close();
});

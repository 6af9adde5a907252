// The emoji screen against the real program and the fake web service's
// demo pack: an animated sticker must play in the page (its Lottie text
// from the program) and render into a movie with alpha through the
// program's own engine; the picture item shows from the program's copy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { guestStart, waitFor, waitForValue } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const dataHome = process.env.XDG_DATA_HOME || join(process.env.HOME, '.local', 'share');
const outDir = join(dataHome, 'Corvanta', 'Lumbrook', 'Studio', 'emoji', 'out');
const missing = (!process.env.CV_FAKE_SERVICE && 'the fake web service is not running') ||
  (!existsSync('/usr/bin/ffprobe') && 'ffmpeg is not installed');

let browser;
before(async () => { if (!missing) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('the emoji screen plays a sticker and renders it', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-btn[data-section="emoji"]');
  await tab.locator('.emoji-place.active[data-place="CvDemo"]').waitFor({ timeout: 60_000 });
  const sticker = tab.locator('.emoji-card[data-id="cvsmile01"]');
  await sticker.locator('.emoji-art.is-loaded svg').waitFor({ timeout: 60_000 });
  await tab.locator('.emoji-card[data-id="cvdot00001"] .emoji-art.is-loaded img').waitFor({ timeout: 60_000 });
  const frameOf = () => sticker.locator('.emoji-art svg').innerHTML();
  const first = await frameOf();
  await waitFor(async () => (await frameOf()) !== first, 'the sticker to move');

  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'emoji_screen.png') });

  await sticker.click();
  await waitFor(async () => (await tab.locator('.toast').allTextContents()).some((t) => t.includes('Клип готов')), 'the render', 1800);
  await sticker.and(tab.locator('.is-done')).waitFor();
  const variant = join(outDir, 'cvsmile01_512_0');
  const movies = readdirSync(variant).filter((f) => f.endsWith('.mov'));
  assert.deepEqual(movies, ['широко улыбающееся лицо.mov']);
  const probe = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
    'stream=width,height,pix_fmt', '-of', 'csv=p=0', join(variant, movies[0])], { encoding: 'utf8' }).trim();
  assert.equal(probe, '512,512,yuva444p12le');
  await waitForValue(() => tab.evaluate(() => JSON.parse(localStorage.getItem('emoji_recent'))), ['CvDemo/cvsmile01'], 'the recent emoji, stored');

  // A rendered item drags out: pointer down prepares, 5 px confirm (the
  // card shows it), and the drag's end (played here: no desktop runs the
  // drag in this test) clears the card's drag state.
  const box = await sticker.boundingBox();
  await tab.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await tab.mouse.down();
  await tab.mouse.move(box.x + box.width / 2 + 20, box.y + box.height / 2 + 10, { steps: 4 });
  await tab.mouse.up();
  await tab.locator('.emoji-card.is-dragging[data-id="cvsmile01"]').waitFor();
  await tab.evaluate(() => window.cv.invoke('__e2e_emit', { event: 'cv-drag-done', payload: { dropped: true } }));
  await waitFor(async () => (await tab.locator('.emoji-card.is-dragging').count()) === 0, 'the drag state to clear', 100);
  assert.equal((await tab.locator('.toast').allTextContents()).filter((t) => t.includes('Клип готов')).length, 1,
    'a drag is no click');

  // Hovering renders ahead, quietly: the picture is ready for a drag.
  const toasts = (await tab.locator('.toast').allTextContents()).length;
  const picture = tab.locator('.emoji-card[data-id="cvdot00001"]');
  await picture.hover();
  await picture.and(tab.locator('.is-done')).waitFor({ timeout: 60_000 });
  assert.ok(await picture.getAttribute('data-path'));
  assert.ok(!(await tab.locator('.toast').allTextContents()).some((t) => t.includes('Картинка готова')));
  assert.ok((await tab.locator('.toast').allTextContents()).length <= toasts);
  await tab.close();
});

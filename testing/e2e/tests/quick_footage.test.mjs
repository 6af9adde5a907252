// The quick window's footage section against the real program: tiles drawn
// from window main's answer get their posters once they are in view, a
// hovered tile scrubs, a click plays the preview, the heart reaches window
// main's favourites, the arrow keys move in the grid, and a press and a move
// drag the clip itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, invokeIn, scratch } from '../lib/harness.mjs';
import { animationsDone, guestStart, waitFor } from '../lib/frontend_program.mjs';

const shots = join(process.cwd(), '..', '..', 'build', 'e2e');
const missing = !existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed';
const lib = join(scratch, 'quick-footage');
// Names of their own: earlier tests' footage stays in the library.
const NAMES = ['Прибой на рассвете', 'Мост ночью', 'Лес <i>утром', 'Дождь', 'Снег'];
let browser;

before(async () => {
  if (missing) return;
  mkdirSync(lib, { recursive: true });
  const filters = ['testsrc', 'testsrc2', 'smptebars', 'rgbtestsrc', 'yuvtestsrc'];
  NAMES.forEach((name, i) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `${filters[i]}=size=320x180:rate=25:duration=2`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', join(lib, `${name}.mp4`)]));
  mkdirSync(shots, { recursive: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

test('the quick window shows footage tiles, scrubs, plays, favourites and drags a clip', { skip: missing, timeout: 300_000 }, async () => {
  const { tab, info } = await guestStart(browser.context);
  assert.ok((await invokeIn(tab, 'footage_add_source', { path: lib })).ok);
  await waitFor(async () => ((await invokeIn(tab, 'footage_items')).value ?? []).filter((i) => i.path.startsWith(lib)).length === NAMES.length,
    'the scanned clips', 1800);

  const quick = await browser.context.newPage();
  await quick.setViewportSize({ width: 560, height: 1000 });
  await quick.goto(`http://127.0.0.1:${info.port}/quick.html?window=quick&s=${info.secret}`);
  await quick.click('.q-secs [data-sec="footage"]');
  const mine = async () => (await quick.locator('.q-tile-name').allTextContents()).filter((n) => NAMES.includes(n)).length;
  await waitFor(async () => (await mine()) === NAMES.length, 'a tile per clip', 600);
  // A file name is text, never markup.
  assert.equal(await quick.locator('.q-tile i').count(), 0);
  await quick.locator('.q-tile-name', { hasText: 'Лес <i>утром' }).waitFor();
  // Tiles in view ask for their pictures; window main's updates bring them.
  await waitFor(() => quick.evaluate((names) => [...document.querySelectorAll('.q-tile')]
    .filter((t) => names.includes(t.querySelector('.q-tile-name').textContent))
    .every((t) => t.querySelector('.q-tile-pic').style.backgroundImage.includes('/__asset/')), NAMES), 'posters on the tiles', 1800);
  assert.equal(await quick.locator('.q-tile', { hasText: 'Снег' }).locator('.q-tile-line').textContent(), '0:02 · 180p');

  // The search answers through window main too.
  await quick.fill('#qIn', 'прибой');
  // Another file's own "Прибой" may be in the library too: of these clips
  // only the one found is left.
  await waitFor(async () => JSON.stringify((await quick.locator('.q-tile-name').allTextContents()).filter((n) => NAMES.includes(n))) === '["Прибой на рассвете"]', 'the search');
  await quick.fill('#qIn', '');
  await waitFor(async () => (await mine()) === NAMES.length, 'every tile again');

  // The arrow keys move in the grid: down goes to the tile under the first.
  const perRow = await quick.evaluate(() => {
    const t = [...document.querySelectorAll('.q-tile')].map((e) => e.getBoundingClientRect().top);
    return t.filter((y) => y === t[0]).length;
  });
  await quick.locator('#qIn').focus();
  await quick.keyboard.press('ArrowDown');
  await waitFor(async () => (await quick.locator('.q-tile.is-selected').getAttribute('data-i')) === String(perRow), 'the tile below');

  // Hovering scrubs by the pointer: the preview (or strip) follows it.
  const sunset = quick.locator('.q-tile', { hasText: 'Прибой на рассвете' });
  const box = await sunset.boundingBox();
  await quick.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.3);
  await sunset.locator('.q-tile-strip, video').first().waitFor({ timeout: 120_000 });
  await waitFor(() => sunset.evaluate((t) => t.classList.contains('is-scrubbing')), 'the scrub');

  // The heart goes to window main's favourites.
  await sunset.locator('.q-fav').click();
  await waitFor(async () => {
    // Asked again until answered, should an answer go by unheard.
    const r = await quick.evaluate(() => new Promise((resolve) => {
      const ask = () => window.cv.emit('quick-query', { id: 99, q: '', section: 'footage', scopes: { footage: { k: 'fav', id: '', name: '' } }, open: false });
      const again = setInterval(ask, 1500);
      const off = window.cv.listen('quick-results', ({ payload }) => {
        if (payload.id !== 99) return;
        clearInterval(again);
        off?.();
        resolve(payload);
      });
      void ask();
    }));
    return r.items.some((i) => i.name === 'Прибой на рассвете' && i.path.startsWith(lib));
  }, 'the favourite in window main', 100);

  // A click plays the preview muted and looped.
  await quick.click('.q-secs [data-sec="footage"]');
  await waitFor(async () => (await mine()) === NAMES.length, 'the tiles after the section');
  const city = quick.locator('.q-tile', { hasText: 'Мост ночью' });
  await city.locator('.q-tile-name').click();
  await city.locator('video[src]').waitFor({ timeout: 60_000 });
  await waitFor(() => city.evaluate((t) => t.classList.contains('is-playing')), 'the playing tile');
  assert.deepEqual(await city.locator('video').evaluate((v) => [v.muted, v.loop]), [true, true]);
  await animationsDone(quick);
  await quick.screenshot({ path: join(shots, 'quick_footage.png') });

  // A press and a move drag the clip itself.
  const rain = quick.locator('.q-tile', { hasText: 'Дождь' });
  const r = await rain.boundingBox();
  await quick.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
  await quick.mouse.down();
  await quick.mouse.move(r.x + r.width / 2 + 30, r.y + r.height / 2 + 30, { steps: 3 });
  await waitFor(() => readFileSync(process.env.CV_E2E_OUT, 'utf8').includes(`READY TO DRAG (FINAL): ${join(lib, 'Дождь.mp4')}`), 'the drag of the clip');
  await quick.mouse.up();
  await quick.close();
  await tab.close();
});

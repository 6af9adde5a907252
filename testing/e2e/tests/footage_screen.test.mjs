// The Footage screen against the real program and its own preview engine on
// a generated library: tiles get posters as they scroll in, a hovered tile
// loops, the viewer scrubs, a collection keeps its items after a restart,
// the folder gallery's exclusions save, and window main answers the quick
// window's footage query with the clip.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, invokeIn, scratch } from '../lib/harness.mjs';
import { guestStart, openMain, restartProgram, waitFor, waitForCount, waitForText } from '../lib/frontend_program.mjs';

const shots = join(process.cwd(), '..', '..', 'build', 'e2e');
const missing = !existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed';
const lib = join(scratch, 'Футажи');
let browser;

function clip(name, filter, seconds = 2) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `${filter}=size=320x180:rate=25:duration=${seconds}`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', join(lib, name)]);
}

before(async () => {
  if (missing) return;
  mkdirSync(join(lib, 'Взрывы'), { recursive: true });
  clip('Закат над морем.mp4', 'testsrc');
  clip('Город ночью.mp4', 'testsrc2');
  clip('Взрывы/Огонь <b>крупно.mp4', 'smptebars');
  clip('Взрывы/Дым.mp4', 'rgbtestsrc');
  writeFileSync(join(lib, 'заметки.txt'), 'не футаж');
  mkdirSync(shots, { recursive: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const tile = (tab, name) => tab.locator('.ft-tile', { has: tab.locator('.ft-name', { hasText: name }) });

test('the footage screen shows, loops, scrubs, collects and answers the quick window', { skip: missing, timeout: 600_000 }, async () => {
  const { tab } = await guestStart(browser.context);
  const added = await invokeIn(tab, 'footage_add_source', { path: lib });
  assert.ok(added.ok, JSON.stringify(added));
  await tab.click('.rail-btn[data-section="footage"]');
  await tab.locator('#screen-footage .ft-view-library').waitFor();
  assert.deepEqual(await tab.locator('.ft-view-tab').allTextContents(), ['Библиотека', 'Недавние', 'Стоки']);

  // Every tile gets its poster once the worker has made it.
  // Another file's clip left in the shared library shows as a fifth tile.
  let shown = [];
  await waitFor(async () => (shown = await tab.locator('.ft-tile .ft-name').allTextContents()).length === 4, 'four tiles', 1800)
    .catch((e) => { throw new Error(`${e.message}; shown: ${JSON.stringify(shown)}`); });
  await waitFor(() => tab.evaluate(() => [...document.querySelectorAll('.ft-tile .ft-pic')]
    .every((p) => p.style.backgroundImage.includes('/__asset/'))), 'posters on every tile', 1800);
  // A file name is text, never markup.
  assert.equal(await tab.locator('.ft-tile b').count(), 0);
  await tile(tab, 'Огонь <b>крупно').waitFor();
  // The toolbar and grid fit the window: nothing to scroll sideways.
  assert.ok(await tab.locator('#screen-footage').evaluate((e) => e.scrollWidth <= e.clientWidth), 'no sideways overflow');

  // A hovered tile plays its loop: the frame moves.
  const sunset = tile(tab, 'Закат над морем');
  await waitFor(async () => {
    const items = await invokeIn(tab, 'footage_items');
    // Inbox items (fresh downloads, possibly not video at all) are no tiles here.
    return items.value.filter((i) => i.source !== 'inbox').every((i) => i.sprite && i.frames > 0);
  }, 'hover strips', 1800);
  await sunset.hover();
  // Only the hovered one: loops of every visible tile are the user's choice.
  await sunset.locator('.ft-loop').waitFor();
  await waitForCount(tab.locator('.ft-tile.is-looping'), 1, 'the looping tiles');
  const pos = () => sunset.locator('.ft-loop').evaluate((e) => e.style.backgroundPosition);
  const first = await pos();
  await waitFor(async () => (await pos()) !== first, 'the loop to move');
  await tab.screenshot({ path: join(shots, 'footage_screen.png') });

  // The viewer gets its view and scrub sheet, and scrubs under the pointer.
  await sunset.click();
  const viewer = tab.locator('.ftv');
  await viewer.waitFor();
  await viewer.locator('.ftv-video[src]').waitFor({ timeout: 120_000 });
  const bar = viewer.locator('.ftv-scrub');
  await bar.waitFor({ state: 'visible', timeout: 120_000 });
  // The bar under the video shows the clip's frames, end to end.
  const tiles = bar.locator('.ftv-strip-tile');
  await tiles.first().waitFor();
  const filled = await bar.evaluate((b) => {
    const strip = b.querySelector('.ftv-strip').getBoundingClientRect();
    const last = [...b.querySelectorAll('.ftv-strip-tile')].map((t) => t.getBoundingClientRect().right).sort((x, y) => y - x)[0];
    return last >= strip.right - 1;
  });
  assert.ok(filled, 'frames fill the scrub bar');
  const box = await bar.boundingBox();
  await tab.mouse.move(box.x + box.width * 0.1, box.y + box.height / 2);
  const early = await bar.getAttribute('data-frame');
  await tab.mouse.move(box.x + box.width * 0.9, box.y + box.height / 2, { steps: 4 });
  const late = await bar.getAttribute('data-frame');
  assert.ok(Number(late) > Number(early), `scrubbed ${early} -> ${late}`);
  await tab.screenshot({ path: join(shots, 'footage_viewer.png') });
  await tab.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });

  // A collection made in the side panel takes a dragged tile.
  await tab.click('.ft-side-title .ft-side-add[aria-label="Новая подборка"]');
  const coll = tab.locator('[data-coll] .ft-place');
  await coll.waitFor();
  // A box is null while a re-render has the element out of the page.
  const from = await waitFor(() => tile(tab, 'Город ночью').boundingBox(), 'the tile in view');
  await tab.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await tab.mouse.down();
  await tab.mouse.move(from.x + 30, from.y + 30, { steps: 3 });
  await tab.locator('.ft-ghost').waitFor();
  // Measured now: a notice banner coming in meanwhile moves the side panel.
  const to = await waitFor(() => coll.boundingBox(), 'the new collection in view');
  await tab.mouse.move(to.x + 20, to.y + to.height / 2, { steps: 6 });
  // On a loaded machine the panel may still settle: the pointer follows it.
  let nudge = 0;
  await waitFor(async () => {
    if ((await tab.locator('.ft-ghost-hint').textContent()) === 'В подборку «Подборка»') return true;
    const at = await coll.boundingBox();
    if (at) await tab.mouse.move(at.x + 20 + (nudge++ % 2), at.y + at.height / 2);
    return false;
  }, 'the hint over the collection', 40);
  await tab.mouse.up();
  await waitFor(async () => (await coll.locator('.ft-place-n').textContent()) === '1', 'the collection to count one');

  // The folder gallery: leave one file out and save.
  const src = tab.locator('.ft-place-row', { has: tab.locator(`[data-place="dir:${lib}"]`) });
  await src.hover();
  await src.locator('[aria-label="Выбрать, что брать…"]').click();
  const gallery = tab.locator('.ftg');
  await gallery.locator('.ftg-tile').first().waitFor();
  await waitForCount(gallery.locator('.ftg-tile'), 4, 'the gallery tiles');
  await waitFor(async () => (await gallery.locator('.ftg-count').textContent()).startsWith('Выбрано 4 из 4'), 'the footer');
  await gallery.locator('.ftg-tile', { hasText: 'Дым.mp4' }).click();
  await waitForText(gallery.locator('.ftg-count'), /^Выбрано 3 из 4 · /, 'the footer after a tile left out');
  await tab.screenshot({ path: join(shots, 'footage_gallery.png') });
  await gallery.locator('.ftg-foot .btn-accent').click();
  await gallery.waitFor({ state: 'detached' });
  const ex = await invokeIn(tab, 'footage_get_exclude', { path: lib });
  assert.deepEqual(ex.value, [join(lib, 'Взрывы', 'Дым.mp4')]);
  await waitFor(async () => (await tab.locator('.ft-tile').count()) === 3, 'the left-out file to leave the library', 600);

  // Window main answers the quick window's footage query.
  const quick = await browser.context.newPage();
  const info = await (await import('../lib/frontend_program.mjs')).liveInfo();
  await quick.goto(`http://127.0.0.1:${info.port}/quick.html?window=quick&s=${info.secret}`);
  await quick.waitForFunction(() => typeof window.cv?.emit === 'function');
  // Asked again until answered: a question sent before this page's event
  // stream is connected has its answer go by unheard.
  const answer = await quick.evaluate(() => new Promise((resolve) => {
    const ask = () => window.cv.emit('quick-query', { id: 7, q: 'закат', section: 'footage', scopes: {}, open: false });
    const again = setInterval(ask, 1500);
    window.cv.listen('quick-results', ({ payload }) => {
      if (payload.id !== 7) return;
      clearInterval(again);
      resolve(payload);
    });
    void ask();
  }));
  assert.equal(answer.section, 'footage');
  assert.equal(answer.items.length, 1);
  assert.equal(answer.items[0].name, 'Закат над морем');
  assert.match(answer.items[0].thumb, /^\/__asset\//);
  await quick.close();

  // After a restart the collection still holds the clip.
  const again = await restartProgram();
  const tab2 = await openMain(browser.context, again);
  await tab2.click('.rail-btn[data-section="footage"]');
  const coll2 = tab2.locator('[data-coll] .ft-place');
  await coll2.waitFor();
  await waitFor(async () => (await coll2.locator('.ft-place-n').textContent()) === '1', 'the collection after a restart');
  await coll2.click();
  await tile(tab2, 'Город ночью').waitFor();
  await waitForCount(tab2.locator('.ft-tile'), 1, 'the tiles of the collection');
});

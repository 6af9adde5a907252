// The cut-out screen against the real program and its own engine: a picture
// of a coloured subject on a plain background is dropped on the screen, cut
// out and shown over the checkerboard, enlarged two times, saved as a PNG;
// an empty clipboard and a file that is no picture answer their texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, rawRequest } from '../lib/harness.mjs';
import { cyrillicLeft, guestStart, liveInfo, waitFor } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const python = '/usr/bin/python3';
const engine = join(root, 'build', 'cutout', 'engine', 'corvanta_cutout_engine');
const havePil = existsSync(python) && spawnSync(python, ['-c', 'import PIL']).status === 0;
const missing = (!havePil && 'python3-pil is not installed') || (!existsSync(engine) && 'the cut-out engine is not built');

let browser;
let dir;
let picture;

before(async () => {
  if (missing) return;
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-cutout-'));
  picture = join(dir, 'Кот.png');
  const made = spawnSync(python, [join(root, 'cutout', 'testdata', 'pictures.py'), 'make', picture, '480', '300', '120', '60', '360', '240']);
  assert.equal(made.status, 0, String(made.stderr));
  writeFileSync(join(dir, 'notes.txt'), 'not a picture');
  // As freshly installed: no model file (the own engine needs none).
  assert.ok(!existsSync(join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio', 'models', 'cutout_birefnet.onnx')));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// A file drop as the desktop shell reports it.
function drop(paths) {
  const info = liveInfo();
  return rawRequest('POST', '/__ipc/emit', { 'Content-Type': 'application/json', 'X-CV-Secret': info.secret },
    JSON.stringify({ event: 'cv-drop', payload: { kind: 'drop', paths }, window: 'e2e' }), info.port);
}

const toast = (tab, part) => waitFor(async () => (await tab.locator('.toast').allTextContents()).find((t) => t.includes(part)), `the notice "${part}"`);

// Alpha of the shown canvas: [corner, centre, share of opaque pixels].
const alphaOf = (tab) => tab.evaluate(() => {
  const c = document.querySelector('.cutout-canvas');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let opaque = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i] > 127) opaque++;
  const at = (x, y) => d[(y * c.width + x) * 4 + 3];
  return { w: c.width, h: c.height, corner: at(2, 2), centre: at(c.width >> 1, c.height >> 1), share: opaque / (c.width * c.height) };
});

test('a dropped picture is cut out, shown over the checkerboard, enlarged and saved', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-btn[data-section="cutout"]');
  await tab.locator('.cutout-screen').waitFor();
  await waitFor(async () => (await tab.locator('.cutout-dir').textContent()) && (await tab.locator('.cutout-status').isHidden()),
    'the engine to be found');
  // The own engine: no model to download, and one note on what it does well.
  const note = tab.locator('.cutout-own-note');
  await note.waitFor();
  assert.match(await note.textContent(), /ровный однотонный фон/);
  assert.ok(await tab.locator('.cutout-model').isHidden(), 'a model download is offered');
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'cutout_fresh_install.png') });

  await drop([join(dir, 'notes.txt')]);
  await toast(tab, 'Это не картинка');

  await drop([picture]);
  await tab.locator('.cutout-stage.has-result').waitFor({ timeout: 60_000 });
  // Said once: closed, it stays closed on the next visit.
  await note.locator('[data-act="own-note-close"]').click();
  assert.ok(await note.isHidden());
  await tab.click('.rail-btn[data-section="fonts"]');
  await tab.click('.rail-btn[data-section="cutout"]');
  await tab.locator('.cutout-dir').waitFor();
  assert.ok(await note.isHidden(), 'the note came back');
  const a = await alphaOf(tab);
  assert.deepEqual([a.w, a.h], [480, 300]);
  assert.equal(a.corner, 0, 'the background is still there');
  assert.equal(a.centre, 255, 'the subject is gone');
  assert.ok(Math.abs(a.share - (240 * 180) / (480 * 300)) < 0.01, `opaque share ${a.share}`);
  assert.equal(await tab.locator('.cutout-canvas').getAttribute('data-bbox'), '120,60,360,240');
  // The board behind the canvas is the checkerboard.
  const board = await tab.evaluate(() => getComputedStyle(document.querySelector('.cutout-board')).backgroundImage);
  assert.match(board, /conic-gradient/);
  assert.equal(await tab.locator('.cutout-hist-item').count(), 1);

  await tab.screenshot({ path: join(root, 'build', 'e2e', 'cutout_screen.png') });

  // The eraser takes a stroke out of the subject; the job keeps the edit.
  const work = join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio', 'cutout', 'work');
  const job = join(work, readdirSync(work)[0]);
  const info = () => JSON.parse(readFileSync(join(job, 'info.json'), 'utf8'));
  const firstCut = info().cut;
  const box = await tab.locator('.cutout-canvas').boundingBox();
  await tab.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
  await tab.mouse.down();
  await tab.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 8 });
  await tab.mouse.up();
  assert.equal((await alphaOf(tab)).centre, 0, 'the eraser left the subject');
  await waitFor(() => info().cut !== firstCut, 'the edited cut in info.json');
  // The older cuts go only after info.json names the new one (and a stroke
  // may save more than once): what stays, in the end, is the one it names.
  const cuts = () => readdirSync(job).filter((n) => n.startsWith('cut_'));
  await waitFor(() => cuts().length === 1 && cuts()[0] === info().cut.split('/').pop(), 'one cut picture, the one info.json names');

  // Sticker look, then 2x: the own engine enlarges by Lanczos.
  await tab.locator('[data-opt="outline"]').check();
  await tab.locator('.cutout-screen [data-act="upscale"]:not([disabled])').click();
  await waitFor(async () => (await alphaOf(tab)).w === 960, 'the enlarged picture');
  const up = await alphaOf(tab);
  assert.deepEqual([up.w, up.h], [960, 600]);

  await tab.locator('.cutout-screen [data-act="save"]').click();
  await toast(tab, 'PNG с прозрачным фоном');
  const out = join(process.env.HOME, 'Pictures', 'Corvanta Studio');
  assert.deepEqual(readdirSync(out), ['Кот.png']);
  await tab.locator('.cutout-screen [data-act="reveal"]').waitFor();

  // Ctrl+V with nothing on the clipboard.
  await tab.keyboard.press('Control+V');
  await toast(tab, 'В буфере обмена нет картинки');
  await tab.close();
});

test('the cut-out screen speaks English', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context, { before: () => localStorage.setItem('app_lang', 'en') });
  await tab.click('.rail-btn[data-section="cutout"]');
  await tab.locator('.cutout-screen').waitFor();
  await drop([picture]);
  await tab.locator('.cutout-stage.has-result').waitFor({ timeout: 60_000 });
  await tab.locator('.cutout-progress').waitFor({ state: 'hidden' });
  assert.deepEqual(await cyrillicLeft(tab, '.cutout-screen'), []);
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'cutout_screen_en.png') });
  await tab.close();
});

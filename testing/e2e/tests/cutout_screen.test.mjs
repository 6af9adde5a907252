// The cut-out screen against the real program and its own engine: a picture
// of a coloured subject on a plain background is dropped on the screen, cut
// out and shown over the checkerboard, enlarged two times, saved as a PNG;
// an empty clipboard and a file that is no picture answer their texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { cyrillicLeft, guestStart, toast, waitFor, waitForCount } from '../lib/frontend_program.mjs';
import { drop, havePil, makePicture, pictureSuite, root } from '../lib/picture_screen.mjs';

const engine = join(root, 'build', 'cutout', 'engine', 'corvanta_cutout_engine');
const missing = (!havePil && 'python3-pil is not installed') || (!existsSync(engine) && 'the cut-out engine is not built');

let picture;
const suite = pictureSuite('cv-cutout-', missing, (dir) => {
  picture = join(dir, 'Кот.png');
  makePicture(picture, [480, 300], [120, 60, 360, 240]);
  writeFileSync(join(dir, 'notes.txt'), 'not a picture');
  // As freshly installed: no model file (the own engine needs none).
  const models = join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio', 'models');
  assert.ok(!existsSync(join(models, 'cutout_birefnet.onnx')));
  // The 2x is offered only with its model: a small one of open sides.
  mkdirSync(models, { recursive: true });
  const made = spawnSync('/usr/bin/python3', [join(root, 'cutout', 'testdata', 'models.py'), 'make', join(models, 'upscale_2x.onnx'), 'up_open']);
  assert.equal(made.status, 0, `python3-onnx made no model: ${made.stderr}`);
});
const notPicture = () => join(suite.dir, 'notes.txt');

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
  const { tab } = await guestStart(suite.browser.context);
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

  await drop([notPicture()]);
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
  await waitForCount(tab.locator('.cutout-hist-item'), 1, 'the history');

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

  // Sticker look, then 2x: the own engine enlarges with its model.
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
  const { tab } = await guestStart(suite.browser.context, { before: () => localStorage.setItem('app_lang', 'en') });
  await tab.click('.rail-btn[data-section="cutout"]');
  await tab.locator('.cutout-screen').waitFor();
  await drop([picture]);
  await tab.locator('.cutout-stage.has-result').waitFor({ timeout: 60_000 });
  await tab.locator('.cutout-progress').waitFor({ state: 'hidden' });
  assert.deepEqual(await cyrillicLeft(tab, '.cutout-screen'), []);
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'cutout_screen_en.png') });
  await tab.close();
});

test('the ×2 button shows it is working, then its result or its error', { skip: missing }, async () => {
  const context = suite.browser.context;
  // The page's calls go over HTTP (no socket), so the enlarging's call can be
  // held at the door until the working state is looked at.
  await context.route('**/__ipc/socket', (route) => route.fulfill({ status: 404 }));
  let asked;
  let release;
  const sent = new Promise((r) => { asked = r; });
  const held = new Promise((r) => { release = r; });
  const up = join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio', 'cutout', 'up');
  try {
    const { tab } = await guestStart(context);
    // Only once the page has booted: every call its boot makes would
    // otherwise pass through this process, which a loaded machine slows.
    await tab.route('**/__ipc/invoke', async (route) => {
      if (route.request().postDataJSON()?.cmd === 'cutout_upscale') {
        asked();
        await held;
      }
      await route.continue();
    });
    await tab.click('.rail-btn[data-section="cutout"]');
    await tab.locator('.cutout-screen').waitFor();
    const button = tab.locator('.cutout-screen [data-act="upscale"]');
    const look = () => button.evaluate((b) => ({
      label: b.lastChild.textContent,
      disabled: b.disabled,
      working: b.classList.contains('is-working'),
      opacity: getComputedStyle(b).opacity,
      turning: getComputedStyle(b.querySelector('.ic')).animationName,
    }));
    const barText = () => tab.locator('.cutout-progress:not([hidden]) .cutout-bar-text').textContent();
    const cut = async () => {
      await tab.evaluate(() => document.querySelector('.cutout-stage').classList.remove('has-result'));
      await drop([picture]);
      await tab.locator('.cutout-stage.has-result').waitFor({ timeout: 60_000 });
      await tab.locator('.cutout-progress').waitFor({ state: 'hidden' });
    };
    await cut();
    await tab.locator('.cutout-screen [data-act="upscale"]:not([disabled])').waitFor();
    assert.deepEqual(await look(), { label: 'Увеличить ×2', disabled: false, working: false, opacity: '1', turning: 'none' });

    await button.click();
    await sent;
    // At work: the label says so, the icon turns, the button keeps its colour.
    assert.deepEqual(await look(), { label: 'Увеличиваю…', disabled: true, working: true, opacity: '1', turning: 'spin' });
    assert.match(await barText(), /^Увеличиваю…/);
    mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
    await tab.screenshot({ path: join(root, 'build', 'e2e', 'cutout_upscale_working.png') });
    release();
    assert.ok(await toast(tab, 'Картинка увеличена до 960×600'), 'no notice of the enlarged size');
    assert.equal((await alphaOf(tab)).w, 960);
    await tab.locator('.cutout-progress').waitFor({ state: 'hidden' });
    assert.deepEqual(await look(), { label: 'Увеличено ×2', disabled: true, working: false, opacity: '0.5', turning: 'none' });
    await tab.screenshot({ path: join(root, 'build', 'e2e', 'cutout_upscale_done.png') });

    // The enlarged pictures' folder taken by a file: the enlarging fails, says
    // so in its own words and can be tried again.
    await cut();
    assert.equal((await alphaOf(tab)).w, 480);
    rmSync(up, { recursive: true, force: true });
    writeFileSync(up, '');
    await tab.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
    await button.click();
    assert.ok(await toast(tab, 'Не получилось увеличить картинку — попробуйте ещё раз'), 'no notice of the failure');
    await tab.locator('.cutout-progress').waitFor({ state: 'hidden' });
    assert.deepEqual(await look(), { label: 'Увеличить ×2', disabled: false, working: false, opacity: '1', turning: 'none' });
    assert.equal((await alphaOf(tab)).w, 480);
    await tab.screenshot({ path: join(root, 'build', 'e2e', 'cutout_upscale_error.png') });
    await tab.close();
  } finally {
    release();
    rmSync(up, { recursive: true, force: true });
    await context.unroute('**/__ipc/socket');
  }
});

test('with the matting model downloaded, the own engine cuts with it', { skip: missing }, async () => {
  // A tiny model that takes the plain background for the subject: its cut is
  // the colour cut turned inside out, and the note on colour-only cuts goes.
  const model = join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio', 'models', 'cutout_birefnet.onnx');
  mkdirSync(join(model, '..'), { recursive: true });
  const made = spawnSync('/usr/bin/python3', [join(root, 'cutout', 'testdata', 'models.py'), 'make', model, 'inverse']);
  assert.equal(made.status, 0, `python3-onnx made no model: ${made.stderr}`);
  try {
    const learned = join(suite.dir, 'learned.png');
    makePicture(learned, [480, 300], [120, 60, 360, 240]);
    const { tab } = await guestStart(suite.browser.context, { before: () => localStorage.removeItem('cutout_own_note_seen') });
    await tab.click('.rail-btn[data-section="cutout"]');
    await tab.locator('.cutout-screen').waitFor();
    await waitFor(async () => (await tab.locator('.cutout-dir').textContent()) && (await tab.locator('.cutout-status').isHidden()),
      'the engine to be found');
    assert.ok(await tab.locator('.cutout-own-note').isHidden(), 'the colour-only note shows beside the model');
    await drop([learned]);
    await tab.locator('.cutout-stage.has-result').waitFor({ timeout: 60_000 });
    await tab.locator('.cutout-progress').waitFor({ state: 'hidden' });
    const a = await alphaOf(tab);
    assert.equal(a.corner, 255, 'the model\'s subject (the background) is gone');
    // The model's logits there are about -5: all but clear.
    assert.ok(a.centre < 8, `the model's background (the rectangle) is still there: alpha ${a.centre}`);
    mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
    await tab.screenshot({ path: join(root, 'build', 'e2e', 'cutout_learned.png') });
    await tab.close();
  } finally {
    rmSync(model, { force: true });
  }
});

// The colour screen against the real program and the Resolve stand-in: a
// clip under the playhead whose frame carries a warm cast. The page grabs
// the still, shows it with the findings, histogram and vectorscope, puts
// the grade on the clip (the program's own engine checks it against a
// second still), takes it off again and saves it as a LUT.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { cyrillicLeft, guestStart, toast, waitFor } from '../lib/frontend_program.mjs';
import { mockDir, stageResolve } from '../lib/resolve_stage.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const python = '/usr/bin/python3';
const haveNumpy = existsSync(python) && spawnSync(python, ['-c', 'import numpy, PIL']).status === 0;
const haveLua = spawnSync('luajit', ['-v']).status === 0;
const missing = (!haveNumpy && 'python3-numpy and python3-pil are not installed') || (!haveLua && 'luajit is not installed');

let browser;
let dir;
let resolve;

function scene(frame) {
  const item = { id: 'clip-A', name: 'A.mov', start: 86400, duration: 240, frame, nodes: [{}] };
  return {
    page: 'color',
    project: {
      name: 'Film', current_timeline: 1,
      settings: { colorScienceMode: 'davinciYRGB', colorSpaceTimeline: 'Rec.709 Gamma 2.4', colorSpaceOutput: 'Rec.709 Gamma 2.4', hdrMasteringOn: '0' },
      timelines: [{ name: 'Edit', tc: '01:00:00:00', playhead: 86400, start: 86400, end: 86640, settings: { timelineFrameRate: '24' }, video: [{ items: [item] }] }],
    },
  };
}

const node1 = () => resolve.state().project.timelines[0].video[0].items[0].nodes[0];

before(async () => {
  if (missing) return;
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-color-'));
  mkdirSync(join(dir, 'lut'), { recursive: true });
  const frame = join(dir, 'cast.png');
  const made = spawnSync(python, [join(mockDir, 'still.py'), 'make', frame, '960', '540', '1.12', '1.0', '0.82']);
  assert.equal(made.status, 0, String(made.stderr));
  resolve = stageResolve({ dir, tag: 'e2e', scene: scene(frame), maxSeconds: 120, env: { CV_RESOLVE_LUT_DIR: join(dir, 'lut') } });
  // The program's own engine: Debian's python3 with the script it carries.
  delete process.env.CV_COLOR_PY;
  delete process.env.CV_COLOR_SCRIPT;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  resolve?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the colour screen grabs, analyses, applies, undoes and saves a LUT', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-btn[data-section="color"]');
  await tab.locator('.color-screen [data-act="grab"]').click();

  // The still, its findings and plots.
  await tab.locator('.color-stage.has-still').waitFor({ timeout: 60_000 });
  await tab.locator('.color-finding[data-id="wb"]').waitFor({ timeout: 60_000 });
  assert.match(await tab.locator('.color-finding[data-id="wb"]').textContent(), /тепло/);
  const inked = (sel) => tab.evaluate((s) => {
    const c = document.querySelector(s);
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
    return n;
  }, sel);
  assert.ok((await inked('.color-hist')) > 100, 'the histogram is empty');
  assert.ok((await inked('.color-scope')) > 100, 'the vectorscope is empty');
  // The preview shows the graded frame: its warm cast is gone.
  const balance = await tab.evaluate(() => {
    const c = document.querySelector('.color-still');
    const d = c.getContext('2d').getImageData(0, Math.floor(c.height * 0.85), c.width, 4).data;
    let r = 0, b = 0;
    for (let i = 0; i < d.length; i += 4) { r += d[i]; b += d[i + 2]; }
    return r / b;
  });
  assert.ok(balance < 1.08 && balance > 0.92, `grey steps still tinted: r/b ${balance}`);

  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'color_screen.png') });

  // Apply: the CDL lands on the clip's node, checked by the program.
  await tab.locator('.color-screen [data-act="apply"]:not([disabled])').click();
  await toast(tab, 'Правка стоит на клипе');
  const slope = node1().cdl.slope.split(' ').map(Number);
  assert.ok(slope[0] < slope[2], `slope ${slope} does not cool the frame`);
  assert.deepEqual(JSON.parse(await tab.evaluate(() => localStorage.getItem('color_hist')))[0].clip, 'A.mov');

  // Undo: a neutral CDL again; a second undo has nothing left.
  await tab.locator('.color-screen [data-act="undo"]:not([disabled])').click();
  await toast(tab, 'Правка снята с «A.mov»');
  assert.equal(node1().cdl.slope, '1 1 1');

  // The grade as a LUT in Resolve's folder.
  await tab.locator('.color-screen [data-act="lut"]').click();
  // The page asks where first, offering Resolve's folder.
  const ask = tab.locator('.lut-ask');
  await ask.waitFor();
  assert.match(await ask.locator('.lut-where').textContent(), /lut\/Corvanta Studio$/);
  await ask.locator('[data-act="lut-save"]').click();
  await toast(tab, 'LUT сохранён в папку LUT DaVinci');
  const luts = readdirSync(join(dir, 'lut', 'Corvanta Studio'));
  assert.deepEqual(luts, ['Цвет · A.cube']);
  const cube = readFileSync(join(dir, 'lut', 'Corvanta Studio', luts[0]), 'utf8');
  assert.match(cube, /LUT_3D_SIZE 33/);

  // Rejecting a neutral candidate analyses again without it.
  const question = tab.locator('.color-finding[data-id="wb_question"] [data-act="no"]').first();
  if (await question.count()) {
    await question.click();
    await tab.locator('.color-finding[data-id="wb"]').waitFor();
  }
  await tab.close();
});

test('the colour screen speaks English', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context, { before: () => localStorage.setItem('app_lang', 'en') });
  await tab.click('.rail-btn[data-section="color"]');
  await tab.locator('.color-screen [data-act="grab"]').click();
  await tab.locator('.color-finding[data-id="tone"]').waitFor({ timeout: 60_000 });
  await tab.locator('.color-progress').waitFor({ state: 'hidden' });
  assert.deepEqual(await cyrillicLeft(tab, '.color-screen'), []);
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'color_screen_en.png') });
  await tab.close();
});

// The Lumbrook screen with the program's own subtitle engine and without
// the downloaded styles: a new project made from the open timeline, whose
// English speech (espeak-ng) sits a second into it, runs in the built-in
// style through to its clips on the Resolve stand-in, every clip inside the
// timeline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { guestStart, toast, waitFor, waitForText } from '../lib/frontend_program.mjs';
import { stageResolve } from '../lib/resolve_stage.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const engine = join(root, 'build', 'subs', 'engine', 'corvanta_subs_engine');
const have = (cmd, args) => spawnSync(cmd, args).status === 0;
const missing = (!have('luajit', ['-v']) && 'luajit is not installed')
  || (!have('espeak-ng', ['--version']) && 'espeak-ng is not installed')
  || (!existsSync(engine) && 'the own subtitle engine is not built')
  || (!existsSync('/usr/share/pocketsphinx/model/en-us') && 'no pocketsphinx model');

const START = 90000;
const OFFSET = 25; // the speech starts a second in
let browser;
let dir;
let resolve;
let end;
// Other files' helper program and styles, set aside while this one runs.
const studio = () => join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio');
const asideNames = ['helper', 'subs'];
const aside = [];

before(async () => {
  if (missing) return;
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-lumbrook-own-'));
  const media = join(dir, 'speech.wav');
  const spoken = spawnSync('espeak-ng', ['-v', 'en-us', '-s', '130', '-w', media, 'one. two. three. four. five. six. seven.']);
  assert.equal(spoken.status, 0, 'espeak-ng');
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', media], { encoding: 'utf8' });
  const frames = Math.round(Number(probe.stdout.trim()) * 25);
  end = START + OFFSET + frames + 10;
  const scene = {
    project: {
      name: 'Фильм', current_timeline: 1,
      media_pool: { root: { clips: [{ id: 'v', path: media, fps: 25, type: 'Audio' }] } },
      timelines: [{
        name: 'Интервью', uid: 'UID-9', start: START, end, settings: { timelineFrameRate: '25' },
        audio: [{ name: 'Dialog', items: [{ clip: 'v', start: START + OFFSET, duration: frames }] }],
      }],
    },
  };
  for (const name of asideNames) {
    const from = join(studio(), name);
    if (existsSync(from)) {
      renameSync(from, join(dir, `aside-${name}`));
      aside.push(name);
    }
  }
  resolve = stageResolve({ dir, tag: 'lbown', scene });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  resolve?.stop();
  for (const name of aside) {
    rmSync(join(studio(), name), { recursive: true, force: true });
    renameSync(join(dir, `aside-${name}`), join(studio(), name));
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('Lumbrook: a new project runs in the built-in style and its clips go on', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context, { before: () => localStorage.setItem('cv_dev_lumbrookage', '1') });
  await resolve.startBridge();
  await tab.click('.rail-btn[data-section="subs"]');
  await waitFor(async () => (await tab.locator('.lb-tl-name').textContent()) === 'Фильм — Интервью', 'the open timeline');
  await tab.locator('.lb-attach').click();
  const row = tab.locator('.lb-row[data-id="Фильм — Интервью"] .lb-state');
  await waitForText(row, 'Не запускался', 'the new project\'s row');

  // No style to pick: the run takes the built-in one, the new project's
  // recipe is stored and the job starts.
  await tab.locator('.lb-run:not([disabled])').click();
  await tab.locator('.lb-steps:not([hidden]) .lb-step').first().waitFor();
  await toast(tab, 'Субтитры готовы и стоят на таймлайне');
  await waitForText(row, 'Готово', 'the project\'s row');

  const tl = resolve.state().project.timelines[0];
  const track = (tl.video ?? []).find((t) => t.name === 'Субтитры');
  assert.ok(track?.items?.length >= 1, JSON.stringify(tl.video));
  for (const it of track.items) {
    assert.ok(it.start >= START && it.start + it.duration <= end, `clip ${it.start}+${it.duration} inside ${START}..${end}`);
  }
  assert.equal(tl.audio[0].items.length, 1, 'the speech untouched');
  assert.deepEqual(resolve.state().overwrites ?? [], []);

  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'lumbrook_own_engine.png') });
  await tab.close();
});

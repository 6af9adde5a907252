// The music tab of the Lumbrook screen against the real program, the
// Resolve stand-in with the real bridge, the fake helper (subtitle words
// and the music fitting engine) and the fake web service's music picker:
// run a job with its progress steps, listen, place on the timeline, choose
// another track for a part, take the music off again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { openMain, restartProgram, waitFor } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const mock = join(root, 'testing', 'resolve_mock');
const haveLua = spawnSync('luajit', ['-v']).status === 0;
const havePython = spawnSync('python3', ['-c', 'import wave']).status === 0;
const missing = (!haveLua && 'luajit is not installed') || (!havePython && 'python3 is not installed')
  || (!process.env.CV_FAKE_SERVICE && 'no fake web service in this run');

let browser;
let dir;
let resolveProcess;
let bridge;
let dump;

function scene(media) {
  return {
    project: {
      name: 'Фильм', current_timeline: 1,
      media_pool: { root: { clips: [{ id: 'v', path: media, fps: 25 }] } },
      timelines: [{
        name: 'Монтаж', uid: 'UID-7', start: 86400, end: 86650, settings: { timelineFrameRate: '25' },
        audio: [{ name: 'Dialog', items: [{ clip: 'v', start: 86400, duration: 250 }] }],
      }],
    },
  };
}

const state = () => JSON.parse(readFileSync(dump, 'utf8'));
const musicItems = () => (state().project.timelines[0].audio ?? []).filter((t) => t.name?.startsWith('Музыка')).flatMap((t) => t.items ?? []);

before(async () => {
  if (missing) return;
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-lbmusic-'));
  const install = join(dir, 'opt');
  mkdirSync(join(install, 'bin'), { recursive: true });
  mkdirSync(join(dir, 'user', 'Fusion'), { recursive: true });
  symlinkSync(join(mock, 'fuscript'), join(install, 'bin', 'fuscript'));
  const exeName = `resolve-lbm-${process.pid}`;
  copyFileSync('/bin/sleep', join(install, 'bin', exeName));
  resolveProcess = spawn(join(install, 'bin', exeName), ['900'], { stdio: 'ignore' });
  const media = join(dir, 'voice.wav');
  writeFileSync(media, 'wav');
  writeFileSync(join(dir, 'state.json'), JSON.stringify(scene(media)));
  dump = join(dir, 'state.json.out');
  // The user's own music: two tracks in a music source folder.
  mkdirSync(join(dir, 'Моя музыка'), { recursive: true });
  for (const n of ['Утро.mp3', 'Вечер.mp3']) writeFileSync(join(dir, 'Моя музыка', n), 'mp3');

  // The helper program: the fake subtitle engine (words) and fitting engine.
  const data = join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio');
  const helper = join(data, 'helper', 'lbhelper');
  mkdirSync(join(helper, '_internal', 'subs'), { recursive: true });
  mkdirSync(join(helper, '_internal', 'music'), { recursive: true });
  writeFileSync(join(helper, '_internal', 'subs', 'studio_subs.py'), '# fake\n');
  writeFileSync(join(helper, '_internal', 'music', 'cvmusic.py'), '# fake\n');
  for (const f of ['lbhelper', 'lbhelper_music.py']) {
    copyFileSync(join(root, 'testing', 'fake_helper', f), join(helper, f));
    chmodSync(join(helper, f), 0o755);
  }
  Object.assign(process.env, {
    CV_RESOLVE_USER_DIR: join(dir, 'user'),
    CV_RESOLVE_INSTALL_DIR: install,
    CV_RESOLVE_EXE_NAME: exeName,
    CV_MOCK_RESOLVE_STATE: join(dir, 'state.json'),
    CV_MOCK_RESOLVE_DUMP: dump,
    CV_MOCK_RESOLVE_MAX_SECONDS: '300',
    CV_FAKE_MUSIC_LOG: join(dir, 'music_runs.txt'),
  });
  delete process.env.CV_SUBS_PY;
  delete process.env.CV_SUBS_SCRIPT;
  delete process.env.CV_FAKE_MUSIC_MODE;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (dir && existsSync(join(dir, 'user'))) {
    try { writeFileSync(join(dir, 'user', 'Fusion', 'Scripts', 'Utility', 'Corvanta', 'stop.txt'), ''); } catch { /* no bridge */ }
  }
  bridge?.kill('SIGKILL');
  resolveProcess?.kill('SIGKILL');
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const toast = (tab, part) => waitFor(async () => (await tab.locator('.toast').allTextContents()).find((t) => t.includes(part)), `the notice "${part}"`);

test('Lumbrook music: run, listen, place, another track, remove', { skip: missing }, async () => {
  // Signed in (the picker answers accounts only), the tour seen.
  const info = await restartProgram({
    fresh: true,
    seed: { ui_flags: { intro_v2_seen: true }, license_token: 'tok-editor-0001', user_email: 'editor@example.com', nickname: 'Editor' },
  });
  const tab = await openMain(browser.context, info, () => localStorage.setItem('cv_dev_lumbrookage', '1'));
  if (await tab.locator('#authScreen').isVisible()) {
    await tab.click('#authGuest');
    await tab.locator('#authScreen').waitFor({ state: 'hidden' });
  }
  await tab.evaluate((p) => window.cv.invoke('add_sfx_path', { path: p, section: 'music' }), join(dir, 'Моя музыка'));
  const script = join(dir, 'user', 'Fusion', 'Scripts', 'Utility', 'Corvanta', 'bridge.lua');
  await waitFor(() => existsSync(script), 'the bridge in Resolve\'s folder');
  bridge = spawn('luajit', [join(mock, 'harness.lua'), 'inside', script], { stdio: 'ignore', env: process.env });
  const beat = join(dirname(script), 'heartbeat.txt');
  await waitFor(() => existsSync(beat) && Math.abs(Date.now() / 1000 - Number(readFileSync(beat, 'utf8'))) < 5, 'the bridge\'s heartbeat');

  await tab.click('.rail-btn[data-section="subs"]');
  await tab.locator('.lb-tab[data-tab="music"]').click();
  await tab.locator('.lb-tab[data-tab="music"].active').waitFor();
  await tab.locator('.lbm-empty:not([hidden]) .lbm-run-empty').click();
  // The job shows its steps, then its result.
  await tab.locator('.lbm-steps:not([hidden]) .lb-step').first().waitFor();
  await toast(tab, 'Музыка подобрана');
  // The library lists by name: "Вечер" is the first own track.
  await tab.locator('.lbm-section[data-n="0"] .lbm-track', { hasText: 'Вечер' }).waitFor();
  assert.equal(await tab.locator('.lbm-card .lb-state').textContent(), 'Готово');
  await tab.locator('.lbm-preview:not([hidden]) audio').waitFor();
  const project = join(process.env.HOME, 'Documents', 'Corvanta_Exports', 'Люмбрук', 'Фильм — Монтаж');
  const plan = JSON.parse(readFileSync(join(project, 'music', 'plan.json'), 'utf8'));
  assert.equal(plan.sections[0].file, join(dir, 'Моя музыка', 'Вечер.mp3'));

  await tab.locator('.lbm-place:not([disabled])').click();
  await toast(tab, 'Музыка на таймлайне');
  assert.equal(musicItems().length, 1, JSON.stringify(state().project.timelines[0].audio));
  await tab.locator('.lbm-note', { hasText: 'На таймлайне: «Музыка»' }).waitFor();
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'lumbrook_music.png') });

  // Another track for the part: the service is told which one it had.
  await tab.locator('.lbm-section[data-n="0"] .lbm-reroll').click();
  await tab.locator('.lbm-section[data-n="0"] .lbm-track', { hasText: 'Утро' }).waitFor();
  await waitFor(async () => (await tab.locator('.lbm-card .lb-state').textContent()) === 'Готово', 'the refit');
  const sent = await (await fetch(`${process.env.CV_FAKE_SERVICE}/__fake/requests?path=api_studio_music.php`)).json();
  assert.deepEqual(JSON.parse(sent.at(-1).body).exclude, ['own:1']);

  await tab.locator('.lbm-unplace:not([disabled])').click();
  await toast(tab, 'Музыка убрана с таймлайна');
  assert.equal(musicItems().length, 0);
  await tab.close();
});

// The music tab of the Lumbrook screen against the real program, the
// Resolve stand-in with the real bridge, the fake helper (subtitle words
// and the music fitting engine) and the fake web service's music picker:
// run a job with its progress steps, listen, place on the timeline, choose
// another track for a part, take the music off again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { openMain, restartProgram, toast, waitFor, waitForText } from '../lib/frontend_program.mjs';
import { installFakeHelper, stageResolve } from '../lib/resolve_stage.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const haveLua = spawnSync('luajit', ['-v']).status === 0;
const havePython = spawnSync('python3', ['-c', 'import wave']).status === 0;
const missing = (!haveLua && 'luajit is not installed') || (!havePython && 'python3 is not installed')
  || (!process.env.CV_FAKE_SERVICE && 'no fake web service in this run');

let browser;
let dir;
let resolve;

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

const state = () => resolve.state();
const musicItems = () => (state().project.timelines[0].audio ?? []).filter((t) => t.name?.startsWith('Музыка')).flatMap((t) => t.items ?? []);

before(async () => {
  if (missing) return;
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-lbmusic-'));
  const media = join(dir, 'voice.wav');
  writeFileSync(media, 'wav');
  resolve = stageResolve({ dir, tag: 'lbm', scene: scene(media), env: { CV_FAKE_MUSIC_LOG: join(dir, 'music_runs.txt') } });
  // The user's own music: two tracks in a music source folder.
  mkdirSync(join(dir, 'Моя музыка'), { recursive: true });
  for (const n of ['Утро.mp3', 'Вечер.mp3']) writeFileSync(join(dir, 'Моя музыка', n), 'mp3');
  // The helper program: the fake subtitle engine (words) and fitting engine.
  installFakeHelper(['subs/studio_subs.py', 'music/cvmusic.py'], ['lbhelper_music.py']);
  delete process.env.CV_SUBS_PY;
  delete process.env.CV_SUBS_SCRIPT;
  delete process.env.CV_FAKE_MUSIC_MODE;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  resolve?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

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
  await resolve.startBridge();

  await tab.click('.rail-btn[data-section="subs"]');
  await tab.locator('.lb-tab[data-tab="music"]').click();
  await tab.locator('.lb-tab[data-tab="music"].active').waitFor();
  await tab.locator('.lbm-empty:not([hidden]) .lbm-run-empty').click();
  // The job shows its steps, then its result.
  await tab.locator('.lbm-steps:not([hidden]) .lb-step').first().waitFor();
  await toast(tab, 'Музыка подобрана');
  // The library lists by name: "Вечер" is the first own track.
  await tab.locator('.lbm-section[data-n="0"] .lbm-track', { hasText: 'Вечер' }).waitFor();
  await waitForText(tab.locator('.lbm-card .lb-state'), 'Готово', 'the music card\'s state');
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

  // Fitted clips that all begin past the end of the cut: nothing to place,
  // said so, and the music already there stays.
  const clipsTsv = join(project, 'music', 'clips.tsv');
  const fittedClips = readFileSync(clipsTsv, 'utf8');
  writeFileSync(clipsTsv, fittedClips.replace(/^([^\t\n]*)\t[^\t\n]*/gm, '$1\t600'));
  await tab.locator('.lbm-place:not([disabled])').click();
  await toast(tab, 'Ставить на таймлайн нечего — подберите музыку заново');
  assert.equal(musicItems().length, 1, 'the music placed before stays');
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'lumbrook_music_nothing.png') });
  writeFileSync(clipsTsv, fittedClips);

  // The preview plays the mix with the voice; one made without the voice
  // says so and plays the music alone.
  const musicDir = join(project, 'music');
  const preview = JSON.parse(readFileSync(join(musicDir, 'preview.json'), 'utf8'));
  assert.equal(preview.voice, true, 'a timeline project has its voice clips');
  assert.equal(await tab.locator('.lbm-preview .lbm-voice').isDisabled(), false);
  assert.equal(await tab.locator('.lbm-preview .lbm-voice').isChecked(), true);
  assert.equal(await tab.locator('.lbm-player').getAttribute('data-file'), preview.file);
  writeFileSync(join(musicDir, 'preview.json'), JSON.stringify({ ...preview, voice: false }));
  await tab.locator('.lb-tab[data-tab="subs"]').click();
  await tab.locator('.lb-tab[data-tab="music"]').click();
  await tab.locator('.lbm-preview .lbm-voice[disabled]').waitFor();
  assert.equal(await tab.locator('.lbm-preview .lbm-voice').isChecked(), false);
  assert.equal(await tab.locator('.lbm-player').getAttribute('data-file'), preview.music);
  assert.match(await tab.locator('.lbm-voice-check').getAttribute('title'), /нет голоса/);
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'lumbrook_music_no_voice.png') });
  writeFileSync(join(musicDir, 'preview.json'), JSON.stringify(preview));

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

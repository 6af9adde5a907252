// The Lumbrook screen against the real program, the Resolve stand-in with
// the real bridge and the fake helper (subtitle engine and editor): behind
// the developer switch, attach the open timeline, pick a style, run with
// the progress steps and the result notice, copy the SRT text, correct a
// phrase in the editor, and take the subtitles off the timeline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { cyrillicLeft, guestStart, waitFor } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const mock = join(root, 'testing', 'resolve_mock');
const haveLua = spawnSync('luajit', ['-v']).status === 0;
const havePython = spawnSync('python3', ['-c', 'import http.server']).status === 0;
const missing = (!haveLua && 'luajit is not installed') || (!havePython && 'python3 is not installed');

let browser;
let dir;
let resolveProcess;
let bridge;
let dump;

function scene(media) {
  const tpl = {
    id: 'tpl', name: 'Bold', type: 'Fusion Title',
    comp: { tools: { L1: { inputs: { StyledText: '' } }, ACC: { inputs: { StyledText: '' } }, L3: { inputs: { StyledText: '' } } } },
  };
  return {
    project: {
      name: 'Фильм', current_timeline: 1,
      media_pool: { root: { clips: [{ id: 'v', path: media, fps: 25 }], folders: [{ name: 'Мои титры', clips: [tpl] }] } },
      timelines: [{
        name: 'Монтаж', uid: 'UID-7', start: 86400, end: 86650, settings: { timelineFrameRate: '25' },
        audio: [{ name: 'Dialog', items: [{ clip: 'v', start: 86400, duration: 250 }] }],
      }],
    },
  };
}

const state = () => JSON.parse(readFileSync(dump, 'utf8'));
const subsTrack = () => (state().project.timelines[0].video ?? []).find((t) => t.name === 'Субтитры');

before(async () => {
  if (missing) return;
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-lumbrook-'));
  const install = join(dir, 'opt');
  mkdirSync(join(install, 'bin'), { recursive: true });
  mkdirSync(join(dir, 'user', 'Fusion'), { recursive: true });
  symlinkSync(join(mock, 'fuscript'), join(install, 'bin', 'fuscript'));
  const exeName = `resolve-lb-${process.pid}`;
  copyFileSync('/bin/sleep', join(install, 'bin', exeName));
  resolveProcess = spawn(join(install, 'bin', exeName), ['900'], { stdio: 'ignore' });
  const media = join(dir, 'voice.wav');
  writeFileSync(media, 'wav');
  writeFileSync(join(dir, 'state.json'), JSON.stringify(scene(media)));
  dump = join(dir, 'state.json.out');

  // The helper program (the fake subtitle engine and its editor) and the styles.
  const data = join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio');
  const helper = join(data, 'helper', 'lbhelper');
  mkdirSync(join(helper, '_internal', 'subs'), { recursive: true });
  writeFileSync(join(helper, '_internal', 'subs', 'studio_subs.py'), '# fake\n');
  for (const f of ['lbhelper', 'lbhelper_editor.py']) {
    copyFileSync(join(root, 'testing', 'fake_helper', f), join(helper, f));
    chmodSync(join(helper, f), 0o755);
  }
  const subs = join(data, 'subs');
  mkdirSync(join(subs, 'fonts'), { recursive: true });
  writeFileSync(join(subs, 'styles.json'), JSON.stringify({ styles: { live1: { font: 'Inter' } }, bin: 'Мои титры' }));
  writeFileSync(join(subs, 'catalog.tsv'), '# id\tgroup\tlook\tname\nlive1\t\t\tЖивой\tfade\t\tТитры, которые можно править\tM\nfxa\tpop\tbounce\tПрыжок\nhtml1\t\t\t<img src=x onerror=alert(1)>\n<b>x</b>\t\t\tНе имя файла\n');
  writeFileSync(join(subs, 'fonts.tsv'), 'Inter.ttf\tInter\tInter Medium\n');
  writeFileSync(join(subs, 'fonts', 'Inter.ttf'), 'font bytes');

  Object.assign(process.env, {
    CV_RESOLVE_USER_DIR: join(dir, 'user'),
    CV_RESOLVE_INSTALL_DIR: install,
    CV_RESOLVE_EXE_NAME: exeName,
    CV_MOCK_RESOLVE_STATE: join(dir, 'state.json'),
    CV_MOCK_RESOLVE_DUMP: dump,
    CV_MOCK_RESOLVE_MAX_SECONDS: '300',
    CV_FAKE_EDITOR_RENDER: '0.5',
  });
  delete process.env.CV_SUBS_PY;
  delete process.env.CV_SUBS_SCRIPT;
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

test('Lumbrook: hidden without the developer switch', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context);
  assert.equal(await tab.locator('.rail-btn[data-section="subs"].is-hidden').count(), 1);
  assert.equal(await tab.evaluate(() => window.cv.invoke('get_ui_flag', { key: 'lumbrookage_dev' })), false);
  await tab.close();
});

test('Lumbrook: attach, run with progress, place, SRT, editor, remove', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context, { before: () => localStorage.setItem('cv_dev_lumbrookage', '1') });
  // The program puts the bridge into Resolve's scripts folder; Resolve runs it.
  const script = join(dir, 'user', 'Fusion', 'Scripts', 'Utility', 'Corvanta', 'bridge.lua');
  await waitFor(() => existsSync(script), 'the bridge in Resolve\'s folder');
  bridge = spawn('luajit', [join(mock, 'harness.lua'), 'inside', script], { stdio: 'ignore', env: process.env });
  const beat = join(dirname(script), 'heartbeat.txt');
  await waitFor(() => existsSync(beat) && Math.abs(Date.now() / 1000 - Number(readFileSync(beat, 'utf8'))) < 5, 'the bridge\'s heartbeat');
  assert.equal(await tab.evaluate(() => window.cv.invoke('get_ui_flag', { key: 'lumbrookage_dev' })), true);

  await tab.click('.rail-btn[data-section="subs"]');
  await tab.locator('.lb-tab[data-tab="subs"].active').waitFor();
  await waitFor(async () => (await tab.locator('.lb-tl-name').textContent()) === 'Фильм — Монтаж', 'the open timeline');
  // Catalogue text is shown as text, never as markup; an id that is no
  // plain file name makes no card.
  await tab.locator('.lb-style[data-recipe="html1"]').waitFor();
  assert.equal(await tab.locator('.lb-gallery img[src="x"]').count(), 0);
  assert.equal(await tab.locator('.lb-style[data-recipe="html1"] .lb-style-name').textContent(), '<img src=x onerror=alert(1)>');
  assert.equal(await tab.locator('.lb-style[data-recipe="<b>x</b>"]').count(), 0);

  await tab.locator('.lb-attach').click();
  await tab.locator('.lb-card:not([hidden]) .lb-card-name', { hasText: 'Монтаж' }).waitFor();
  assert.equal(await tab.locator('.lb-attach-label').textContent(), 'Обновить');
  const project = join(process.env.HOME, 'Documents', 'Corvanta_Exports', 'Люмбрук', 'Фильм — Монтаж');
  assert.ok(existsSync(join(project, 'timeline.json')));
  await tab.locator('.lb-style[data-recipe="live1"]').click();
  assert.equal(await tab.evaluate(() => localStorage.getItem('subs_recipe')), 'live1');
  await tab.locator('.lb-run:not([disabled])').click();
  await tab.locator('.lb-steps:not([hidden]) .lb-step').first().waitFor();
  await toast(tab, 'Субтитры готовы и стоят на таймлайне');
  assert.equal(subsTrack()?.items?.length, 2, JSON.stringify(state().project.timelines[0]));
  await tab.locator('.lb-card-note', { hasText: 'На таймлайне: дорожка «Субтитры»' }).waitFor();
  assert.equal(await tab.locator('.lb-row[data-id="Фильм — Монтаж"] .lb-state').textContent(), 'Готово');

  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'lumbrook_screen.png') });

  // The SRT text goes to the clipboard.
  await browser.context.grantPermissions?.(['clipboard-read', 'clipboard-write']).catch(() => {});
  await tab.locator('.lb-srt:not([disabled])').click();
  await toast(tab, 'Субтитры SRT скопированы');

  // The editor: one phrase corrected, the titles placed again.
  await tab.locator('.lb-edit:not([disabled])').click();
  const first = tab.locator('.lb-phrase-input').first();
  await first.waitFor();
  await first.fill('Привет, мир');
  await tab.locator('.lb-apply').click();
  await toast(tab, 'Правки применены — титры обновлены на таймлайне');
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'lumbrook_editor.png') });
  assert.match(readFileSync(join(project, 'resp.txt'), 'utf8'), /^Привет, мир\n/);
  await tab.locator('.lb-editor button', { hasText: 'Закрыть' }).click();

  // Off the timeline again.
  await tab.locator('.lb-unplace:not([disabled])').click();
  await toast(tab, 'Субтитры убраны с таймлайна');
  assert.equal(subsTrack()?.items?.length ?? 0, 0);
  await tab.close();
});

test('Lumbrook speaks English', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context, {
    before: () => { localStorage.setItem('cv_dev_lumbrookage', '1'); localStorage.setItem('app_lang', 'en'); },
  });
  await tab.click('.rail-btn[data-section="subs"]');
  await tab.locator('.lb-row[data-id="Фильм — Монтаж"]').waitFor();
  await tab.locator('.lb-card:not([hidden])').waitFor();
  await tab.locator('.lb-style[data-recipe="live1"]').waitFor();
  assert.deepEqual(await cyrillicLeft(tab, '.lb-screen'), []);
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'lumbrook_screen_en.png') });
  await tab.close();
});

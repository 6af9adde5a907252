// The Lumbrook screen against the real program, the Resolve stand-in with
// the real bridge and the fake helper (subtitle engine and editor): behind
// the developer switch, attach the open timeline, pick a style, run with
// the progress steps and the result notice, copy the SRT text, correct a
// phrase in the editor, and take the subtitles off the timeline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { cyrillicLeft, guestStart, toast, waitFor, waitForCount, waitForText } from '../lib/frontend_program.mjs';
import { installFakeHelper, stageResolve } from '../lib/resolve_stage.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const haveLua = spawnSync('luajit', ['-v']).status === 0;
const havePython = spawnSync('python3', ['-c', 'import http.server']).status === 0;
const missing = (!haveLua && 'luajit is not installed') || (!havePython && 'python3 is not installed');

let browser;
let dir;
let resolve;
let subs;
const PROJECT = 'Фильм — Монтаж';
const STYLES = { styles: { live1: { font: 'Inter' } }, bin: 'Мои титры' };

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

const state = () => resolve.state();

// From now on, what the card and the project's row say at the moment each
// notice comes up (read in the page as the notice is added).
function recordNotices(tab) {
  return tab.evaluate((id) => {
    window.cvNoticesSeen = [];
    new MutationObserver((changes) => {
      for (const c of changes) {
        for (const n of c.addedNodes) {
          if (!(n instanceof HTMLElement) || !n.classList.contains('toast')) continue;
          const text = (sel) => document.querySelector(sel)?.textContent ?? null;
          window.cvNoticesSeen.push({
            notice: n.querySelector('.toast-text')?.textContent ?? '',
            card: text('.lb-card .lb-state'),
            row: text(`.lb-row[data-id="${CSS.escape(id)}"] .lb-state`),
            note: text('.lb-card-note'),
          });
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  }, PROJECT);
}

// What was recorded for the first notice holding `part`.
const noticeSeen = (tab, part) => waitFor(
  () => tab.evaluate((p) => window.cvNoticesSeen.find((s) => s.notice.includes(p)), part), `the notice "${part}"`);

const subsTrack = () => (state().project.timelines[0].video ?? []).find((t) => t.name === 'Субтитры');

before(async () => {
  if (missing) return;
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-lumbrook-'));
  const media = join(dir, 'voice.wav');
  writeFileSync(media, 'wav');
  resolve = stageResolve({ dir, tag: 'lb', scene: scene(media), env: { CV_FAKE_EDITOR_RENDER: '0.5' } });

  // The helper program (the fake subtitle engine and its editor) and the styles.
  installFakeHelper(['subs/studio_subs.py'], ['lbhelper_editor.py']);
  subs = join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio', 'subs');
  mkdirSync(join(subs, 'fonts'), { recursive: true });
  writeFileSync(join(subs, 'styles.json'), JSON.stringify(STYLES));
  writeFileSync(join(subs, 'catalog.tsv'), '# id\tgroup\tlook\tname\nlive1\t\t\tЖивой\tfade\t\tТитры, которые можно править\tM\nfxa\tpop\tbounce\tПрыжок\nhtml1\t\t\t<img src=x onerror=alert(1)>\n<b>x</b>\t\t\tНе имя файла\n');
  writeFileSync(join(subs, 'fonts.tsv'), 'Inter.ttf\tInter\tInter Medium\n');
  writeFileSync(join(subs, 'fonts', 'Inter.ttf'), 'font bytes');

  delete process.env.CV_SUBS_PY;
  delete process.env.CV_SUBS_SCRIPT;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  resolve?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('Lumbrook: hidden without the developer switch', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context);
  await waitForCount(tab.locator('.rail-btn[data-section="subs"].is-hidden'), 1, 'the hidden Lumbrook button');
  assert.equal(await tab.evaluate(() => window.cv.invoke('get_ui_flag', { key: 'lumbrookage_dev' })), false);
  await tab.close();
});

test('Lumbrook: attach, run with progress, place, SRT, editor, remove', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context, { before: () => localStorage.setItem('cv_dev_lumbrookage', '1') });
  await resolve.startBridge();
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
  await waitForText(tab.locator(`.lb-row[data-id="${PROJECT}"] .lb-state`), 'Не запускался', 'the new project\'s row');
  await recordNotices(tab);
  await tab.locator('.lb-run:not([disabled])').click();
  await tab.locator('.lb-steps:not([hidden]) .lb-step').first().waitFor();
  // The card and the project's row tell one state, already as the notice comes.
  assert.deepEqual(await noticeSeen(tab, 'Субтитры готовы'), {
    notice: 'Субтитры готовы и стоят на таймлайне', card: 'Готово', row: 'Готово', note: 'На таймлайне: дорожка «Субтитры»',
  });
  assert.equal(subsTrack()?.items?.length, 2, JSON.stringify(state().project.timelines[0]));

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

  // Made again while DaVinci lacks the titles' template: the failure is
  // what the notice and the card tell, and the earlier titles stay.
  writeFileSync(join(subs, 'styles.json'), JSON.stringify({ ...STYLES, bin: 'Папки больше нет' }));
  await tab.locator('.lb-run:not([disabled])').click();
  assert.deepEqual(await noticeSeen(tab, 'Субтитры готовы,'), {
    notice: 'Субтитры готовы, но на таймлайн не встали: DaVinci не принял шаблоны титров', card: 'Готово', row: 'Готово',
    note: 'Не встали на таймлайн: DaVinci не принял шаблоны титров · На таймлайне остались прежние: дорожка «Субтитры»',
  });
  assert.equal(subsTrack()?.items?.length, 2);
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'lumbrook_place_failed.png') });
  writeFileSync(join(subs, 'styles.json'), JSON.stringify(STYLES));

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

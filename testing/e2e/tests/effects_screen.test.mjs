// The hidden effects and presets screens against the real program, reached
// the way the build keeps them: by taking the hiding class off their rail
// button. Effects come from a seeded catalogue; presets are saved into
// DaVinci's templates, renamed, moved and deleted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { cyrillicLeft, guestStart, waitFor } from '../lib/frontend_program.mjs';
import { stageResolve } from '../lib/resolve_stage.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const appData = process.env.CV_E2E_APPDATA;
const templates = join(process.env.HOME, '.local', 'share', 'DaVinciResolve', 'Fusion', 'Templates');
const presetsDir = join(templates, 'Edit', 'Effects', 'Corvanta Studio', 'User Presets');

const catalogue = [
  { id: 'glow_soft', name_ui: 'Мягкое свечение', category: 'Свет', description: 'Ореол вокруг светлых мест', is_new: true, effect_type: 'effect', code: '{ Tools = ordered() {} }' },
  { id: 'shake_hand', name_ui: 'Ручная камера', category: 'Движение', description: 'Лёгкая тряска', is_new: false, effect_type: 'effect' },
  { id: 'flare_warm', name_ui: 'Тёплый блик', category: 'Свет', description: 'Блик объектива', is_new: false, effect_type: 'generator' },
];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  rmSync(join(appData, 'effects_cache.json'), { force: true });
  rmSync(join(appData, 'my_presets.json'), { force: true });
});

async function openScreen(tab) {
  await tab.evaluate(() => document.querySelector('.rail-btn[data-section="presets"]').classList.remove('is-hidden'));
  await tab.click('.rail-btn[data-section="presets"]');
  await tab.locator('#screen-presets .fx-tabs').waitFor();
}

test('the effects screen lists, filters, keeps favourites and switches effects off', async () => {
  mkdirSync(appData, { recursive: true });
  writeFileSync(join(appData, 'effects_cache.json'), JSON.stringify(catalogue));
  const { tab } = await guestStart(browser.context);
  await openScreen(tab);
  const cards = tab.locator('#fxGrid .fx-card');
  await waitFor(async () => (await cards.count()) === 3, 'the catalogue', 300);
  assert.equal(await tab.locator('.fx-card[data-effect="glow_soft"] .fx-new').count(), 1);

  await tab.selectOption('.fx-category', 'Свет');
  assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.dataset.effect)), ['glow_soft', 'flare_warm']);
  await tab.selectOption('.fx-category', '');
  await tab.fill('.fx-search', 'тряск');
  assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.dataset.effect)), ['shake_hand']);
  await tab.fill('.fx-search', '');

  await tab.click('.fx-card[data-effect="flare_warm"] .fx-fav');
  await tab.click('.fx-places button[data-place="fav"]');
  assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.dataset.effect)), ['flare_warm']);
  await tab.click('.fx-places button[data-place="all"]');

  await tab.click('.fx-card[data-effect="shake_hand"] .fx-toggle');
  await tab.locator('.fx-card.is-off[data-effect="shake_hand"]').waitFor();
  await tab.locator('.fx-pending:not([hidden])').waitFor();
  assert.ok(await tab.locator('.fx-card[data-effect="shake_hand"] .fx-apply').isDisabled());
  // Without Resolve the project panel says so.
  await tab.locator('#fxProject', { hasText: 'DaVinci не подключён — откройте DaVinci с проектом' }).waitFor();
  // Applying without Resolve says so in words, and never claims success.
  await tab.click('.fx-card[data-effect="glow_soft"] .fx-apply');
  const closed = tab.locator('.toast', { hasText: 'DaVinci не запущен — откройте проект и нажмите ещё раз' });
  await closed.waitFor({ timeout: 120_000 });
  assert.equal(await closed.locator('button', { hasText: 'Сообщить' }).count(), 0, 'a state of things, nothing to report');
  assert.equal(await tab.locator('.toast', { hasText: /Команда отправлена|добавлен на клип/ }).count(), 0);
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'effects_screen.png') });

  // The switch and the favourite outlive a reload; what was new is seen.
  await tab.reload();
  await tab.waitForFunction(() => typeof window.cv?.invoke === 'function' && !document.body.classList.contains('booting'));
  await openScreen(tab);
  await tab.locator('.fx-card.is-off[data-effect="shake_hand"]').waitFor({ timeout: 120_000 });
  assert.equal(await tab.locator('.fx-card[data-effect="flare_warm"] .fx-fav.on').count(), 1);
  assert.equal(await tab.locator('.fx-card[data-effect="glow_soft"] .fx-new').count(), 0);
  await tab.close();
});

test('the presets screen saves into DaVinci, renames, moves and deletes', async () => {
  const { tab } = await guestStart(browser.context);
  await openScreen(tab);
  await tab.click('.fx-tabs button[data-tab="presets"]');
  await tab.fill('.preset-new-folder', 'Титры');
  await tab.press('.preset-new-folder', 'Enter');
  await tab.locator('.preset-folder[data-folder="Титры"]').waitFor();

  await tab.fill('#presetForm [name="name"]', 'Тёплый свет');
  await tab.fill('#presetForm [name="description"]', 'Для закатов');
  await tab.fill('#presetForm [name="code"]', 'Blur1 = Blur { }');
  await tab.click('#presetForm button[type="submit"]');
  await tab.locator('.toast', { hasText: 'Пресет «Тёплый свет» сохранён' }).waitFor({ timeout: 120_000 });
  const file = join(presetsDir, 'Тёплый свет.setting');
  assert.equal(readFileSync(file, 'utf8'), '{ Tools = ordered() { Blur1 = Blur { } } }');

  await tab.click('.preset-folder[data-folder=""]');
  const card = tab.locator('.preset-card').first();
  await card.locator('.preset-rename').click();
  await tab.fill('.preset-rename-input', 'Закатный свет');
  await tab.press('.preset-rename-input', 'Enter');
  await tab.locator('.preset-card .preset-name', { hasText: 'Закатный свет' }).waitFor();

  await tab.locator('.preset-card .preset-move').selectOption('Титры');
  await tab.click('.preset-folder[data-folder="Титры"]');
  await tab.locator('.preset-card .preset-name', { hasText: 'Закатный свет' }).waitFor();
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'presets_screen.png') });

  await tab.locator('.preset-card .preset-delete').click();
  await tab.locator('.confirm .btn-danger').click();
  await waitFor(async () => (await tab.locator('.preset-card').count()) === 0, 'the preset to go', 100);
  assert.ok(!existsSync(file), 'deleting a preset takes its own template out of DaVinci');
  await tab.close();
});

test('in English the project panel and an apply Resolve refused are English, the project name as it is', async () => {
  // The playhead past the only clip: the bridge answers OK=false.
  const scene = { project: { name: 'Фильм', current_timeline: 1, timelines: [{ name: 'Edit', start: 86400, end: 86600,
    tc: '01:00:08:00', playhead: 86592, settings: { timelineFrameRate: '24' },
    video: [{ items: [{ id: 'clip-A', name: 'A.mov', start: 86400, duration: 100 }] }] }] } };
  const resolve = stageResolve({ dir: mkdtempSync(join(process.env.CV_E2E_SCRATCH, 'fx-')), tag: 'fx', scene });
  try {
    mkdirSync(join(appData, '.vault'), { recursive: true });
    writeFileSync(join(appData, 'effects_cache.json'), JSON.stringify(catalogue));
    writeFileSync(join(appData, '.vault', 'glow_soft.setting'), '{ Tools = ordered() { Soft = Blur { Inputs = { }, }, }, ActiveTool = "Soft" }');
    const { tab } = await guestStart(browser.context, { before: () => localStorage.setItem('app_lang', 'en') });
    await resolve.startBridge();
    await openScreen(tab);
    await tab.locator('#fxProject .fx-proj-name', { hasText: 'Фильм' }).waitFor({ timeout: 120_000 });
    await waitFor(async () => /^Project «Фильм»$/.test(await tab.locator('#fxProject .fx-proj-name').innerText()), 'the panel in English', 100);
    assert.deepEqual(await cyrillicLeft(tab, '#fxProject'), []);
    await tab.click('.fx-card[data-effect="glow_soft"] .fx-apply');
    await tab.locator('.toast', { hasText: 'There is no clip under the playhead in DaVinci — put the playhead on a clip and press again' })
      .waitFor({ timeout: 120_000 });
    assert.deepEqual(await cyrillicLeft(tab, '.toast'), []);
    await tab.screenshot({ path: join(root, 'build', 'e2e', 'effects_screen_en.png') });
    await tab.close();
  } finally {
    resolve.stop();
    rmSync(join(appData, '.vault'), { recursive: true, force: true });
  }
});

// The fonts screen against the real program: a catalogue whose files the
// fake download host serves; the page must preview a family in its own
// face (or by its picture), mark it as a favourite and install it for the
// user, narrow and order the gallery, show a family's details with its
// licence links and keep the user's choices across a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { cyrillicLeft, guestStart, waitFor, waitForCount, waitForText, waitForValue } from '../lib/frontend_program.mjs';
import { haveDownloadHost, startDownloadHost } from '../lib/download_host.mjs';

const DEJAVU = '/usr/share/fonts/truetype/dejavu';
const missing = (!haveDownloadHost() && 'the fake download host is not built') ||
  (!existsSync(join(DEJAVU, 'DejaVuSans.ttf')) && 'fonts-dejavu-core is not installed');
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const dataHome = process.env.XDG_DATA_HOME || join(process.env.HOME, '.local', 'share');
// The stand-in browser behind xdg-open fetches loopback addresses, so a
// licence link opened from the page shows up in the fake service's log.
const fake = process.env.CV_FAKE_SERVICE;
const licenceUrl = fake ? `${fake}/fonts/licence.html` : 'https://openfontlicense.org';
const fontsFolder = join(dataHome, 'Corvanta', 'Lumbrook', 'Studio', 'fonts');

let browser;
let host;
let siteDir;

const SERVED = ['DejaVuSans.ttf', 'DejaVuSans-Bold.ttf', 'DejaVuSerif.ttf'];

function fileRecord(style, weight, name) {
  const bytes = readFileSync(join(DEJAVU, name));
  return { style, weight, italic: false, url: `${host.base}/${name}`, size: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') };
}

before(async () => {
  if (missing) return;
  siteDir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-fontsite-'));
  // The host takes the folder as it is when it starts.
  for (const name of SERVED) writeFileSync(join(siteDir, name), readFileSync(join(DEJAVU, name)));
  host = await startDownloadHost(siteDir);
  const families = [
    // Names the system does not have, so the cards offer to install.
    { id: 'e2e-sans', name: 'Corvanta Test Sans', category: 'sans', cyrillic: true, popularity: 9, tags: ['titles', 'subs'], search: 'dejavu sans',
      designer: 'Test Foundry', license: 'OFL', license_url: licenceUrl, feel: { subs: 90, titles: 70 }, similar: ['e2e-serif', 'e2e-pic'],
      files: [fileRecord('Book', 400, 'DejaVuSans.ttf'), fileRecord('Bold', 700, 'DejaVuSans-Bold.ttf')] },
    { id: 'e2e-serif', name: 'Corvanta Test Serif', category: 'serif', cyrillic: true, popularity: 5, tags: ['titles', 'classic'], search: 'dejavu serif',
      license: 'OFL', similar: ['e2e-sans', 'e2e-pic'], files: [fileRecord('Book', 400, 'DejaVuSerif.ttf')] },
    // One the program cannot install: shown by the picture the front end carries.
    { id: 'e2e-pic', name: 'Corvanta Picture Display', category: 'display', cyrillic: true, popularity: 7, tags: ['titles'], search: 'picture',
      license: 'Freeware', license_url: null, page_url: 'https://fonts.example/picture', install: false, needs_signup: true, styles: 3,
      commercial: 'personal', license_note: 'Бесплатно для личных проектов', files: [], similar: ['e2e-sans', 'e2e-serif'],
      preview_img: 'assets/fonts_previews/manrope.png', preview_wh: [336, 55] },
  ];
  mkdirSync(fontsFolder, { recursive: true });
  writeFileSync(join(fontsFolder, 'catalog.json'), JSON.stringify({ v: '2099-01-01', tag_names: { titles: 'Заголовки', subs: 'Субтитры', classic: 'Классика' }, occasions: [
    { id: 'e2e', name: 'Для титров', families: ['e2e-serif'] },
    { id: 'e2e-subs', name: 'Для субтитров', desc: 'Читается с телефона', families: ['e2e-sans', 'e2e-pic'] },
  ], families }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (host) await host.stop().catch(() => {});
  if (siteDir) rmSync(siteDir, { recursive: true, force: true });
  rmSync(join(fontsFolder, 'catalog.json'), { force: true });
});

test('the fonts screen previews, marks and installs a family', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-btn[data-section="fonts"]');
  const card = tab.locator('.font-card[data-id="e2e-sans"]');
  await card.waitFor();

  // Previewed in its own face, loaded from the program's copy.
  await card.locator('.font-sample.is-own').waitFor({ timeout: 60_000 });
  assert.ok(await tab.evaluate(() => document.fonts.check('20px "cvf-e2e-sans"')), 'the face is not loaded');

  await card.locator('[data-act="fav"]').click();
  await waitFor(async () => (await card.locator('[data-act="fav"]').getAttribute('aria-pressed')) === 'true', 'the favourite mark');
  assert.deepEqual(JSON.parse(readFileSync(join(fontsFolder, 'favs.json'), 'utf8')), ['e2e-sans']);

  await card.locator('[data-act="install"]').click();
  await card.locator('[data-act="remove"]').waitFor({ timeout: 120_000 });
  const notice = await waitFor(async () => {
    const texts = await tab.locator('.toast').allTextContents();
    return texts.find((t) => t.includes('«Corvanta Test Sans» установлен'));
  }, 'the installed notice');
  assert.ok(notice);
  for (const f of ['CorvantaTestSans-Book.ttf', 'CorvantaTestSans-Bold.ttf'])
    assert.ok(existsSync(join(dataHome, 'fonts', f)), `${f} is not in the user font folder`);
  const installed = JSON.parse(readFileSync(join(fontsFolder, 'installed.json'), 'utf8'));
  assert.equal(installed['e2e-sans'].files.length, 2);

  // Places: favourites shows the marked family alone.
  await tab.click('.font-place:text-is("Избранное")');
  await waitFor(async () => (await tab.locator('.font-card').count()) === 1, 'the favourites place');
  await tab.click('.font-place:text-is("Все")');
  await tab.locator('.font-card[data-id="e2e-serif"] .font-sample.is-own').waitFor({ timeout: 60_000 });

  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'fonts_screen.png') });
  await tab.close();
});

const cardIds = (tab) => tab.locator('.font-card').evaluateAll((cards) => cards.map((c) => c.dataset.id));
const stored = (tab, key) => tab.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);

test('the fonts screen filters, sorts, shows details and keeps the choices', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-btn[data-section="fonts"]');
  await tab.locator('.font-card[data-id="e2e-sans"]').waitFor();
  assert.deepEqual(await cardIds(tab), ['e2e-sans', 'e2e-pic', 'e2e-serif'], 'most popular first');

  // The catalogue the pages carry is the program's own text, and the family
  // the program cannot install is shown by its picture.
  const served = await tab.evaluate(() => fetch('/assets/fonts_catalog.json').then((r) => r.text()));
  assert.equal(served, readFileSync(join(root, 'fonts', 'builtin_catalog.json'), 'utf8'));
  const pic = tab.locator('.font-card[data-id="e2e-pic"] .font-pic');
  await pic.waitFor();
  assert.match(await pic.evaluate((el) => getComputedStyle(el).maskImage || getComputedStyle(el).webkitMaskImage), /fonts_previews\/manrope\.png/);
  assert.ok(await tab.evaluate(async () => {
    const img = new Image();
    img.src = '/assets/fonts_previews/manrope.png';
    await img.decode();
    return img.naturalWidth === 336;
  }), 'the preview picture is not served');
  assert.equal(await tab.locator('.font-card[data-id="e2e-pic"] [data-act="install"]').count(), 0);

  // Tags narrow together, categories are alternatives, switches on top.
  await tab.click('.font-chip[data-filter="tag:subs"]');
  await waitFor(async () => JSON.stringify(await cardIds(tab)) === '["e2e-sans"]', 'the subs tag');
  await tab.click('.font-chip[data-filter="tag:subs"]');
  await tab.click('.font-chip[data-filter="cat:serif"]');
  await tab.click('.font-chip[data-filter="cat:display"]');
  await waitFor(async () => JSON.stringify(await cardIds(tab)) === '["e2e-pic","e2e-serif"]', 'two categories');
  await tab.click('.font-chip[data-sup="oneClick"]');
  await waitFor(async () => JSON.stringify(await cardIds(tab)) === '["e2e-serif"]', 'one-click installs');
  assert.deepEqual(await stored(tab, 'fonts_filters'), { tags: [], cats: ['serif', 'display'] });
  assert.deepEqual(await stored(tab, 'fonts_sup_flt'), { cyr: false, oneClick: true, commercial: false });
  await tab.click('[data-act="reset"]');
  await waitFor(async () => (await cardIds(tab)).length === 3, 'the filters reset');

  // Sort, preview mode and the light background.
  await tab.selectOption('.font-sort', 'name');
  await waitFor(async () => JSON.stringify(await cardIds(tab)) === '["e2e-pic","e2e-sans","e2e-serif"]', 'sorted by name');
  await tab.click('.font-seg [data-mode="abc"]');
  await waitFor(async () => (await tab.locator('.font-card[data-id="e2e-sans"] .font-sample').textContent()).startsWith('АаБб'), 'the alphabet');
  await tab.click('[data-act="light"]');
  await tab.locator('.font-grid.is-light').waitFor();

  // An occasion is counted and explained.
  await tab.click('.font-place:text-is("Для субтитров")');
  await waitFor(async () => JSON.stringify(await cardIds(tab)) === '["e2e-pic","e2e-sans"]', 'the occasion');
  await waitForText(tab.locator('.font-occasion-desc'), 'Читается с телефона', 'the occasion\'s line');
  assert.deepEqual(await stored(tab, 'fonts_occ_n'), { 'e2e-subs': 1 });

  // The details: every style in its own face, the licence, similar families.
  await tab.click('.font-card[data-id="e2e-sans"] [data-act="detail"]');
  // A dialog that is closing stays in the page for its fade.
  const detail = tab.locator('.overlay:not(.leaving) .dialog.font-detail');
  await detail.waitFor();
  await waitFor(async () => (await detail.locator('.font-style-row').count()) === 2, 'both styles', 1200);
  assert.deepEqual(await detail.locator('.font-style-label').allTextContents(), ['Book · 400', 'Bold · 700']);
  assert.ok(await tab.evaluate(() => document.fonts.check('20px "cvf-e2e-sans-s1"')), 'the bold face is not loaded');
  await waitForText(detail.locator('.font-licence'), /OFL/, 'the licence');
  await waitForValue(() => detail.locator('.font-similar-item').evaluateAll((b) => b.map((x) => x.dataset.id)), ['e2e-serif', 'e2e-pic'], 'the similar fonts');
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'fonts_detail.png') });
  await detail.locator('[data-link="licence"]').click();
  if (fake) {
    await waitFor(async () => {
      const res = await fetch(`${fake}/__fake/requests?path=${encodeURIComponent('fonts/licence.html')}`);
      return (await res.json()).length > 0;
    }, 'the licence page to be opened');
  }

  // A family the program cannot install sends the user to its site.
  await detail.locator('.font-similar-item[data-id="e2e-pic"]').click();
  const picDetail = tab.locator('.overlay:not(.leaving) .dialog.font-detail');
  await picDetail.locator('.font-style-pic .font-pic').waitFor();
  await waitForCount(picDetail.locator('[data-act="site"]'), 1, 'the site button');
  await waitForText(picDetail.locator('.font-licence'), /Только для личных проектов/, 'the licence');
  await tab.keyboard.press('Escape');
  await waitFor(async () => (await tab.locator('.dialog.font-detail').count()) === 0, 'the details to close');
  assert.deepEqual(await stored(tab, 'fonts_recent'), ['e2e-pic', 'e2e-sans']);

  // After a reload the screen comes back as the user left it.
  await tab.reload();
  await tab.waitForFunction(() => typeof window.cv?.invoke === 'function' && !document.body.classList.contains('booting'), null, { timeout: 60_000 });
  await tab.click('.rail-btn[data-section="fonts"]');
  await tab.locator('.font-grid.is-light .font-card').first().waitFor();
  assert.equal(await tab.locator('.font-sort').inputValue(), 'name');
  assert.equal(await tab.locator('.font-seg [data-mode="abc"]').getAttribute('aria-pressed'), 'true');
  await tab.click('.font-place:text-is("Недавние")');
  await waitFor(async () => JSON.stringify(await cardIds(tab)) === '["e2e-pic","e2e-sans"]', 'the recent families');
  await tab.locator('.font-card[data-id="e2e-sans"] .font-sample.is-own').waitFor({ timeout: 60_000 });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'fonts_light.png') });
  await tab.close();
});

test('the fonts screen speaks English, catalogue texts aside', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context, { before: () => localStorage.setItem('app_lang', 'en') });
  await tab.click('.rail-btn[data-section="fonts"]');
  await tab.locator('.font-card[data-id="e2e-pic"]').waitFor();
  await tab.click('.font-place[translate="no"]:text-is("Для субтитров")');
  await waitFor(async () => (await tab.locator('.font-count').textContent()) === '2 fonts', 'the count in English');
  assert.deepEqual(await cyrillicLeft(tab, '.fonts-screen'), []);
  await tab.click('.font-card[data-id="e2e-pic"] [data-act="detail"]');
  const detail = tab.locator('.overlay:not(.leaving) .dialog.font-detail');
  await detail.locator('.font-style-pic').waitFor();
  await waitForText(detail.locator('.font-licence'), /Personal projects only/, 'the licence in English');
  assert.deepEqual(await cyrillicLeft(tab, '.dialog.font-detail'), []);
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'fonts_detail_en.png') });
  await tab.close();
});

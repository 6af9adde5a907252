// The fonts screen against the real program: a catalogue whose files the
// fake download host serves; the page must preview a family in its own
// face, mark it as a favourite and install it for the user.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { guestStart, waitFor } from '../lib/frontend_program.mjs';
import { haveDownloadHost, startDownloadHost } from '../lib/download_host.mjs';

const DEJAVU = '/usr/share/fonts/truetype/dejavu';
const missing = (!haveDownloadHost() && 'the fake download host is not built') ||
  (!existsSync(join(DEJAVU, 'DejaVuSans.ttf')) && 'fonts-dejavu-core is not installed');
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const dataHome = process.env.XDG_DATA_HOME || join(process.env.HOME, '.local', 'share');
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
    { id: 'e2e-sans', name: 'Corvanta Test Sans', category: 'sans', cyrillic: true, popularity: 9, tags: [], search: 'dejavu sans',
      files: [fileRecord('Book', 400, 'DejaVuSans.ttf'), fileRecord('Bold', 700, 'DejaVuSans-Bold.ttf')] },
    { id: 'e2e-serif', name: 'Corvanta Test Serif', category: 'serif', cyrillic: true, popularity: 5, tags: [], search: 'dejavu serif',
      files: [fileRecord('Book', 400, 'DejaVuSerif.ttf')] },
  ];
  mkdirSync(fontsFolder, { recursive: true });
  writeFileSync(join(fontsFolder, 'catalog.json'), JSON.stringify({ v: '2099-01-01', tag_names: {}, occasions: [
    { id: 'e2e', name: 'Для титров', families: ['e2e-serif'] },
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
  await tab.click('.font-place:has-text("Избранное")');
  await waitFor(async () => (await tab.locator('.font-card').count()) === 1, 'the favourites place');
  await tab.click('.font-place:has-text("Все")');
  await tab.locator('.font-card[data-id="e2e-serif"] .font-sample.is-own').waitFor({ timeout: 60_000 });

  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'fonts_screen.png') });
  await tab.close();
});

// States a screen must put in words, against the real program: the subtitle
// styles end their wait as failed (with a retry), none installed or the
// gallery, never an endless download line; a font's detail never says both
// that the font is in the system and that its styles failed to download; a
// long emoji render shows it is working until its result or its error.
// Each state is photographed into build/e2e/states.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { watchCalls } from '../lib/page_calls.mjs';
import { guestStart, restartProgram, toast, waitFor, waitForCount, waitForText } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e', 'states');
const studio = () => join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio');
const ENDLESS = 'Стили ещё скачиваются';

let browser;
let dir;
// Commands the page's calls to which are answered with a failure here.
const failing = new Set();

before(async () => {
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-states-'));
  // The page's calls ride its socket once open, plain requests before: both
  // pass through here, and a command in `failing` gets a failure back.
  const failure = (id) => JSON.stringify({ id, ok: false, error: 'ipc: connection lost' });
  await browser.context.routeWebSocket(/\/__ipc\/ws$/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      let call = null;
      try { call = JSON.parse(message); } catch { /* not a call */ }
      if (call?.cmd && failing.has(call.cmd)) ws.send(failure(call.id));
      else server.send(message);
    });
  });
  await browser.context.route(/\/__ipc\/invoke$/, (route) => {
    let call = null;
    try { call = JSON.parse(route.request().postData() ?? ''); } catch { /* not a call */ }
    if (call?.cmd && failing.has(call.cmd)) return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'ipc: connection lost' }) });
    return route.continue();
  });
});
after(async () => {
  await browser?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const shot = (tab, name) => tab.screenshot({ path: join(shots, `${name}.png`) });
const pageText = (tab) => tab.locator('body').innerText();

test('subtitle styles: a failed read, none installed and the gallery, each in words with a retry', async () => {
  // Styles another test left are set aside: this one starts with none.
  const subs = join(studio(), 'subs');
  const aside = join(dir, 'subs-aside');
  if (existsSync(subs)) renameSync(subs, aside);
  failing.add('subs_styles');
  try {
    const { tab } = await guestStart(browser.context, { before: `localStorage.setItem('cv_dev_lumbrookage', '1'); (${watchCalls})();` });
    await tab.setViewportSize({ width: 1280, height: 860 });
    await tab.click('.rail-btn[data-section="subs"]');
    const gallery = tab.locator('.lb-gallery');
    await gallery.locator('.lb-styles-failed', { hasText: 'Не получилось прочитать стили' }).waitFor();
    assert.ok(!(await pageText(tab)).includes(ENDLESS));
    await shot(tab, 'subs-styles-failed');

    // The retry asks again: nothing installed is said as such, the built-in
    // style named as the one used meanwhile.
    failing.delete('subs_styles');
    await gallery.locator('.lb-styles-retry').click();
    const none = gallery.locator('.lb-styles-none');
    await none.waitFor();
    assert.match(await none.textContent(), /^Стилей пока нет — субтитры выйдут во встроенном стиле/);
    assert.equal(await none.locator('.lb-styles-retry').count(), 1);
    assert.ok(!(await pageText(tab)).includes(ENDLESS));
    // said once, by the gallery: the status line asked beside it says no more
    const status = tab.locator('.lb-status');
    await waitFor(async () => (await tab.evaluate(() => window.cvOpenCalls())).length === 0, 'the screen\'s calls answered');
    assert.equal((await pageText(tab)).split('Стилей пока нет').length - 1, 1);
    await shot(tab, 'subs-styles-none');

    // Styles arrive (the module put its catalogue in place): the retry shows
    // them.
    mkdirSync(subs, { recursive: true });
    writeFileSync(join(subs, 'catalog.tsv'), 'e2e-bold\tfx\tbold\tЖирные титры\tfade\t-\tКрупно и чётко\t100\n');
    writeFileSync(join(subs, 'styles.json'), JSON.stringify({ styles: {} }));
    await none.locator('.lb-styles-retry').click();
    await gallery.locator('.lb-style[data-recipe="e2e-bold"]', { hasText: 'Жирные титры' }).waitFor();
    assert.equal(await gallery.locator('.lb-empty-row').count(), 0);
    await waitFor(async () => !/Стилей пока нет/.test(await status.textContent()), 'the status line to agree');
    await shot(tab, 'subs-styles-gallery');
    await tab.close();
  } finally {
    failing.delete('subs_styles');
    rmSync(subs, { recursive: true, force: true });
    if (existsSync(aside)) renameSync(aside, subs);
  }
});

test('a font in the system shows its styles from there; one that is not says its download failed', async (t) => {
  const dejavu = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
  if (!existsSync(dejavu)) return t.skip('fonts-dejavu-core is not installed');
  const folder = join(studio(), 'fonts');
  const catalog = join(folder, 'catalog.json');
  const kept = existsSync(catalog) ? readFileSync(catalog) : null;
  // Style files nobody serves (nothing listens on port 9): every preview fails.
  const unserved = (style, weight) => ({ style, weight, italic: false, url: `http://127.0.0.1:9/${style}.ttf`, size: 1000, sha256: '0'.repeat(64) });
  const families = [
    { id: 'e2e-system', name: 'DejaVu Sans', category: 'sans', cyrillic: true, popularity: 9, tags: [], search: 'dejavu',
      license: 'Bitstream Vera', files: [unserved('Book', 400), unserved('Bold', 700)] },
    { id: 'e2e-away', name: 'Corvanta Unserved Sans', category: 'sans', cyrillic: true, popularity: 8, tags: [], search: 'unserved',
      license: 'OFL', files: [unserved('Regular', 400)] },
  ];
  mkdirSync(folder, { recursive: true });
  writeFileSync(catalog, JSON.stringify({ v: '2099-01-01', tag_names: {}, occasions: [], families }));
  try {
    const { tab } = await guestStart(browser.context);
    await tab.setViewportSize({ width: 1280, height: 860 });
    await tab.click('.rail-btn[data-section="fonts"]');
    const detail = tab.locator('.overlay:not(.leaving) .dialog.font-detail');

    await tab.click('.font-card[data-id="e2e-system"] [data-act="detail"]');
    await detail.waitFor();
    await waitForText(detail.locator('.font-have'), 'Уже в системе', 'the installed mark');
    // Its styles come from the installed font once the catalogue's fail.
    await detail.locator('.font-styles-note, .font-styles-err').first().waitFor();
    // One count: where the installed font lists another number of styles
    // than the card's, the note says both.
    const rowsShown = await detail.locator('.font-style-row').count();
    assert.ok(rowsShown >= 1);
    assert.equal(await detail.locator('.font-styles-note').textContent(), rowsShown === 2
      ? 'Начертания из шрифта, установленного в системе'
      : `Начертания из шрифта, установленного в системе: ${rowsShown} (в каталоге — 2)`);
    assert.ok(!(await detail.innerText()).includes('Не получилось загрузить начертания'));
    await shot(tab, 'font-in-system');
    await tab.keyboard.press('Escape');
    await detail.waitFor({ state: 'detached' });

    await tab.click('.font-card[data-id="e2e-away"] [data-act="detail"]');
    await detail.waitFor();
    await detail.locator('.font-styles-err').waitFor();
    assert.equal(await detail.locator('.font-styles-err').textContent(), 'Не получилось загрузить начертания — проверьте интернет');
    assert.equal(await detail.locator('.font-have').count(), 0);
    await waitForCount(detail.locator('[data-act="install"]'), 1, 'the install button');
    await shot(tab, 'font-styles-failed');
    await tab.close();
  } finally {
    if (kept) writeFileSync(catalog, kept);
    else rmSync(catalog, { force: true });
  }
});

test('a long emoji render shows it is working, then its error, then its clip', { skip: !process.env.CV_FAKE_SERVICE && 'the fake web service is not running' }, async () => {
  // The engine's encoder waits at a gate the test opens, so the render lasts
  // as long as the test looks at it; with the fail mark it then fails.
  const bin = join(dir, 'bin');
  const gate = join(dir, 'gate');
  const failMark = join(dir, 'fail');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'ffmpeg'), '#!/bin/bash\n' +
    `case " $* " in *prores*)\n  while [ ! -e '${gate}' ]; do sleep 0.05; done\n` +
    `  if [ -e '${failMark}' ]; then echo 'encoder refused' >&2; exit 1; fi\n;;\nesac\n` +
    'exec /usr/bin/ffmpeg "$@"\n');
  chmodSync(join(bin, 'ffmpeg'), 0o755);
  // No clip from an earlier test stands in for this render.
  rmSync(join(studio(), 'emoji', 'out'), { recursive: true, force: true });
  const path = process.env.PATH;
  process.env.PATH = `${bin}:${path}`;
  try {
    const { tab } = await guestStart(browser.context);
    await tab.setViewportSize({ width: 1280, height: 860 });
    await tab.click('.rail-btn[data-section="emoji"]');
    const sticker = tab.locator('.emoji-card[data-id="cvsmile01"]');
    await sticker.locator('.emoji-art.is-loaded').waitFor();
    const working = tab.locator('.toast', { hasText: 'Собираю клип' });

    const renderUntil = async (fail, name) => {
      rmSync(gate, { force: true });
      if (fail) writeFileSync(failMark, '');
      else rmSync(failMark, { force: true });
      await sticker.click();
      // Working: the card spins and a notice says what is being made.
      await sticker.and(tab.locator('.is-rendering')).waitFor();
      assert.ok(await sticker.locator('.emoji-spin').isVisible());
      // The ring stands in the card's middle.
      const [card, ring] = await Promise.all([sticker.boundingBox(), sticker.locator('.emoji-spin').boundingBox()]);
      assert.ok(Math.abs(card.x + card.width / 2 - (ring.x + ring.width / 2)) <= 1.5, JSON.stringify({ card, ring }));
      assert.ok(Math.abs(card.y + card.height / 2 - (ring.y + ring.height / 2)) <= 1.5, JSON.stringify({ card, ring }));
      await working.waitFor();
      await shot(tab, `emoji-render-${name}-working`);
      writeFileSync(gate, '');
      await waitFor(async () => !(await sticker.getAttribute('class')).includes('is-rendering'), 'the render to end');
      await working.waitFor({ state: 'detached' });
    };

    await renderUntil(true, 'error');
    const error = await toast(tab, 'Не получилось собрать видео — попробуйте ещё раз');
    assert.ok(!error.includes('Клип готов'), error);
    assert.ok(!(await sticker.getAttribute('class')).includes('is-done'));
    await shot(tab, 'emoji-render-error');

    await renderUntil(false, 'done');
    await toast(tab, 'Клип готов');
    await sticker.and(tab.locator('.is-done')).waitFor();
    await shot(tab, 'emoji-render-done');
    await tab.close();
  } finally {
    process.env.PATH = path;
    writeFileSync(gate, '');
    await restartProgram();
  }
});

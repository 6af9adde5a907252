// The frame against the running program: English for the whole frame, with a
// text that carries numbers; notices; the release notes after an update.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, invokeIn, until } from '../lib/harness.mjs';
import { cyrillicLeft, guestStart, hasCommand, openMain, restartProgram } from '../lib/frontend_program.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const MB = 1024 * 1024;
const loading = {
  running: true, net: true, dir: '', gen_dir: '', ver: '', disk: 0,
  mods: [{ id: 'engine', status: 'load', size: 200 * MB, done: 50 * MB, speed: 2 * MB, error: '', need: 0 }],
};

test('switching the language to English translates the frame, numbers included', async (t) => {
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="general"]');
  await tab.selectOption('#setLang', 'en');

  assert.equal(await tab.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await tab.evaluate(() => localStorage.getItem('app_lang')), 'en');
  assert.equal(await tab.getAttribute('.rail-tool[title="Settings"]', 'aria-label'), 'Settings');
  assert.equal(await tab.locator('.set-side h2').textContent(), 'Settings');
  // Nothing of the frame and of any settings section is left in Russian.
  assert.deepEqual(await cyrillicLeft(tab, '.titlebar, .rail, .screens, .settings'), []);
  for (const id of await tab.locator('.set-link').evaluateAll((els) => els.map((e) => e.dataset.id))) {
    await tab.click(`.set-link[data-id="${id}"]`);
    assert.deepEqual(await cyrillicLeft(tab, '.settings'), [], `settings section ${id}`);
  }

  // A text with numbers: the remaining time of a module download.
  if (!(await hasCommand(tab, '__e2e_emit', { event: 'e2e-ping' }))) {
    t.skip('the program has no e2e event hook');
    return;
  }
  await tab.click('.set-link[data-id="modules"]');
  // The running program sends its own module progress too, which can redraw
  // the list between two reads: read the line in one step, never wait on it.
  const lineText = () =>
    tab.evaluate(() => document.querySelector('.mod-row.st-load .mod-line')?.textContent ?? '');
  let text = '';
  const shown = await until(
    () => invokeIn(tab, '__e2e_emit', { event: 'modules-progress', payload: loading }),
    async () => /left$/.test((text = await lineText())),
  );
  assert.ok(shown, 'the loading line never showed');
  assert.match(text, /^25% · 50[.,]0 MB of 200 MB · 2[.,]0 MB\/s · ~2 min left$/);
  assert.deepEqual(await cyrillicLeft(tab, '.settings'), []);

  // Back to Russian restores the page's own texts.
  await tab.click('.set-link[data-id="general"]');
  await tab.selectOption('#setLang', 'ru');
  assert.equal(await tab.locator('.set-side h2').textContent(), 'Настройки');
  assert.equal(await tab.evaluate(() => document.documentElement.lang), 'ru');
  await tab.close();
});

// Records every notice the page adds, and the most that stood at once when
// the page was drawn (the observer sees each batch of changes as a whole).
async function watchNotices(tab) {
  await tab.evaluate(() => {
    const seen = [];
    let most = 0;
    const live = () => [...document.querySelectorAll('#toasts .toast:not(.leaving)')];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.nodeType === Node.ELEMENT_NODE && n.classList.contains('toast')) seen.push(n.querySelector('.toast-text')?.textContent ?? '');
        }
      }
      most = Math.max(most, live().length);
    }).observe(document.body, { childList: true, subtree: true });
    window.__notices = () => ({ seen, most, now: live().map((el) => el.querySelector('.toast-text')?.textContent) });
  });
  return () => tab.evaluate(() => window.__notices());
}

test('notices show at most three, without duplicates', async (t) => {
  const { tab } = await guestStart(browser.context);
  if (!(await hasCommand(tab, '__e2e_emit', { event: 'e2e-ping' }))) {
    t.skip('the program has no e2e event hook');
    return;
  }
  const notices = await watchNotices(tab);
  const pairs = [[1, 'Alt+Q'], [2, 'Alt+W'], [1, 'Ctrl+Alt+S'], [2, 'Ctrl+Shift+F']];
  // Repeating the event until it is heard is safe: a pair is told once per run.
  const heard = await until(
    () => invokeIn(tab, '__e2e_emit', { event: 'hotkey-failed', payload: pairs }),
    async () => (await notices()).seen.length >= 4,
  );
  assert.ok(heard, 'hotkey-failed never reached the page');
  let got = await notices();
  assert.equal(got.seen.length, 4, `each pair once: ${got.seen.join(' | ')}`);
  assert.ok(got.most <= 3, `at most three at once, saw ${got.most}`);
  assert.ok(got.now.length <= 3);
  assert.match(got.now.at(-1), /^Сочетание Ctrl\+Shift\+F занято другой программой — быстрое меню/);

  // The same pair again tells nothing new.
  await invokeIn(tab, '__e2e_emit', { event: 'hotkey-failed', payload: [[1, 'Alt+Q']] });
  await invokeIn(tab, '__e2e_emit', { event: 'e2e-ping' });

  // One text twice in a row leaves one notice: the playful switch says the
  // same thing each time it is switched on.
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="more"]');
  const row = tab.locator('.set-row', { has: tab.locator('#setLessEdits') });
  for (let i = 0; i < 3; i++) await row.click();
  got = await notices();
  assert.ok(got.most <= 3, `at most three at once, saw ${got.most}`);
  const magic = got.now.filter((s) => s === 'Магический запрос отправлен ✨');
  assert.equal(magic.length, 1, `one magic notice: ${got.now.join(' | ')}`);
  assert.equal(new Set(got.now).size, got.now.length, `no duplicates: ${got.now.join(' | ')}`);
  assert.equal(got.seen.filter((s) => s.startsWith('Сочетание Alt+Q ')).length, 1);
  await tab.close();
});

test('the release notes open for a new version', async () => {
  const info = await restartProgram();
  // The page last saw 1.0.30; the running version is newer.
  const tab = await openMain(browser.context, info, () => {
    if (!sessionStorage.getItem('e2e_seeded')) {
      sessionStorage.setItem('e2e_seeded', '1');
      localStorage.setItem('last_seen_version', '1.0.30');
    }
  });
  const card = tab.locator('.news-card');
  await card.waitFor({ state: 'visible', timeout: 60_000 });
  const running = await tab.evaluate(() => window.cv.appVersion());
  const entries = await tab.evaluate(() => window.CV_CHANGELOG);
  const cmp = (a, b) => {
    const pa = a.split('.').map(Number);
    const pb = b.split('.').map(Number);
    for (let i = 0; i < 3; i++) if ((pa[i] || 0) !== (pb[i] || 0)) return (pa[i] || 0) - (pb[i] || 0);
    return 0;
  };
  const want = entries.find((e) => !e.quiet && cmp(e.v, '1.0.30') > 0 && cmp(e.v, running) <= 0);
  assert.ok(want, 'the shipped notes carry an entry newer than 1.0.30');
  assert.match(await card.locator('.news-kicker').textContent(), new RegExp(`^Версия ${want.v.replace(/\./g, '\\.')}`));
  assert.equal(await card.locator('h2').textContent(), want.title);
  assert.equal(await tab.evaluate(() => localStorage.getItem('last_seen_version')), running);

  await tab.close();
});

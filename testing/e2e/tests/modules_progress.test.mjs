// The settings panel's modules section against a real install: the program
// is pointed at the fake download host, which serves a small manifest and
// its files slowly enough that the download shows; the panel must follow the
// program's own "modules-progress" events to the installed state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { invokeIn, launchBrowser } from '../lib/harness.mjs';
import { guestStart, restartProgram, waitFor, waitForCount } from '../lib/frontend_program.mjs';
import { haveDownloadHost, startDownloadHost } from '../lib/download_host.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const KB = 1024;
// One file per base module; sizes that take several throttled chunks each.
const FILES = [
  { id: 'engine', target: 'engine/core.bin', url: 'engine-core.bin', size: 640 * KB },
  { id: 'sound', target: 'models/clap.bin', url: 'models/clap.bin', size: 512 * KB },
  { id: 'rhythm', target: 'models/beat_mel.bin', url: 'beat_mel.bin', size: 384 * KB },
];
const IDS = FILES.map((f) => f.id);

const missing = !haveDownloadHost() && 'the fake download host is not built';

let browser;
let host;
let siteDir;
const savedBase = process.env.CV_API_BASE;

// The served folder: the manifest where the program asks for it under its
// service base, and every file it names at its relative address.
function buildSite() {
  siteDir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-modsite-'));
  const modules = join(siteDir, 'studio', 'modules');
  let manifest = 'v\te2e-1\n';
  for (const f of FILES) {
    f.bytes = randomBytes(f.size);
    const sha = createHash('sha256').update(f.bytes).digest('hex');
    manifest += `i\t${f.id}\t${f.target}\t${f.url}\t${f.size}\t${sha}\t-\n`;
    mkdirSync(dirname(join(modules, f.url)), { recursive: true });
    writeFileSync(join(modules, f.url), f.bytes);
  }
  writeFileSync(join(modules, 'linux-x64.txt'), manifest);
}

before(async () => {
  if (missing) return;
  buildSite();
  host = await startDownloadHost(siteDir, { chunk: 16 * KB, pauseMs: 25 });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (host) await host.stop().catch(() => {});
  if (siteDir) rmSync(siteDir, { recursive: true, force: true });
  if (!missing) {
    // The rest of the run gets its usual program back.
    if (savedBase === undefined) delete process.env.CV_API_BASE;
    else process.env.CV_API_BASE = savedBase;
    await restartProgram();
  }
});

// Every "modules-progress" payload the page gets, and every line a
// downloading row shows once the first of them came (the section is drawn
// from them from then on).
function record(tab) {
  return tab.evaluate(() => {
    const seen = { events: [], lines: [] };
    window.cv.listen('modules-progress', ({ payload }) => seen.events.push(payload));
    new MutationObserver(() => {
      if (!seen.events.length) return;
      for (const row of document.querySelectorAll('.settings .modules .mod-row.st-load')) {
        const name = row.querySelector('b')?.textContent ?? '';
        const line = row.querySelector('.mod-line')?.textContent ?? '';
        const last = seen.lines.findLast((l) => l.name === name);
        if (!last || last.line !== line) seen.lines.push({ name, line });
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    window.__modulesSeen = () => structuredClone(seen);
  });
}

const seenIn = (tab) => tab.evaluate(() => window.__modulesSeen());
const rowOf = (state, id) => state.mods.find((m) => m.id === id);
const percent = (row) => (row.size ? Math.floor((Math.min(row.done, row.size) / row.size) * 100) : 0);
const installed = (state) => state && !state.running && IDS.every((id) => rowOf(state, id)?.status === 'ok');

test('the modules section follows a real install from progress to installed', { skip: missing }, async (t) => {
  process.env.CV_API_BASE = host.base;
  const { tab } = await guestStart(browser.context);
  await record(tab);

  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="modules"]');
  // Missing modules: the page starts the install on its own a few seconds
  // after it opens, nobody pressing a button.
  const begun = async () => (await seenIn(tab)).events.some((e) => e.running);
  await waitFor(begun, 'the install the page starts by itself');

  await waitFor(async () => installed((await seenIn(tab)).events.at(-1)), 'the installed state', 3000);
  // The section ends on the installed rows, nothing left downloading.
  await waitFor(
    async () => (await tab.locator('.settings .modules .mod-row.st-ok').count()) >= IDS.length,
    'the installed rows in the section',
  );
  await waitForCount(tab.locator('.settings .modules .mod-row.st-load'), 0, 'the rows still downloading');

  const { events, lines } = await seenIn(tab);
  // The program reported partial downloads of its own.
  const partial = events.flatMap((e) => e.mods.filter((m) => IDS.includes(m.id) && m.status === 'load' && m.done > 0 && m.done < m.size));
  assert.ok(partial.length > 0, 'no event carried a partial download');

  // Each downloading line the section showed is one such event's figure,
  // and for some module the figure moved while it downloaded.
  const reported = new Set(events.flatMap((e) => e.mods.filter((m) => m.status === 'load').map(percent)));
  const byRow = new Map();
  for (const { name, line } of lines) {
    const m = /^(\d+)%/.exec(line);
    assert.ok(m, `a downloading row without a percentage: ${line}`);
    const pct = Number(m[1]);
    assert.ok(reported.has(pct), `${name} showed ${pct}%, which no event reported`);
    if (!byRow.has(name)) byRow.set(name, []);
    byRow.get(name).push(pct);
  }
  for (const [name, pcts] of byRow) {
    assert.deepEqual(pcts, [...pcts].sort((a, b) => a - b), `${name} went backwards: ${pcts}`);
  }
  const moving = [...byRow.values()].some((pcts) => new Set(pcts.filter((p) => p > 0 && p < 100)).size >= 2);
  assert.ok(moving, `no row showed a changing percentage: ${JSON.stringify([...byRow])}`);
  t.diagnostic(`percentages shown: ${JSON.stringify(Object.fromEntries(byRow))}`);

  // The service's list names no generation files for this system: the card
  // says so in words and offers no download.
  const gen = tab.locator('.settings .modules .gen-card');
  await waitFor(async () => (await gen.locator('.gen-off').textContent().catch(() => ''))?.includes('для Linux'),
    'the generation card saying why it is not offered');
  assert.equal(await gen.locator('button').count(), 0);
  await gen.scrollIntoViewIfNeeded();
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'modules_generation_off.png') });

  // What the panel calls installed is on disk, byte for byte.
  const dir = events.at(-1).dir;
  for (const f of FILES) assert.ok(readFileSync(join(dir, f.target)).equals(f.bytes), f.target);
  await tab.close();

  // Every file came from the fake host, whole and in one request.
  const log = await host.stop();
  host = null;
  assert.ok(log.some((r) => r.target.startsWith('/studio/modules/linux-x64.txt')), 'the manifest was not fetched');
  for (const f of FILES) {
    const asked = log.filter((r) => r.target === `/studio/modules/${f.url}`);
    assert.deepEqual(asked.map((r) => r.range), [''], f.url);
  }
});

test('without a connection the modules say so once, in no red, and try again two minutes later', { skip: missing }, async () => {
  // The modules an earlier test installed go, then nothing listens on port
  // 9: the start's own install finds no server.
  const first = await guestStart(browser.context);
  const { dir } = (await invokeIn(first.tab, 'modules_state')).value;
  await first.tab.close();
  rmSync(dir, { recursive: true, force: true });
  process.env.CV_API_BASE = 'http://127.0.0.1:9';
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="modules"]');
  const line = tab.locator('.settings .modules .mod-failure');
  await line.waitFor();
  const m = /^Модули не скачались: нет связи с сервером\. Studio попробует снова в (\d\d):(\d\d)\.$/.exec(await line.textContent());
  assert.ok(m, await line.textContent());
  const now = await tab.evaluate(() => { const d = new Date(); return d.getHours() * 60 + d.getMinutes(); });
  const ahead = (Number(m[1]) * 60 + Number(m[2]) - now + 1440) % 1440;
  assert.ok(ahead >= 1 && ahead <= 3, `the next try is ${ahead} min away`);
  // Each row keeps its words, and none is marked as broken.
  const rows = tab.locator('.settings .modules .card').first().locator('.mod-row');
  assert.ok((await rows.count()) >= 1);
  for (const row of await rows.all()) {
    assert.equal(await row.locator('.mod-line').textContent(), 'Нет связи с сервером — Studio попробует снова сама');
    assert.equal(await row.locator('.pill').textContent(), 'Не вышло');
    assert.equal(await row.locator('.pill-err').count(), 0);
  }
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'modules_no_connection.png') });
  await tab.close();
});

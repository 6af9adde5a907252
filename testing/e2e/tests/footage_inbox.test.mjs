// The inbox and stock views of the Footage screen against the real
// program: a new video in
// Downloads shows up as a download, hiding it takes it off the list (and
// into footage.json), and with a DaVinci stand-in holding project P (its
// media in D/Work/Clip/{A,B}) the page offers the guessed folder and two
// copies land as x.mp4 and "x 2.mp4" in its "Вставки". The stock view
// searches through the fake web service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, appData } from '../lib/harness.mjs';
import { guestStart, hasCommand, waitFor } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const home = process.env.HOME;
const downloads = join(home, 'Downloads');
const bridgeDir = join(home, '.local', 'share', 'DaVinciResolve', 'Fusion', 'Scripts', 'Utility', 'Corvanta');

let browser;
let scratch;

// The bridge's side of the task channel: a fresh heartbeat, and every task
// taken (task.txt to task_run.txt) and answered; "timeline" with `data`.
function startBridgeStandIn(data) {
  const resolveHome = join(home, '.local', 'share', 'DaVinciResolve');
  const hadResolve = existsSync(resolveHome);
  mkdirSync(bridgeDir, { recursive: true });
  const beat = () => writeFileSync(join(bridgeDir, 'heartbeat.txt'), String(Math.floor(Date.now() / 1000)));
  beat();
  const timer = setInterval(() => {
    beat();
    const task = join(bridgeDir, 'task.txt');
    if (!existsSync(task)) return;
    let text;
    try {
      text = readFileSync(task, 'utf8');
      renameSync(task, join(bridgeDir, 'task_run.txt'));
    } catch { return; }
    const id = /^ID=(.*)$/m.exec(text)?.[1] ?? '';
    const cmd = /^CMD=(.*)$/m.exec(text)?.[1] ?? '';
    const tmp = join(bridgeDir, 'task_result.json.tmp');
    writeFileSync(tmp, JSON.stringify({ id, state: 'done', ok: true, data: cmd === 'timeline' ? data : {} }));
    renameSync(tmp, join(bridgeDir, 'task_result.json'));
  }, 150);
  // Resolve counts as running while a program of its name runs.
  const exe = join(scratch, 'bin', 'resolve');
  mkdirSync(dirname(exe), { recursive: true });
  copyFileSync('/bin/sleep', exe);
  const proc = spawn(exe, ['600'], { stdio: 'ignore' });
  // Later screens must find no DaVinci install either.
  return () => {
    clearInterval(timer);
    proc.kill('SIGKILL');
    rmSync(hadResolve ? bridgeDir : resolveHome, { recursive: true, force: true });
  };
}

before(async () => {
  scratch = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-inbox-'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const card = (tab, name) => tab.locator('.fi-card', { has: tab.locator(`.fi-name:text-is("${name}")`) });

test('the inbox lists, hides and copies into the project', async () => {
  const { tab } = await guestStart(browser.context);
  if (!(await hasCommand(tab, 'footage_inbox_state'))) return;
  mkdirSync(downloads, { recursive: true });
  writeFileSync(join(downloads, 'e2e_new.mp4'), 'new video bytes');
  writeFileSync(join(downloads, 'x.mp4'), 'the clip to copy');

  await tab.click('.rail-btn[data-section="footage"]');
  await tab.click('.ft-view-tab[data-view="inbox"]');
  const fresh = card(tab, 'e2e_new.mp4');
  await fresh.waitFor({ timeout: 30_000 });
  assert.equal(await fresh.getAttribute('data-kind'), 'dl');
  assert.match(await fresh.locator('.fi-meta').textContent(), /Загрузки/);
  assert.equal(await tab.locator('.fi-project').textContent(), 'DaVinci не подключён');

  // Hiding: off the list, the file stays, the id is kept in footage.json.
  const id = await fresh.getAttribute('data-id');
  await fresh.locator('[data-act="hide"]').click();
  await fresh.waitFor({ state: 'detached' });
  await tab.locator('.toast', { hasText: 'Убрано из «Недавних» — файл остался на месте' }).waitFor();
  assert.ok(existsSync(join(downloads, 'e2e_new.mp4')));
  const conf = JSON.parse(readFileSync(join(appData, 'footage.json'), 'utf8'));
  assert.ok(conf.inbox.hidden.some(([hid]) => hid === id), 'the hidden id is stored');

  // A project open in the stand-in: the page asks for its folder.
  const work = join(scratch, 'D', 'Work', 'Clip');
  mkdirSync(join(work, 'A'), { recursive: true });
  mkdirSync(join(work, 'B'), { recursive: true });
  const stop = startBridgeStandIn({ project: 'P', segments: [{ file: join(work, 'A', '1.mov') }, { file: join(work, 'B', '2.mov') }] });
  try {
    // Back on the screen: the view left open reads the state again.
    await tab.click('.rail-btn[data-section="sfx"]');
    await tab.click('.rail-btn[data-section="footage"]');
    await tab.locator('.ft-view-tab.active[data-view="inbox"]').waitFor();
    await tab.locator('.fi-project b', { hasText: 'P' }).waitFor({ timeout: 60_000 });
    await tab.locator('[data-act="ask"]', { hasText: work }).waitFor();
    await tab.click('[data-act="ask-yes"]');
    await tab.locator('.toast', { hasText: 'Готово: новое из папки проекта' }).waitFor();
    // The page has read the state again (one bridge task at a time).
    await tab.locator('[data-act="ask"]').waitFor({ state: 'detached' });
    const state = await tab.evaluate(() => window.cv.invoke('footage_inbox_state', {}));
    assert.deepEqual({ project: state.project, guess: state.guess, asked: state.asked, order: state.order, clip_to: state.clip_to },
      { project: 'P', guess: work, asked: true, order: work, clip_to: join(work, 'Вставки') });

    const x = card(tab, 'x.mp4').first();
    await x.locator('[data-act="copy"]').click();
    await tab.locator('.toast', { hasText: 'Скопировано в папку проекта — в «Вставки»' }).waitFor();
    await waitFor(() => existsSync(join(work, 'Вставки', 'x.mp4')), 'the first copy');
    await x.locator('[data-act="copy"]:not([disabled])').click();
    await waitFor(() => existsSync(join(work, 'Вставки', 'x 2.mp4')), 'the second copy');
    assert.equal(readFileSync(join(work, 'Вставки', 'x.mp4'), 'utf8'), 'the clip to copy');
    assert.equal(readFileSync(join(work, 'Вставки', 'x 2.mp4'), 'utf8'), 'the clip to copy');
    // The copies are in the order folder: listed as the project's.
    await card(tab, 'x 2.mp4').waitFor({ timeout: 30_000 });
    assert.equal(await card(tab, 'x 2.mp4').getAttribute('data-kind'), 'order');
  } finally {
    stop();
  }
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'footage_inbox.png') });

  // The stock view asks the web service.
  if (process.env.CV_FAKE_SERVICE) {
    // Through the web service's relay: the test never reaches the real file host.
    await tab.evaluate(() => window.cv.invoke('footage_set_stock_route', { route: 'corvanta' }));
    await tab.click('.ft-view-tab[data-view="stock"]');
    const hit = tab.locator('.fi-stock-card[data-clip="px101"]', { hasText: 'Закат над морем' });
    await hit.waitFor({ timeout: 30_000 });
    // Its preview: fetched into the preview cache and shown in the viewer.
    await hit.locator('[data-act="stock-prep"]').click();
    const viewer = tab.locator('.ftv');
    await viewer.waitFor({ timeout: 60_000 });
    assert.equal(await viewer.locator('.ftv-name').textContent(), 'Закат над морем');
    await tab.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    // Downloaded into the library's stock folder.
    await tab.locator('.fi-stock-card[data-clip="px101"] [data-act="stock-dl"]').click();
    await tab.locator('.toast', { hasText: 'Скачано: Закат над морем' }).waitFor({ timeout: 60_000 });
    const clip = join(home, 'Documents', 'Corvanta_Exports', 'Footage', 'Со стоков', 'Закат над морем.mp4');
    assert.equal(readFileSync(clip).length, 4096);
    await tab.screenshot({ path: join(root, 'build', 'e2e', 'footage_stock.png') });
    // The stock folder became a library source: the library screen's test
    // counts its own tiles.
    const gone = await tab.evaluate((path) => window.cv.invoke('footage_remove_source', { path }), dirname(clip));
    assert.ok(gone.sources.every((s) => s !== dirname(clip)), JSON.stringify(gone));
    rmSync(clip, { force: true });
  }

  // Later screens share this HOME: take the fake videos away and wait until
  // the inbox has let go of them, so no late event reshapes their pages.
  for (const name of ['e2e_new.mp4', 'x.mp4']) rmSync(join(downloads, name), { force: true });
  rmSync(join(scratch, 'D'), { recursive: true, force: true });
  await waitFor(async () => {
    await tab.evaluate(() => window.cv.invoke('footage_inbox_state', { pass: true }));
    const items = await tab.evaluate(() => window.cv.invoke('footage_items', {}));
    return items.every((i) => i.source !== 'inbox');
  }, 'the inbox to empty');
  await tab.close();
});

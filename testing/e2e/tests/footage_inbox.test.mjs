// The inbox and stock views of the Footage screen against the real
// program: a new video in
// Downloads shows up as a download, hiding it takes it off the list (and
// into footage.json), and with a DaVinci stand-in holding project P (its
// media in D/Work/Clip/{A,B}) the page offers the guessed folder and two
// copies land as x.mp4 and "x 2.mp4" in its "Вставки". The stock view
// searches through the fake web service; a stock clip dragged out of the
// viewer is downloaded first and only that file is handed to the drag.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, appData } from '../lib/harness.mjs';
import { cyrillicLeft, emitSeen, guestStart, hasCommand, toast, waitFor, waitForText } from '../lib/frontend_program.mjs';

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
  // Resolve counts as running while its install's program runs.
  const exe = join(scratch, 'opt', 'bin', 'resolve');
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
  // The program takes DaVinci only from its install folder; each start below reads this.
  process.env.CV_RESOLVE_INSTALL_DIR = join(scratch, 'opt');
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
  await fresh.waitFor({ timeout: 120_000 });
  assert.equal(await fresh.getAttribute('data-kind'), 'dl');
  assert.match(await fresh.locator('.fi-meta').textContent(), /Загрузки/);
  await waitForText(tab.locator('.fi-project'), 'DaVinci не подключён', 'the project line');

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

    // The downloaded one by its id: once copied, a card of the same name
    // (the copy in the order folder) joins the list.
    const xid = await card(tab, 'x.mp4').first().getAttribute('data-id');
    const x = tab.locator(`.fi-card[data-id="${xid}"]`);
    await x.locator('[data-act="copy"]').click();
    await tab.locator('.toast', { hasText: 'Скопировано в папку проекта — в «Вставки»' }).waitFor();
    await waitFor(() => existsSync(join(work, 'Вставки', 'x.mp4')), 'the first copy');
    // The list settles with the copy in it before the second click, so the
    // click lands on the card it was aimed at.
    await tab.locator('.fi-card[data-kind="order"]', { has: tab.locator('.fi-name:text-is("x.mp4")') }).waitFor({ timeout: 120_000 });
    await x.locator('[data-act="copy"]:not([disabled])').click();
    await waitFor(() => existsSync(join(work, 'Вставки', 'x 2.mp4')), 'the second copy');
    assert.equal(readFileSync(join(work, 'Вставки', 'x.mp4'), 'utf8'), 'the clip to copy');
    assert.equal(readFileSync(join(work, 'Вставки', 'x 2.mp4'), 'utf8'), 'the clip to copy');
    // The copies are in the order folder: listed as the project's.
    await card(tab, 'x 2.mp4').waitFor({ timeout: 120_000 });
    assert.equal(await card(tab, 'x 2.mp4').getAttribute('data-kind'), 'order');

    // In English the line of copied pictures is English; only the folder is as it is.
    await tab.evaluate(() => localStorage.setItem('app_lang', 'en'));
    await tab.reload();
    await tab.waitForFunction(() => typeof window.cv?.invoke === 'function' && !document.body.classList.contains('booting'));
    await tab.click('.rail-btn[data-section="footage"]');
    await tab.click('.ft-view-tab[data-view="inbox"]');
    await waitFor(async () => (await tab.locator('.fi-clip-to').count()) > 0
      && (await tab.locator('.fi-clip-to').innerText()) === `Copied pictures → ${join(work, 'Вставки')}`, 'the English line', 600);
    assert.deepEqual(await cyrillicLeft(tab, '.fi-clip-to'), []);
    // Back in Russian for the rest of the test, which reads Russian words.
    await tab.evaluate(() => localStorage.setItem('app_lang', 'ru'));
    await tab.reload();
    await tab.waitForFunction(() => typeof window.cv?.invoke === 'function' && !document.body.classList.contains('booting'));
    await tab.click('.rail-btn[data-section="footage"]');
    await tab.click('.ft-view-tab[data-view="inbox"]');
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
    await hit.waitFor({ timeout: 120_000 });
    // Its preview: fetched into the preview cache and shown in the viewer.
    await hit.locator('[data-act="stock-prep"]').click();
    const viewer = tab.locator('.ftv');
    await viewer.waitFor({ timeout: 60_000 });
    await waitForText(viewer.locator('.ftv-name'), 'Закат над морем', 'the viewer\'s title');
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

// Runs in the page before its scripts: every command the page sends (over
// the socket or HTTP) is noted in window.__sent.
function noteCommands() {
  window.__sent = [];
  const note = (text) => {
    try {
      const m = JSON.parse(text);
      if (m && typeof m.cmd === 'string') window.__sent.push({ cmd: m.cmd, args: m.args });
    } catch { /* not a command */ }
  };
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string') note(data);
    return send.call(this, data);
  };
  const fetch0 = window.fetch;
  window.fetch = (url, opts) => {
    if (String(url).includes('/__ipc/invoke') && typeof opts?.body === 'string') note(opts.body);
    return fetch0(url, opts);
  };
}

test('a stock clip dragged out of the viewer is downloaded first', async (t) => {
  if (!process.env.CV_FAKE_SERVICE) return;
  const { tab } = await guestStart(browser.context, { before: noteCommands });
  if (!(await hasCommand(tab, 'footage_stock_dl', { id: 'bad id', url: '', name: '', size: 0 }))) return;
  const sent = (cmd) => tab.evaluate((c) => window.__sent.filter((m) => m.cmd === c).map((m) => m.args), cmd);
  const stockDir = join(home, 'Documents', 'Corvanta_Exports', 'Footage', 'Со стоков');
  // The slow stock files stop after their first slice until let go, so
  // what must not happen before a download ends is seen while it surely runs.
  const hold = (held) => fetch(`${process.env.CV_FAKE_SERVICE}/__fake/stock_hold`, { method: 'POST', body: JSON.stringify({ held }) });
  // Should a check fail, the stock folder still goes, so the later screens
  // of this HOME see only their own clips.
  t.after(async () => {
    await hold(false);
    if (tab.isClosed()) return;
    await tab.evaluate((path) => window.cv.invoke('footage_remove_source', { path }), stockDir).catch(() => {});
    rmSync(stockDir, { recursive: true, force: true });
    await tab.close();
  });
  await tab.evaluate(() => window.cv.invoke('footage_set_stock_route', { route: 'corvanta' }));
  await tab.click('.rail-btn[data-section="footage"]');
  await tab.click('.ft-view-tab[data-view="stock"]');
  await tab.locator('.fi-stock-card').first().waitFor({ timeout: 120_000 });
  await tab.fill('.fi-stock-q', 'drag');
  await tab.click('.fi-stock-form button[type="submit"]');
  const hit = (clip) => tab.locator(`.fi-stock-card[data-clip="${clip}"]`);
  await hit('px105').waitFor({ timeout: 120_000 });
  const viewer = tab.locator('.ftv');
  const dragBtn = viewer.locator('.ftv-drag');
  const openClip = async (clip) => {
    if (await viewer.count()) {
      await tab.keyboard.press('Escape');
      await viewer.waitFor({ state: 'detached' });
    }
    await hit(clip).locator('[data-act="stock-prep"]').click();
    await viewer.waitFor({ timeout: 60_000 });
  };
  const press = async () => {
    const box = await dragBtn.boundingBox();
    await tab.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await tab.mouse.down();
  };

  // The title is the viewer's name, also once the item comes again under
  // its cache name.
  await openClip('px103');
  await waitForText(viewer.locator('.ftv-name'), 'Прибой', 'the viewer\'s title');
  const answer = await tab.evaluate(() => window.cv.invoke('footage_stock_search', { q: 'drag', page: 1, order: 'popular' }));
  const url = (id) => answer.items.find((i) => i.id === id).dl.url;
  const cached = await tab.evaluate((u) => window.cv.invoke('footage_stock_prep', { id: 'px103', url: u }), url('103'));
  assert.equal(cached.name, 'px103');
  await emitSeen(tab, 'footage-items', { items: [cached] });
  assert.equal(await viewer.locator('.ftv-name').textContent(), 'Прибой');

  // Held until the download is done: its progress on the button, then the
  // downloaded file (not the cached preview clip) is prepared and confirmed.
  await hold(true);
  await press();
  await toast(tab, 'Скачиваю с Pixabay · 256 КБ. Держите — как скачается, клип пойдёт в DaVinci');
  await dragBtn.filter({ hasText: /Скачиваю · [1-9]\d?%/ }).waitFor({ timeout: 120_000 });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'footage_stock_drag.png') });
  assert.deepEqual(await sent('prepare_drag_sequence'), [], 'nothing is dragged before the file is there');
  await hold(false);
  const full = join(stockDir, 'Прибой.mp4');
  await waitFor(async () => (await sent('confirm_drag')).length === 1, 'the drag to be confirmed');
  assert.deepEqual((await sent('prepare_drag_sequence')).map((a) => a.path), [full]);
  assert.equal(readFileSync(full).length, 262144);
  assert.notEqual(cached.path, full);
  await dragBtn.filter({ hasText: 'Тянуть в DaVinci' }).waitFor();
  await tab.mouse.up();
  // The drop counts as a use of the clip in the page data.
  await waitFor(async () => {
    await tab.evaluate(() => window.cv.invoke('__e2e_emit', { event: 'cv-drag-done', payload: { dropped: true } }));
    await tab.waitForTimeout(200);
    return (await sent('footage_data_set')).some((a) => a.data?.used?.px103?.[0] === 1);
  }, 'the drag to be counted', 100);

  // Let go before it is done: nothing dragged; the next press drags the
  // downloaded file without downloading again.
  await openClip('px104');
  await hold(true);
  await press();
  await tab.mouse.up();
  await hold(false);
  await toast(tab, 'Скачано — теперь тяните в DaVinci');
  const night = join(stockDir, 'Прибой ночью.mp4');
  assert.equal(readFileSync(night).length, 262144);
  assert.equal((await sent('prepare_drag_sequence')).length, 1);
  await press();
  await waitFor(async () => (await sent('prepare_drag_sequence')).length === 2, 'the second drag to be prepared');
  assert.equal((await sent('prepare_drag_sequence'))[1].path, night);
  await tab.mouse.up();
  await waitFor(async () => (await sent('cancel_drag')).length > 0, 'the unmoved press to be cancelled');
  assert.equal((await sent('footage_stock_dl')).filter((a) => a.id === 'px104').length, 1);

  // A failed download shows its reason and drags nothing.
  await openClip('px105');
  await press();
  await toast(tab, 'Не скачалось — проверьте интернет · Сток не отдал файл (404)');
  await tab.mouse.up();
  assert.equal((await sent('prepare_drag_sequence')).length, 2);
  assert.equal((await sent('confirm_drag')).length, 1);
  assert.ok(!existsSync(join(stockDir, 'Пропавший клип.mp4')));
  await dragBtn.filter({ hasText: 'Тянуть в DaVinci' }).waitFor();

  await tab.keyboard.press('Escape');
  const gone = await tab.evaluate((path) => window.cv.invoke('footage_remove_source', { path }), stockDir);
  assert.ok(gone.sources.every((s) => s !== stockDir), JSON.stringify(gone));
  rmSync(stockDir, { recursive: true, force: true });
  await tab.close();
});

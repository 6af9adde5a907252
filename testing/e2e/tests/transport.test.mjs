// The one road between the pages and the back end, driven from a real
// browser against the running program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { info, appData, scratch, dist, launchBrowser, openPage, invokeIn, rawRequest, until } from '../lib/harness.mjs';

let browser;
let main;
let quick;

before(async () => {
  browser = await launchBrowser();
  main = await openPage(browser.context, 'index.html');
  quick = await openPage(browser.context, 'quick.html');
});

after(async () => {
  await browser?.close();
});

test('a settings command round-trips and lands in config.json', async () => {
  const set = await invokeIn(main, 'set_ui_flag', { key: 'e2e_flag', value: true });
  assert.deepEqual(set, { ok: true, value: null });
  const config = JSON.parse(readFileSync(join(appData, 'config.json'), 'utf8'));
  assert.equal(config.ui_flags.e2e_flag, true);
  assert.deepEqual(await invokeIn(quick, 'get_ui_flag', { key: 'e2e_flag' }), { ok: true, value: true });
});

test('unknown commands and bad arguments reject with the dispatcher texts', async () => {
  const cases = [
    ['no_such_command', {}, 'command no_such_command not found'],
    ['Dev_build', {}, 'command Dev_build not found'],
    ['dev_eval_result', {}, 'invalid args `value` for command `dev_eval_result`: command dev_eval_result missing required key value'],
    ['dev_eval_result', { value: 42 }, 'invalid args `value` for command `dev_eval_result`: invalid type: integer `42`, expected a string'],
    ['set_delay', { value: 'x' }, 'invalid args `value` for command `set_delay`: invalid type: string "x", expected f32'],
    ['set_ui_flag', { key: 'k' }, 'invalid args `value` for command `set_ui_flag`: command set_ui_flag missing required key value'],
  ];
  for (const [cmd, args, error] of cases) {
    assert.deepEqual(await invokeIn(main, cmd, args), { ok: false, error }, cmd);
  }
  assert.deepEqual(await invokeIn(main, 'dev_build'), { ok: true, value: false });
  assert.deepEqual(await invokeIn(quick, 'install_effects_to_resolve'), { ok: true, value: 0 });
});

// Starts recording `name` in a page; answers a function that reads what came.
async function record(tab, name) {
  await tab.evaluate((n) => {
    window.__got ??= {};
    window.__got[n] = [];
    window.cv.listen(n, (e) => window.__got[n].push(e.payload));
  }, name);
  return () => tab.evaluate((n) => window.__got[n], name);
}

test('quick-open reaches only the quick page', async () => {
  const inQuick = await record(quick, 'quick-open');
  const inMain = await record(main, 'quick-open');
  // The streams connect in the background: emit until the quick page hears it.
  const heard = await until(
    () => invokeIn(main, '__e2e_emit', { event: 'quick-open' }),
    async () => (await inQuick()).length > 0,
  );
  assert.ok(heard, 'the quick page never got quick-open');
  // A later event to every window proves main's stream is up and got nothing before it.
  const mainAll = await record(main, 'e2e-all');
  await until(() => invokeIn(main, '__e2e_emit', { event: 'e2e-all', payload: 1 }), async () => (await mainAll()).length > 0);
  assert.deepEqual(await inMain(), []);
});

test('a page event reaches the other page and not the sender', async () => {
  const inQuick = await record(quick, 'quick-query');
  const inMain = await record(main, 'quick-query');
  const heard = await until(
    () => quick.evaluate(() => window.cv.emit('quick-query', { id: 1, q: 'rain' })),
    async () => (await inMain()).length > 0,
  );
  assert.ok(heard, 'the main page never got quick-query');
  assert.deepEqual((await inMain())[0], { id: 1, q: 'rain' });
  // Main answering proves quick's own stream is live: quick hears main's event.
  const results = await record(quick, 'quick-results');
  await until(() => main.evaluate(() => window.cv.emit('quick-results', { id: 1 })), async () => (await results()).length > 0);
  assert.deepEqual(await inQuick(), []);
});

test('the asset protocol serves scoped files in any letter case and nothing else', async () => {
  const wav = join(scratch, 'Kick Drum.WAV');
  const txt = join(scratch, 'notes.txt');
  writeFileSync(wav, Buffer.from('RIFF----WAVEfmt '));
  writeFileSync(txt, 'private');
  const fetched = await main.evaluate(async ([w, t]) => {
    const get = async (p, headers = {}) => {
      const r = await fetch(window.cv.convertFileSrc(p), { headers });
      return { status: r.status, body: await r.text(), type: r.headers.get('content-type') };
    };
    return { wav: await get(w), range: await get(w, { Range: 'bytes=8-11' }), txt: await get(t) };
  }, [wav, txt]);
  assert.deepEqual(fetched.wav, { status: 200, body: 'RIFF----WAVEfmt ', type: 'audio/wav' });
  assert.equal(fetched.range.status, 206);
  assert.equal(fetched.range.body, 'WAVE');
  assert.equal(fetched.txt.status, 403);
});

test('both names of the logo answer the same bytes', async () => {
  const assets = existsSync(join(dist, 'assets')) ? readdirSync(join(dist, 'assets')) : [];
  const hashed = assets.find((f) => /^logo-[A-Za-z0-9_-]+\.png$/.test(f));
  assert.ok(hashed && assets.includes('logo.png'), 'the built front end carries the logo under both names');
  const [a, b] = await main.evaluate(async (names) => {
    const bytes = async (n) => Array.from(new Uint8Array(await (await fetch(n)).arrayBuffer()));
    return [await bytes(names[0]), await bytes(names[1])];
  }, ['/assets/logo.png', `/assets/${hashed}`]);
  assert.ok(a.length > 0);
  assert.deepEqual(a, b);
});

test('requests without the secret or from foreign origins are refused and run nothing', async () => {
  const port = info.port;
  const body = JSON.stringify({ cmd: 'audio_find_stop', args: {}, window: 'main' });
  const json = { 'Content-Type': 'application/json' };
  const cases = [
    ['no secret', { ...json }, 401],
    ['wrong secret', { ...json, 'X-CV-Secret': 'x'.repeat(64) }, 401],
    ['foreign host', { ...json, 'X-CV-Secret': info.secret, Host: `evil.example:${port}` }, 403],
    ['foreign origin', { ...json, 'X-CV-Secret': info.secret, Origin: 'http://evil.example' }, 403],
  ];
  for (const [what, headers, status] of cases) {
    assert.equal((await rawRequest('POST', '/__ipc/invoke', headers, body)).status, status, what);
    assert.equal((await rawRequest('GET', '/index.html', headers)).status, status, what);
  }
  const ok = await rawRequest('POST', '/__ipc/invoke', { ...json, 'X-CV-Secret': info.secret }, body);
  assert.equal(ok.status, 200);
  assert.deepEqual(JSON.parse(ok.body), { ok: true, value: null });

  // A page of another origin in the same browser cannot call a command either.
  const foreign = await browser.context.newPage();
  await foreign.goto('about:blank');
  const status = await foreign.evaluate(async (url) => {
    try {
      const r = await fetch(url, { method: 'POST', body: '{"cmd":"dev_build"}', headers: { 'Content-Type': 'application/json' } });
      return r.status;
    } catch {
      return 'blocked';
    }
  }, `http://127.0.0.1:${port}/__ipc/invoke`);
  assert.ok(status === 'blocked' || status === 401 || status === 403, `foreign page got ${status}`);
  await foreign.close();
});

test('once its socket is open a page calls and emits without a request per call', async () => {
  const result = await main.evaluate(async () => {
    performance.setResourceTimingBufferSize(100000);
    performance.clearResourceTimings();
    const requests = () =>
      performance.getEntriesByType('resource').filter((e) => /\/__ipc\/(invoke|emit)$/.test(e.name)).length;
    // The socket opens in the background after the first call.
    let open = false;
    for (let i = 0; i < 300 && !open; i++) {
      const before = requests();
      await window.cv.invoke('dev_build');
      open = requests() === before;
      if (!open) await new Promise((r) => setTimeout(r, 100));
    }
    const before = requests();
    for (let i = 0; i < 20; i++) await window.cv.invoke('dev_eval_result', { value: 'x' });
    await window.cv.emit('e2e-socket', { n: 1 });
    return { open, extra: requests() - before };
  });
  assert.deepEqual(result, { open: true, extra: 0 });
});

test('a page of another origin cannot open the socket', async () => {
  const res = await rawRequest('GET', '/__ipc/socket', { 'X-CV-Secret': info.secret });
  assert.equal(res.status, 200);
  const { port } = JSON.parse(res.body);
  assert.ok(port > 0);
  // Refused without the secret too, from outside any browser.
  const raw = await rawRequest('GET', '/__ipc/ws', {
    Host: `127.0.0.1:${port}`, Connection: 'Upgrade', Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
  }, '', port);
  assert.equal(raw.status, 401);
  const foreign = await browser.context.newPage();
  await foreign.goto('about:blank');
  const outcome = await foreign.evaluate(
    (url) =>
      new Promise((resolve) => {
        const ws = new WebSocket(url);
        ws.onopen = () => resolve('open');
        ws.onerror = () => resolve('refused');
      }),
    `ws://127.0.0.1:${port}/__ipc/ws`,
  );
  assert.equal(outcome, 'refused');
  await foreign.close();
});

test("window calls of the page module reach the program's windows", async () => {
  const seen = await quick.evaluate(async () => {
    const w = window.cv.windowByLabel('quick');
    await w.show();
    const shown = await w.isVisible();
    await w.hide();
    return { shown, hidden: await w.isVisible(), self: await window.cv.currentWindow().isVisible() };
  });
  assert.deepEqual(seen, { shown: true, hidden: false, self: false });
  const cases = [
    [{ op: 'show', label: 'nowhere' }, 'window nowhere not found'],
    [{ op: 'close_forever', label: 'main' }, 'window call close_forever is not available'],
    [{ label: 'main' }, 'invalid args `op` for command `__window`: command __window missing required key op'],
  ];
  for (const [args, error] of cases) assert.deepEqual(await invokeIn(main, '__window', args), { ok: false, error });
});

// Command round trip from a page: invoke of a trivial synchronous command to
// the resolved promise, measured inside headless Chromium against the running
// program, beside a bare WebSocket echo (bench/ws_echo.cpp) measured in the
// same browser in alternating batches. Goal: the page module's invoke (the
// pages' socket) within 1.5x of the echo. Also times a bare POST to
// /__ipc/invoke (the road of tools and the pages' fallback) and a page event
// there and back. Run by bench/run.sh (through testing/e2e/run.sh --bench).
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage } from '../testing/e2e/lib/harness.mjs';
import { rounds as benchRounds } from './rounds.mjs';

const rounds = benchRounds(2000);
const batches = 10;
const echoProgram = fileURLToPath(new URL('../build/bench/ws_echo', import.meta.url));

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const bench = (name, value, floor, goal, what) =>
  console.log(
    floor
      ? `BENCH ${name} ${value.toFixed(4)} ms ${floor.toFixed(4)} ${(value / floor).toFixed(2)} ${goal} ${what}`
      : `BENCH ${name} ${value.toFixed(4)} ms - - - ${what}`,
  );

// The echo server prints its port, and ends when its input closes.
const echo = spawn(echoProgram, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const echoPort = await new Promise((resolve, reject) => {
  echo.on('error', reject);
  echo.stdout.on('data', (d) => {
    const m = /port (\d+)/.exec(String(d));
    if (m) resolve(Number(m[1]));
  });
});

// The mean time of n awaited calls inside a page, set up as
// window.__benchCall (the page clock is coarse: one call is below its step).
async function timed(tab, n) {
  return tab.evaluate(async (count) => {
    const t0 = performance.now();
    for (let i = 0; i < count; i++) await window.__benchCall();
    return (performance.now() - t0) / count;
  }, n);
}

const browser = await launchBrowser();
try {
  const page = await openPage(browser.context, 'index.html');
  // The same message shape as the page module's calls, answered by the echo.
  const blank = await browser.context.newPage();
  await blank.goto(`http://127.0.0.1:${echoPort}/`);
  await blank.evaluate(async (port) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });
    let waiting = null;
    ws.onmessage = (e) => waiting?.(JSON.parse(e.data));
    let id = 0;
    window.__benchCall = () =>
      new Promise((resolve) => {
        waiting = resolve;
        ws.send(JSON.stringify({ id: ++id, cmd: 'dev_build', args: {}, window: 'main' }));
      });
  }, echoPort);
  await page.evaluate(() => {
    window.__benchCall = () => window.cv.invoke('dev_build');
  });

  const invoke = [];
  const bare = [];
  for (const tab of [page, blank]) await timed(tab, 200); // warm both roads
  for (let b = 0; b < batches; b++) {
    invoke.push(await timed(page, rounds / batches));
    bare.push(await timed(blank, rounds / batches));
  }
  bench('ipc_invoke_socket', median(invoke), median(bare), '<=1.5', 'bare WebSocket echo, same browser');

  const post = await page.evaluate(async (n) => {
    const body = JSON.stringify({ cmd: 'dev_build', args: {}, window: 'main' });
    const call = () => fetch('/__ipc/invoke', { method: 'POST', body }).then((r) => r.json());
    for (let i = 0; i < 100; i++) await call();
    const out = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await call();
      out.push(performance.now() - t0);
    }
    return out;
  }, Math.min(rounds / 2, 300));
  bench('ipc_invoke_post', median(post), 0, '-', 'bare HTTP POST to /__ipc/invoke');

  // A page event there and back: main emits, quick hears it and answers.
  const quick = await openPage(browser.context, 'quick.html');
  await quick.evaluate(() => window.cv.listen('bench-ping', (e) => window.cv.emit('bench-pong', e.payload)));
  const events = await page.evaluate(async (n) => {
    let waiting = null;
    window.cv.listen('bench-pong', (e) => waiting?.(e.payload));
    const ping = (i) =>
      new Promise((resolve) => {
        waiting = (p) => p === i && resolve();
        window.cv.emit('bench-ping', i);
      });
    // The streams connect in the background: the first answer may take a while.
    for (let i = 0; i < 50; i++) await ping(i);
    const out = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await ping(1000 + i);
      out.push(performance.now() - t0);
    }
    return out;
  }, Math.min(rounds, 500));
  bench('ipc_event_there_and_back', median(events), 0, '-', 'page event main -> quick -> main');
} finally {
  await browser.close();
  echo.stdin.end();
}

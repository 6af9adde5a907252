// Command round trip from a page: invoke of a trivial synchronous command to
// the resolved promise, measured inside headless Chromium against the running
// program. Run through testing/e2e/run.sh --bench. Besides the page module's
// own road (the pages' socket once open) it measures a bare POST to
// /__ipc/invoke, the road of tools and the pages' fallback.
import { launchBrowser, openPage } from '../testing/e2e/lib/harness.mjs';

const rounds = Number(process.env.CV_BENCH_ROUNDS || 2000);
const browser = await launchBrowser();
try {
  const page = await openPage(browser.context, 'index.html');
  const result = await page.evaluate(async (n) => {
    const measure = async (call) => {
      for (let i = 0; i < 100; i++) await call(); // warm the connection
      const out = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        await call();
        out.push(performance.now() - t0);
      }
      return out.sort((a, b) => a - b);
    };
    const body = JSON.stringify({ cmd: 'dev_build', args: {}, window: 'main' });
    return {
      invoke: await measure(() => window.cv.invoke('dev_build')),
      post: await measure(() => fetch('/__ipc/invoke', { method: 'POST', body }).then((r) => r.json())),
    };
  }, rounds);
  // A page event there and back: main emits, quick hears it and answers.
  const quick = await openPage(browser.context, 'quick.html');
  await quick.evaluate(() => window.cv.listen('bench-ping', (e) => window.cv.emit('bench-pong', e.payload)));
  result.events = await page.evaluate(async (n) => {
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
    return out.sort((a, b) => a - b);
  }, Math.min(rounds, 500));
  const pick = (times, q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(3);
  for (const [name, times] of [
    ['page invoke', result.invoke],
    ['bare HTTP POST', result.post],
    ['page event there and back', result.events],
  ]) {
    console.log(`${name} over ${times.length} rounds: p50 ${pick(times, 0.5)} ms, p99 ${pick(times, 0.99)} ms`);
  }
} finally {
  await browser.close();
}

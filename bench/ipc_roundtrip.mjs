// Command round trip from a page: invoke of a trivial synchronous command to
// the resolved promise, measured inside headless Chromium against the running
// program. Run through testing/e2e/run.sh --bench.
import { launchBrowser, openPage } from '../testing/e2e/lib/harness.mjs';

const rounds = Number(process.env.CV_BENCH_ROUNDS || 2000);
const browser = await launchBrowser();
try {
  const page = await openPage(browser.context, 'index.html');
  const times = await page.evaluate(async (n) => {
    for (let i = 0; i < 100; i++) await window.cv.invoke('dev_build');  // warm the connection
    const out = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await window.cv.invoke('dev_build');
      out.push(performance.now() - t0);
    }
    return out;
  }, rounds);
  times.sort((a, b) => a - b);
  const pick = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  console.log(`ipc round trip over ${rounds} calls: p50 ${pick(0.5).toFixed(3)} ms, p99 ${pick(0.99).toFixed(3)} ms`);
} finally {
  await browser.close();
}

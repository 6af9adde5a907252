// Serving the packed main bundle: to a browser (which accepts brotli) the
// stored bytes go out as they are; to a client without brotli the bundle is
// decompressed once and then served from memory. Prints the times of both
// roads against the running program as BENCH lines (bench/run.sh).
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { info, dist, launchBrowser, openPage, rawRequest } from '../testing/e2e/lib/harness.mjs';
import { rounds as benchRounds } from './rounds.mjs';

const rounds = benchRounds(200);
const bundle = readdirSync(join(dist, 'assets')).find((f) => /^main-[A-Za-z0-9_-]+\.js$/.test(f));
if (!bundle) throw new Error(`no main bundle in ${dist}/assets`);
const key = `/assets/${bundle}`;
const pick = (times, q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(3);

// Without brotli: the first answer decompresses, the rest come from memory.
const plain = [];
for (let i = 0; i <= rounds; i++) {
  const t0 = performance.now();
  const res = await rawRequest('GET', key, { 'X-CV-Secret': info.secret, 'Accept-Encoding': 'identity' });
  plain.push(performance.now() - t0);
  if (res.status !== 200 || res.headers['content-encoding']) throw new Error(`unexpected answer ${res.status}`);
}
const first = plain.shift();
plain.sort((a, b) => a - b);
console.log(`BENCH bundle_plain_first ${first.toFixed(3)} ms - - - first answer without brotli (decompresses)`);
console.log(`BENCH bundle_plain ${pick(plain, 0.5)} ms - - - p50 without brotli, from memory`);

const browser = await launchBrowser();
try {
  const page = await openPage(browser.context, 'index.html');
  const times = await page.evaluate(
    async ([k, n]) => {
      const out = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        await (await fetch(k, { cache: 'no-store' })).arrayBuffer();
        out.push(performance.now() - t0);
      }
      return out.sort((a, b) => a - b);
    },
    [key, rounds],
  );
  console.log(`BENCH bundle_to_browser ${pick(times, 0.5)} ms - - - p50 to Chromium, brotli as stored`);
} finally {
  await browser.close();
}

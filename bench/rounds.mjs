// Rounds of a browser benchmark's measurement, as bench/bench.h counts them:
// CV_BENCH_ROUNDS, else `fallback`; a quick run (CV_BENCH_QUICK) a fifth of
// them, at least 2.
export function rounds(fallback) {
  const set = Number(process.env.CV_BENCH_ROUNDS || 0);
  if (set > 0) return set;
  if (process.env.CV_BENCH_QUICK) return Math.min(fallback, Math.max(2, Math.floor(fallback / 5)));
  return fallback;
}

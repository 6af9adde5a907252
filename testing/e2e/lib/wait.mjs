// Waiting for what the page shows. The page updates after a reply or an
// event, so a value read once right after an action may still be the old
// one: each wait polls until the value is the one wanted. Bounded by tries,
// not by a clock, so a slow machine only makes it wait longer.
import { AssertionError } from 'node:assert';
import { inspect, isDeepStrictEqual } from 'node:util';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it answers something truthy and answers that.
export async function waitFor(probe, what, tries = 1200) {
  for (let i = 0; i < tries; i++) {
    const v = await probe();
    if (v) return v;
    await pause(100);
  }
  throw new Error(`gave up waiting for ${what}`);
}

function matches(value, wanted) {
  if (wanted instanceof RegExp) return typeof value === 'string' && wanted.test(value);
  if (typeof wanted === 'function') return !!wanted(value);
  return isDeepStrictEqual(value, wanted);
}

// Polls `probe` until its answer is `wanted`: a value (compared deeply), a
// RegExp a text must match, or a predicate. Answers the value; on giving up
// the error names what was awaited, the wanted value and the last one seen.
export async function waitForValue(probe, wanted, what, tries = 1200) {
  let last;
  for (let i = 0; i < tries; i++) {
    last = await probe();
    if (matches(last, wanted)) return last;
    await pause(100);
  }
  throw new AssertionError({
    message: `gave up waiting for ${what}: wanted ${inspect(wanted)}, last seen ${inspect(last)}`,
    actual: last,
    expected: wanted,
    operator: 'waitForValue',
  });
}

// The text of the one element `locator` finds, once it is `wanted`. Until
// exactly one is there, the texts of all it finds are what was seen.
export function waitForText(locator, wanted, what = `the text of ${locator}`) {
  return waitForValue(async () => {
    const texts = await locator.allTextContents();
    return texts.length === 1 ? texts[0] : texts;
  }, wanted, what);
}

// How many elements `locator` finds, once that is `wanted`.
export function waitForCount(locator, wanted, what = `the number of ${locator}`) {
  return waitForValue(() => locator.count(), wanted, what);
}

// Until every animation and transition on the page has run its course
// (endless ones, such as spinners, left out): a screenshot of the still
// picture.
export function animationsDone(tab) {
  return tab.waitForFunction(() => document.getAnimations().every((a) =>
    a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity));
}

// The sound library's screens against the real program with a generated
// library: the list, search by stem, the layout swap, filters, favourites
// saved in the section's record, playback through the asset protocol, and
// the quick window finding the same sound through window main.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, invokeIn, appData } from '../lib/harness.mjs';
import { animationsDone, guestStart, waitFor, waitForText } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e');
const missing = !existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed';

// name -> [subfolder, tone frequency, seconds]
const LIBRARY = {
  'Door Knock': ['Foley', 440, 1.2],
  'Удары по двери': ['Foley', 330, 0.8],
  'Thunder rumble': ['Weather', 80, 3],
  'Rain loop': ['Weather', 1200, 2.5],
  'Whoosh fast': ['Transitions', 900, 0.6],
  'Glass break': ['Foley', 2000, 0.4],
};

function makeLibrary(dir) {
  for (const [name, [sub, freq, secs]] of Object.entries(LIBRARY)) {
    mkdirSync(join(dir, sub), { recursive: true });
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${freq}:duration=${secs}`,
      '-af', 'volume=0.5', '-ar', '48000', join(dir, sub, `${name}.wav`)]);
  }
}

let browser;
before(async () => { if (!missing) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const names = (tab) => tab.locator('#screen-sfx .snd-row .snd-name b').allTextContents();

test('the sound section lists, searches, filters, plays, and the quick window finds the same sound', { skip: missing }, async () => {
  const lib = join(process.env.CV_E2E_SCRATCH, 'sound-lib');
  makeLibrary(lib);
  // Collections and favourites an earlier screen left would turn this favourite off.
  rmSync(join(appData, 'sfx_data_v2.json'), { force: true });
  const { tab } = await guestStart(browser.context);
  assert.equal((await invokeIn(tab, 'add_sfx_path', { path: lib, section: 'sfx' })).ok, true);
  // Only the generated sounds: the cloud library of earlier tests stays out.
  await invokeIn(tab, 'set_sfx_cloud_lib', { enabled: false, section: 'sfx' });
  await tab.click('.rail-btn[data-section="music"]');
  await tab.click('.rail-btn[data-section="sfx"]');
  await waitFor(async () => (await names(tab)).length === 6, 'the six sounds');

  const search = tab.locator('#screen-sfx .snd-search');
  const cases = [
    ['ударами', ['Удары по двери']], // the same stem
    ['door', ['Door Knock']],
    ['вщщк', ['Door Knock']], // "door" typed in the Russian layout
    ['rain без thunder', ['Rain loop']], // the word after "без" is dropped
    ['weather', ['Thunder rumble', 'Rain loop']], // the subfolder
  ];
  for (const [q, want] of cases) {
    await search.fill(q);
    await waitFor(async () => JSON.stringify((await names(tab)).sort()) === JSON.stringify([...want].sort()), `results of "${q}"`);
  }
  await search.fill('');
  await waitFor(async () => (await names(tab)).length === 6, 'the whole list again');

  // A source's subfolder narrows the list.
  await tab.click('#screen-sfx .snd-tab[data-tab="src"]');
  await tab.click('#screen-sfx .snd-side-open');
  await tab.locator('#screen-sfx .snd-side-row', { hasText: 'Transitions' }).locator('.snd-side-name').click();
  await waitFor(async () => JSON.stringify(await names(tab)) === '["Whoosh fast"]', 'the Transitions folder');
  await tab.locator('#screen-sfx .snd-side-all .snd-side-name').click();

  // A favourite goes into the section's record and its collection filters.
  const door = tab.locator('#screen-sfx .snd-row', { hasText: 'Door Knock' });
  await door.locator('.snd-fav').click();
  await waitFor(async () => {
    const meta = (await invokeIn(tab, 'load_sfx_metadata', { section: 'sfx' })).value;
    // Collections an earlier screen brought from the account may stand before it.
    return meta?.folders?.some((f) => f.name === 'Избранное') && meta.folder_associations['Foley/Door Knock.wav']?.includes('Избранное');
  }, 'the favourite saved');
  await tab.click('#screen-sfx .snd-tab[data-tab="lists"]');
  await tab.locator('#screen-sfx .snd-side-row', { hasText: 'Избранное' }).locator('.snd-side-name').click();
  await waitFor(async () => JSON.stringify(await names(tab)) === '["Door Knock"]', 'the favourites');
  await tab.locator('#screen-sfx .snd-side-all .snd-side-name').click();

  // Sort by duration, longest first.
  await tab.selectOption('#screen-sfx .snd-sort', 'dur');
  await tab.selectOption('#screen-sfx .snd-sort', 'dur');
  await waitFor(async () => (await names(tab))[0] === 'Thunder rumble', 'the longest first');

  // A click plays the file through the asset protocol.
  await tab.locator('#screen-sfx .snd-row', { hasText: 'Rain loop' }).click();
  await waitFor(() => tab.locator('.snd-player.is-playing').isVisible(), 'the player');
  await waitForText(tab.locator('.snd-player-title'), 'Rain loop', 'the player\'s title');
  await waitFor(() => tab.evaluate(() => [...document.querySelectorAll('.snd-player-wave')].some((w) => w.shadowRoot || w.querySelector('div'))), 'the waveform');
  mkdirSync(shots, { recursive: true });
  await tab.setViewportSize({ width: 1280, height: 800 });
  await animationsDone(tab);
  await tab.screenshot({ path: join(shots, 'sound_screen.png') });

  // The quick window asks window main and lists what it answers.
  const quick = await browser.context.newPage();
  await quick.setViewportSize({ width: 420, height: 520 });
  const info = JSON.parse((await import('node:fs')).readFileSync(process.env.CV_E2E_INFO, 'utf8'));
  await quick.goto(`http://127.0.0.1:${info.port}/quick.html?s=${info.secret}`);
  // Without a query: the favourite heads the list under its heading.
  await quick.locator('.q-grp', { hasText: 'Избранное' }).waitFor({ timeout: 120_000 });
  await quick.fill('#qIn', 'ударами');
  await waitFor(async () => JSON.stringify(await quick.locator('.q-row .q-name').allTextContents()) === '["Удары по двери"]', 'the quick answer');
  await quick.fill('#qIn', 'nothing here at all');
  await quick.locator('#qEmpty', { hasText: 'Ничего не нашлось' }).waitFor();
  await quick.fill('#qIn', 'rain');
  await quick.locator('.q-row', { hasText: 'Rain loop' }).waitFor();
  // Scopes come from window main too.
  await quick.click('#qScope');
  await quick.locator('.q-sc', { hasText: 'Weather' }).click();
  await quick.fill('#qIn', '');
  await waitFor(async () => JSON.stringify((await quick.locator('.q-row .q-name').allTextContents()).sort()) === '["Rain loop","Thunder rumble"]', 'the Weather scope');
  assert.equal(JSON.parse(await quick.evaluate(() => localStorage.getItem('cv_quick_scope'))).sfx.k, 'dir');
  await animationsDone(quick);
  await quick.screenshot({ path: join(shots, 'quick_window.png') });
  await quick.close();
  await tab.close();
});

// The community column against the real program and the fake web service:
// the people come with their photos (fetched by the program as data URLs),
// a shared track is cached by the program and plays in the page, and the
// user's own profile track goes up as an MP3 the fake service accepts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { openMain, restartProgram, waitFor, waitForText, waitForValue } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const fake = process.env.CV_FAKE_SERVICE;
const missing = (!fake && 'the fake web service is not running') ||
  (!existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed');

let browser;
let dir;
before(async () => {
  if (missing) return;
  browser = await launchBrowser();
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-people-'));
});
after(async () => {
  await browser?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args]);
}

const toast = (tab, part) => waitFor(async () => (await tab.locator('.toast').allTextContents()).find((t) => t.includes(part)), `the notice "${part}"`);

test('the community column shows people with photos and plays a shared track', { skip: missing }, async () => {
  // The shared track of the fake's first person: a real MP3.
  const shared = join(dir, 'rain.mp3');
  ffmpeg('-f', 'lavfi', '-i', 'sine=f=330:duration=12', '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '128k', shared);
  const res = await fetch(`${fake}/__fake/program`, {
    method: 'POST',
    body: JSON.stringify({ path: 'studio_people_tracks/demo_rain.mp3', reply: { status: 200, content_type: 'audio/mpeg', body_file: shared } }),
  });
  assert.equal(res.status, 200, await res.text());

  const info = await restartProgram({
    fresh: true,
    seed: { ui_flags: { intro_v2_seen: true }, license_token: 'tok-editor-0001', user_email: 'editor@example.com', nickname: 'Editor' },
  });
  // The column starts folded; this user opened it before.
  const tab = await openMain(browser.context, info, () => localStorage.setItem('cv_people', '{"open":true}'));
  const column = tab.locator('#peopleColumn');
  await column.locator('.ppl-person').nth(2).waitFor({ timeout: 60_000 });
  assert.deepEqual(await column.locator('.ppl-nick').allTextContents(), ['Мира', 'Лев', 'Ася']);
  // Every photo arrives through the program as a data URL and is drawn.
  await waitFor(async () => (await column.locator('.ppl-person .ppl-ava.has-photo img').count()) === 3, 'the photos');
  const srcs = await column.locator('.ppl-person .ppl-ava img').evaluateAll((imgs) => imgs.map((i) => i.src.slice(0, 26)));
  assert.deepEqual(srcs, Array(3).fill('data:image/svg+xml;base64,'));
  await waitForText(column.locator('.ppl-count'), '4', 'the count of people');

  // A shared track: cached by the program, played from its copy.
  const play = column.locator('.ppl-person[data-id="2"] .ppl-play');
  await play.click();
  await play.and(tab.locator('.is-playing')).waitFor();
  const audio = column.locator('audio');
  await waitFor(async () => audio.evaluate((a) => !a.paused && a.currentTime > 0.2), 'the track to play', 300);
  const src = await audio.evaluate((a) => decodeURIComponent(a.src));
  assert.match(src, /people_tracks\/demo_rain\.mp3$/);

  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'people_column.png') });

  await play.click();
  await waitFor(async () => audio.count().then((n) => n === 0), 'the track to stop');

  // The profile opens under its row with the track.
  await column.locator('.ppl-person[data-id="2"] .ppl-who').click();
  await column.locator('.ppl-card .ppl-card-track').waitFor();

  // A chat message goes out and comes back in the feed.
  await column.locator('.ppl-say-input').fill('Всем привет');
  await column.locator('.ppl-say button[type="submit"]').click();
  await waitFor(async () => (await column.locator('.ppl-msg').allTextContents()).some((t) => t.includes('Всем привет')), 'the message in the feed');

  // How the user is shown goes to the service as its number.
  await column.locator('.ppl-mode').selectOption('2');
  await waitFor(async () => {
    const sent = await (await fetch(`${fake}/__fake/requests?path=api_studio_people.php`)).json();
    return sent.map((r) => JSON.parse(r.body)).some((b) => b.a === 'mode' && b.mode === 2 && b.token === 'tok-editor-0001');
  }, 'the mode action');

  // The user's own profile track: picked, encoded by the program, uploaded.
  const wav = join(dir, 'Мой трек.wav');
  ffmpeg('-f', 'lavfi', '-i', 'sine=f=220:sample_rate=48000:duration=3', '-ac', '2', wav);
  appendFileSync(process.env.CV_DIALOG_ANSWERS, `${wav}\n`);
  await column.locator('#pplTrackBtn').click();
  await toast(tab, 'Трек профиля загружен');
  await column.locator('.ppl-me .ppl-play').waitFor();
  const uploads = await (await fetch(`${fake}/__fake/requests?path=api_studio_people_track.php`)).json();
  const parts = JSON.parse(uploads.at(-1).body).parts;
  assert.deepEqual(parts.map((p) => p.name), ['hwid', 'token', 'dev', 'version', 'title', 'dur', 'file']);
  assert.equal(parts[4].value, 'Мой трек');
  assert.equal(parts[5].value, '3.00');
  assert.equal(parts[6].filename, 'track.mp3');
  await tab.close();
});

test('folded, the column keeps its icon above the count', { skip: missing }, async () => {
  const info = await restartProgram({
    fresh: true,
    seed: { ui_flags: { intro_v2_seen: true }, license_token: 'tok-editor-0001', user_email: 'editor@example.com', nickname: 'Editor' },
  });
  const tab = await openMain(browser.context, info, () => localStorage.removeItem('cv_people'));
  const column = tab.locator('#peopleColumn.is-closed');
  await column.waitFor();
  const count = column.locator('.ppl-count');
  const mark = column.locator('.ppl-icon');
  await waitFor(async () => (await count.textContent()) === '4', 'the count of people');
  assert.ok(await mark.isVisible(), 'the folded column shows its icon');
  const [i, c] = [await mark.boundingBox(), await count.boundingBox()];
  assert.ok(i.y + i.height <= c.y + 1, 'the icon stands above the count');
  assert.equal(await column.locator('.ppl-toggle').getAttribute('title'), 'Сообщество');
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'people_column_folded.png') });
  // Open, the title says what the column is and the icon steps aside.
  await column.locator('.ppl-toggle').click();
  await tab.locator('#peopleColumn:not(.is-closed) .ppl-title').waitFor();
  await waitForValue(() => tab.locator('#peopleColumn .ppl-icon').isVisible(), false, 'the icon of the folded column to go');
  await tab.close();
});

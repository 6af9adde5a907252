// The community column's games block against the real program and the fake
// web service: a round of pairs played like a player with a memory, the
// storyboard put in order, the cards that come of it, snowballs with their
// refusals and the throw back, and the presenter's clips fetched by the
// program and played from its folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { openMain, restartProgram, toast, waitFor, waitForCount, waitForText, waitForValue } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const fake = process.env.CV_FAKE_SERVICE;
const missing = (!fake && 'the fake web service is not running') ||
  (!existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed');
const shots = join(root, 'build', 'e2e');

let browser;
let dir;
before(async () => {
  if (missing) return;
  browser = await launchBrowser();
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-games-'));
  mkdirSync(shots, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function program(path, reply) {
  const res = await fetch(`${fake}/__fake/program`, { method: 'POST', body: JSON.stringify({ path, reply }) });
  assert.equal(res.status, 200, await res.text());
}

async function requests(path = '') {
  return (await fetch(`${fake}/__fake/requests${path ? `?path=${encodeURIComponent(path)}` : ''}`)).json();
}

async function sentActions(a) {
  return (await requests('api_studio_people.php')).map((r) => JSON.parse(r.body)).filter((b) => b.a === a);
}

test('the games block plays both daily games, earns cards, throws snowballs and shows the presenter', { skip: missing }, async () => {
  // The presenter's clips: real VP9 with sound, one file for every name.
  const clip = join(dir, 'clip.webm');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0xbb86fc:s=96x96:d=6', '-f', 'lavfi', '-i', 'sine=f=440:d=6',
    '-c:v', 'libvpx-vp9', '-c:a', 'libopus', '-shortest', clip]);
  for (const name of ['w1', 'w2', 'w3', 'w4', 'w5', '1', '2', '3', '4', '5', '6', '7'])
    await program(`studio/host/v1/${name}.webm`, { status: 200, content_type: 'video/webm', body_file: clip });
  const logStart = (await requests()).length;
  // Clips an earlier test's column fetched (the fake's stand-in bytes) go:
  // this program starts with none on disk.
  rmSync(join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio', 'host'), { recursive: true, force: true });

  const info = await restartProgram({
    fresh: true,
    seed: { ui_flags: { intro_v2_seen: true }, license_token: 'tok-editor-0001', user_email: 'editor@example.com', nickname: 'Editor' },
  });
  // Pictures of turned cards and splats are on screen for a moment only:
  // the page notes each as it comes, however slowly the test looks.
  const tab = await openMain(browser.context, info, () => {
    localStorage.setItem('cv_people', '{"open":true}');
    window.__turned = {};
    window.__splats = 0;
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.nodeType !== 1) continue;
          if (n.classList.contains('pg-splat')) window.__splats++;
          const card = n.tagName === 'IMG' && n.parentElement?.closest('.pg-card');
          if (card) window.__turned[card.dataset.pos] = n.getAttribute('src');
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const column = tab.locator('#peopleColumn');
  const games = column.locator('#peopleGames');
  await column.locator('.ppl-person').nth(2).waitFor({ timeout: 60_000 });
  // Polls ask for the games and the cards; the user holds the first card.
  const polls = await sentActions('poll');
  assert.ok(polls.every((b) => b.game === 1 && b.ach === 1), JSON.stringify(polls.at(-1)));
  await waitFor(async () => (await games.locator('.pg-cards-btn').textContent()) === 'Карточки 1/32', 'the card count');

  // A new day: the mark shows until the block is opened.
  await waitForValue(() => games.locator('.pg-new').isVisible(), true, 'the new-day mark');
  await games.locator('.pg-toggle').click();
  await waitForValue(() => games.locator('.pg-game-text b').allTextContents(), ['Пары', 'Раскадровка'], 'the games of the day');
  await waitForValue(() => games.locator('.pg-new').isVisible(), false, 'the new-day mark to go');
  await waitForValue(() => tab.evaluate(() => localStorage.getItem('games_new_seen')), /^\d{4}-\d\d-\d\d$/, 'the day seen, stored');

  // Snow over the window is the user's choice, kept in the browser.
  await games.locator('.pg-snowfall-btn').click();
  await tab.locator('.pg-snowfall span').first().waitFor({ state: 'attached' });
  assert.equal(await tab.evaluate(() => localStorage.getItem('cv_snow')), 'true');
  await games.locator('.pg-snowfall-btn').click();
  await tab.locator('.pg-snowfall').waitFor({ state: 'detached' });
  assert.equal(await tab.evaluate(() => localStorage.getItem('cv_snow')), 'false');

  // ---- pairs: turn two at a time, remember every picture, then clear the rest ----
  await games.locator('.pg-game[data-g="memo"] .pg-play').click();
  const dialog = tab.locator('.pg-dialog');
  const cards = dialog.locator('.pg-card');
  await waitFor(async () => (await cards.count()) === 16, 'the dealt cards');
  // The presenter tells the rule from inside the round, played from the program's copy.
  const host = dialog.locator('.pg-host');
  await waitFor(async () => (await host.locator('.pg-host-say').textContent()) === 'Найдите все пары — чем меньше ходов, тем лучше.', 'the rule');
  assert.equal(await host.evaluate((el) => el.classList.contains('is-on')), true);
  const src = await host.locator('video').evaluate((v) => decodeURIComponent(v.src));
  assert.match(src, /\/__asset\/.*\/host\/v1\/2\.webm$/);
  await waitFor(() => host.locator('video').evaluate((v) => v.currentTime > 0.1), 'the clip to play', 300);
  // The first moment's clips were asked for first (the greeting of the
  // window's show, the card the first poll brought, or the rule), every
  // other one once after them.
  const hostGets = async () => (await requests()).slice(logStart).filter((r) => r.path.startsWith('studio/host/v1/')).map((r) => r.path.slice(15, -5));
  await waitFor(async () => (await hostGets()).length === 12, 'all twelve clips');
  const gets = await hostGets();
  assert.match(gets.join(' '), /^(w[1-5] 1|6|2) /);
  assert.equal(new Set(gets).size, 12);

  const seen = new Map(); // position -> picture
  // A wrong pair turns back by itself a moment later.
  const picture = (pos) => waitFor(() => tab.evaluate((p) => window.__turned[p], String(pos)), `the picture of card ${pos}`);
  for (let pos = 0; pos < 16; pos += 2) {
    await cards.nth(pos).click();
    seen.set(pos, await picture(pos));
    await cards.nth(pos + 1).click();
    seen.set(pos + 1, await picture(pos + 1));
  }
  await tab.screenshot({ path: join(shots, 'people_games_memo.png') });
  const left = [...seen];
  for (const [pos, pic] of left) {
    if (await cards.nth(pos).evaluate((b) => b.classList.contains('is-matched'))) continue;
    const other = left.find(([p, q]) => p !== pos && q === pic)[0];
    await cards.nth(pos).click();
    await cards.nth(other).click();
    await cards.nth(other).and(tab.locator('.is-matched')).waitFor();
  }
  const moves = Number((await dialog.locator('.pg-status').textContent()).replace(/\D/g, ''));
  const memoScore = Math.max(10, 100 - 10 * (moves - 8));
  await dialog.locator('.pg-result').waitFor();
  const memoPlace = 1 + [90, 70, 40].filter((s) => s > memoScore).length;
  assert.equal(await dialog.locator('.pg-result').textContent(), `${memoScore} очков · ${memoPlace}-е место из 4`);
  // The service judged the very turns the user made.
  const done = (await sentActions('game_done')).at(-1);
  const go = (await sentActions('game_go')).at(-1);
  assert.equal(go.g, 'memo');
  assert.equal(done.inp.length, 2 * moves);
  assert.equal(typeof done.tid, 'string');
  await toast(tab, '«Пары»');
  await dialog.locator('.pg-foot .btn').click();
  await dialog.waitFor({ state: 'detached' });
  // The board tells the day's result; the game cannot be played twice.
  const memoRow = games.locator('.pg-game[data-g="memo"]');
  await waitFor(async () => (await memoRow.locator('.pg-play').textContent()) === 'Сыграно', 'the played mark');
  assert.equal(await memoRow.locator('.pg-play').isDisabled(), true);
  assert.equal(await memoRow.locator('.pg-line').textContent(), `${memoScore} очков · ${memoPlace}-е место из 4`);

  // ---- storyboard: the frames in the order of the morning ----
  await games.locator('.pg-game[data-g="frames"] .pg-play').click();
  const frames = dialog.locator('.pg-frame');
  await waitFor(async () => (await frames.count()) === 6, 'the dealt frames');
  const numbers = await frames.locator('img').evaluateAll((imgs) => imgs.map((i) => Number(i.getAttribute('src').match(/(\d+)\.webp$/)[1])));
  const byTime = numbers.map((n, pos) => [n, pos]).sort((a, b) => a[0] - b[0]).map(([, pos]) => pos);
  // A wrong pick taken back off the strip leaves no trace in the answer.
  await frames.nth(byTime[5]).click();
  await dialog.locator(`.pg-slot[data-pos="${byTime[5]}"]`).click();
  for (const pos of byTime) await frames.nth(pos).click();
  await waitForText(dialog.locator('.pg-status'), 'На ленте: 6 из 6', 'the strip count');
  await dialog.locator('.pg-foot .btn').click();
  await dialog.locator('.pg-result').waitFor();
  assert.equal(await dialog.locator('.pg-result').textContent(), '100 очков · 1-е место из 4');
  assert.deepEqual((await sentActions('game_done')).at(-1).inp, byTime);
  await dialog.locator('.pg-foot .btn').click();
  await dialog.waitFor({ state: 'detached' });

  // ---- the cards: the collection shows what the rounds earned ----
  const earned = [1, 13, ...(moves === 8 ? [14] : []), 15, 16, 19];
  await waitFor(async () => (await games.locator('.pg-cards-btn').textContent()) === `Карточки ${earned.length}/32`, 'the new card count');
  await games.locator('.pg-cards-btn').click();
  const collection = tab.locator('.pg-cards-dialog');
  await waitForCount(collection.locator('.pg-ach'), 32, 'the cards of the collection');
  await waitForValue(() => collection.locator('.pg-ach.is-earned').evaluateAll((els) => els.map((e) => Number(e.dataset.n))), earned, 'the earned cards');
  await waitFor(() => collection.locator('.pg-ach.is-earned img').first().evaluate((i) => i.complete && i.naturalWidth > 0), 'the card picture');
  await tab.keyboard.press('Escape');
  await collection.waitFor({ state: 'detached' });

  // ---- the rail's games screen: the games large, the top lines, the collection ----
  await tab.locator('.rail-btn[data-section="games"]').click();
  const screen = tab.locator('#screen-games');
  await screen.locator('.pgs-game').nth(1).waitFor();
  assert.equal(await screen.locator('.empty').count(), 0);
  const top = [['Мира', 90], ['Лев', 70], ['Ася', 40], ['Вы', memoScore]].sort((x, y) => y[1] - x[1]).slice(0, 3).map(([nick]) => nick);
  await waitFor(async () => (await screen.locator('.pgs-game[data-g="memo"] .pg-top li span').allTextContents()).join() === top.join(), 'the pairs top lines');
  await waitForValue(() => screen.locator('.pgs-game[data-g="frames"] .pg-top li span').allTextContents(), ['Ася', 'Вы', 'Мира'], 'the storyboard top lines');
  assert.equal(await screen.locator('.pgs-game[data-g="frames"] .pg-result').textContent(), '100 очков · 1-е место из 4');
  assert.deepEqual(await screen.locator('.pg-ach.is-earned').evaluateAll((els) => els.map((e) => Number(e.dataset.n))), earned);
  await tab.screenshot({ path: join(shots, 'people_games_screen.png') });

  // ---- snowballs ----
  const row = (id) => column.locator(`.ppl-person[data-id="${id}"]`);
  const snowball = async (id) => {
    await row(id).hover();
    await row(id).locator('.pg-snow-btn').click();
  };
  // Ася asked not to be disturbed; Лев is already under four snowballs.
  const refusals = [
    [4, 'Он просит не беспокоить.'],
    [3, null],
    [3, 'Его и так завалило.'],
  ];
  for (const [id, text] of refusals) {
    await snowball(id);
    if (text) await toast(tab, text);
    else await row(id).and(tab.locator('[data-snow="3"]')).waitFor();
  }
  // Мира: the first hits, and she throws one back.
  await snowball(2);
  await row(2).and(tab.locator('[data-snow="1"]')).waitFor();
  await toast(tab, 'Вам прилетел снежок от Мира!');
  await waitFor(() => tab.evaluate(() => window.__splats > 0), 'the splat');
  await toast(tab, 'Новая карточка: «Снежок»');
  await tab.screenshot({ path: join(shots, 'people_games.png') });
  await snowball(2);
  await snowball(2);
  await snowball(2);
  await toast(tab, 'В него пока хватит — попробуйте через час.');
  const thrown = await sentActions('throw');
  assert.deepEqual(thrown.map((b) => b.to), [4, 3, 3, 2, 2, 2, 2]);
  assert.ok(thrown.every((b) => b.token === 'tok-editor-0001'));

  // Another person's profile carries the cards they earned.
  await row(2).locator('.ppl-who').click();
  const strip = column.locator('.ppl-card .pg-ach-strip');
  await strip.waitFor();
  assert.deepEqual(await strip.locator('.pg-ach').evaluateAll((els) => els.map((e) => Number(e.dataset.n))), [1, 2, 7, 13]);
  await tab.close();
});

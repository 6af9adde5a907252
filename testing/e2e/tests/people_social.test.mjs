// The community chat against the real program and the fake web service:
// polls and quizzes answered with their results, the poll composer's checks
// before anything is sent, reactions set and taken back, sounds attached and
// played, older messages, the user's profile, status and do-not-disturb, the
// weekly top, the moderators' tools (only for a moderator) and the column
// switched off and on again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { openMain, restartProgram, toast, waitFor, waitForValue } from '../lib/frontend_program.mjs';
import { watchCalls } from '../lib/page_calls.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const fake = process.env.CV_FAKE_SERVICE;
const missing = !fake && 'the fake web service is not running';

let browser;
before(async () => {
  if (!missing) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The community actions the fake received, oldest first.
async function sent(action) {
  const all = await (await fetch(`${fake}/__fake/requests?path=api_studio_people.php`)).json();
  return all.map((r) => JSON.parse(r.body)).filter((b) => !action || b.a === action);
}
const sentWith = (action, probe) => waitFor(async () => (await sent(action)).find(probe), `the ${action} action`);

async function start(token, storage = {}) {
  const info = await restartProgram({
    fresh: true,
    seed: { ui_flags: { intro_v2_seen: true }, license_token: token, user_email: 'editor@example.com', nickname: 'Editor' },
  });
  // The column was opened before; the rest of the browser storage as given.
  const kept = { cv_people: '{"open":true}', ...storage };
  const script = Object.entries(kept).map(([k, v]) => `localStorage.setItem(${JSON.stringify(k)}, ${JSON.stringify(v)});`);
  script.push(`(${watchCalls})();`);
  return openMain(browser.context, info, script.join('\n'));
}

// The page's time run on by a minute, every timer due in it fired at once
// (the slowest poll cadence, a hidden window's, is a minute): the commands
// the page sent meanwhile. The column's own 15-second tick (the idle read)
// runs whether it is on or off, so it proves the minute went by here.
async function callsOverAMinute(tab) {
  await tab.evaluate(() => (window.cvCalls.length = 0));
  await tab.clock.runFor(61_000);
  const calls = await tab.evaluate(() => window.cvCalls);
  assert.ok(calls.filter((c) => c.cmd === 'sys_idle_secs').length >= 4, `the page's timers ran: ${JSON.stringify(calls)}`);
  return calls;
}
const isPoll = (c) => c.cmd === 'people_api' && c.args?.body?.a === 'poll';

const msgOf = (column, id) => column.locator(`.ppl-msg[data-id="${id}"]`);

async function openMenuItem(column, label) {
  await column.locator('.pps-menu-btn').click();
  await column.locator('.pps-main-menu button', { hasText: label }).click();
}

test('a member answers polls, writes polls, reacts and shares sounds; no moderator tools', { skip: missing }, async () => {
  const tab = await start('tok-editor-0002', { cv_ppl_mode: '1' });
  const column = tab.locator('#peopleColumn');
  // The demo poll and quiz are among the latest messages.
  const poll = msgOf(column, 37);
  await poll.waitFor({ timeout: 60_000 });
  // No results before an answer.
  assert.equal(await poll.locator('.pps-pct').count(), 0);
  await poll.locator('.pps-opt', { hasText: 'Сразу в Edit' }).click();
  await waitFor(async () => (await poll.locator('.pps-pct').allTextContents()).join() === '30%,60%,10%', 'the poll results');
  assert.match(await poll.locator('.pps-poll-foot').textContent(), /10 голосов/);
  await sentWith('vote', (b) => b.id === 37 && b.n === 1);

  // A wrong answer to the quiz shows the right one.
  const quiz = msgOf(column, 38);
  await quiz.locator('.pps-opt', { hasText: '24' }).click();
  await quiz.locator('.pps-opt.is-wrong', { hasText: '24' }).waitFor();
  await quiz.locator('.pps-opt.is-right', { hasText: '25' }).waitFor();

  // The composer checks the poll before sending it.
  await column.locator('.pps-tool[title="Опрос"]').click();
  const sheet = column.locator('.pps-sheet');
  const inputs = sheet.locator('.pps-opts input');
  const cases = [
    ['', ['Да', 'Нет'], 'Напишите вопрос.'],
    ['Режем под бит?', ['Да', ' '], 'Нужно хотя бы два варианта.'],
    ['Режем под бит?', ['Да', 'ДА'], 'Варианты повторяются.'],
  ];
  for (const [q, options, text] of cases) {
    await sheet.locator('input[aria-label="Вопрос"]').fill(q);
    for (let i = 0; i < options.length; i++) await inputs.nth(i).fill(options[i]);
    await sheet.locator('button[type="submit"]').click();
    await waitFor(async () => (await sheet.locator('.pps-error').textContent()) === text, text);
  }
  assert.equal((await sent('survey')).length, 0, 'a refused poll is never sent');
  const question = `Режем под бит? ${Date.now()}`;
  await sheet.locator('input[aria-label="Вопрос"]').fill(question);
  await inputs.nth(1).fill('Нет');
  await sheet.locator('button', { hasText: '+ вариант' }).click();
  await inputs.nth(2).fill(' Иногда ');
  await sheet.locator('button[type="submit"]').click();
  const survey = await sentWith('survey', (b) => b.q === question);
  assert.deepEqual(survey.o, ['Да', 'Нет', 'Иногда']);
  // The author sees the results at once.
  const mine = column.locator('.ppl-msg.is-own', { hasText: question });
  await mine.locator('.pps-pct').first().waitFor();

  // A reaction on someone's message, then the same again takes it back.
  const liked = msgOf(column, 39);
  await liked.locator('.pps-chip', { hasText: '❤ 2' }).click();
  await liked.locator('.pps-chip.is-mine', { hasText: '❤ 3' }).waitFor();
  await liked.locator('.pps-chip', { hasText: '❤ 3' }).click();
  await liked.locator('.pps-chip:not(.is-mine)', { hasText: '❤ 2' }).waitFor();
  // The chip changes before the request goes out: wait for the second one.
  const hearts = async () => (await sent('react')).filter((b) => b.id === 39 && b.e === '❤').length;
  await waitFor(async () => (await hearts()) >= 2, 'both reactions sent');
  assert.equal(await hearts(), 2);

  // A shared cloud sound plays from the program's copy.
  await liked.locator('.pps-sound .ppl-play').click();
  const audio = column.locator('audio');
  await waitFor(async () => (await audio.count()) === 1 && (await audio.evaluate((a) => !a.paused && a.currentTime > 0.1)), 'the shared music to play', 300);
  assert.match(await audio.evaluate((a) => decodeURIComponent(a.src)), /calm_piano\.wav$/);
  await liked.locator('.pps-sound .ppl-play').click();

  // A track of the catalogue attached to a message.
  await column.locator('.pps-tool[title="Прикрепить звук"]').click();
  await sheet.locator('.pps-pick-row', { hasText: 'Драйв' }).click();
  await column.locator('.pps-att', { hasText: 'Драйв' }).waitFor();
  const words = `Под монтаж ${Date.now()}`;
  await column.locator('.ppl-say-input').fill(words);
  await column.locator('.ppl-say button[type="submit"]').click();
  const said = await sentWith('say', (b) => b.text === words);
  assert.deepEqual(said.att, { k: 'music', f: 'drive_beat.wav', t: 'Драйв' });
  const own = column.locator('.ppl-msg.is-own', { hasText: words });
  await own.locator('.pps-sound', { hasText: 'Драйв' }).waitFor();
  assert.equal(await column.locator('.pps-att').isVisible(), false);
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'people_social.png') });

  // The service's refusals show the column's texts.
  await column.locator('.ppl-say-input').fill('смотрите https://example.com');
  await column.locator('.ppl-say button[type="submit"]').click();
  await toast(tab, 'Ссылки в чате нельзя.');

  // The user's own message goes; someone else's can be reported.
  await own.locator('.pps-more').click();
  await column.locator('.pps-menu button', { hasText: 'Удалить' }).click();
  await own.waitFor({ state: 'detached' });
  const ownId = (await sent('del')).at(-1).id;
  assert.equal(typeof ownId, 'number');
  // The pack's animated emoji leads the reactions and plays when pointed at.
  await msgOf(column, 35).locator('.pps-more').click();
  const animated = column.locator('.pps-menu .pps-menu-e .pps-e.is-anim[data-e="😀"]');
  await animated.hover();
  await animated.locator('svg').waitFor();
  await animated.click();
  await sentWith('react', (b) => b.id === 35 && b.e === '😀');
  await msgOf(column, 35).locator('.pps-chip.is-mine[data-e="😀"]').waitFor();

  await msgOf(column, 36).locator('.pps-more').click();
  const menu = column.locator('.pps-menu');
  await waitForValue(() => menu.locator('button:not(.pps-menu-e)').allTextContents(), ['Пожаловаться'], 'the menu of a member, no moderator items');
  await menu.locator('button', { hasText: 'Пожаловаться' }).click();
  await toast(tab, 'Жалоба отправлена');

  // Older messages come before the first one shown.
  const firstShown = Number(await column.locator('.ppl-msg').first().getAttribute('data-id'));
  await column.locator('.pps-older').click();
  await sentWith('older', (b) => b.before === firstShown);
  await waitFor(async () => Number(await column.locator('.ppl-msg').first().getAttribute('data-id')) < firstShown, 'older messages');

  // A profile shows about, numbers and shelf; no moderator tools.
  await column.locator('.ppl-person[data-id="2"] .ppl-who').click();
  const card = column.locator('.ppl-card');
  await card.locator('.pps-about', { hasText: 'Открыт к заказам' }).waitFor();
  await card.locator('.pps-stat', { hasText: '140' }).waitFor();
  await card.locator('.pps-shelf .pps-sound', { hasText: 'Быстрый свист' }).waitFor();
  assert.equal(await card.locator('.pps-mod').count(), 0);
  await column.locator('.ppl-person[data-id="2"] .ppl-who').click();

  await tab.close();
});

test('the own profile, status, do-not-disturb and the weekly top', { skip: missing }, async () => {
  const tab = await start('tok-editor-0003');
  const column = tab.locator('#peopleColumn');
  await column.locator('.ppl-msg').first().waitFor({ timeout: 60_000 });

  // A cloud sound of the library goes onto the profile's shelf and into the
  // chat from its row's menu.
  const row = tab.locator('#screen-sfx .snd-row', { hasText: 'Быстрый свист' });
  await row.waitFor({ timeout: 60_000 });
  await row.locator('.snd-more').click();
  await tab.locator('.snd-menu button', { hasText: 'На полку профиля' }).click();
  await sentWith('shelf', (b) => b.op === 'add' && b.k === 'sfx' && b.f === 'whoosh_01.wav' && b.t === 'Быстрый свист');
  await toast(tab, 'Звук на полке профиля');
  await row.locator('.snd-more').click();
  await tab.locator('.snd-menu button', { hasText: 'Отправить в чат сообщества' }).click();
  await column.locator('.pps-att', { hasText: 'Быстрый свист' }).waitFor();
  await column.locator('.ppl-say button[type="submit"]').click();
  const shared = await sentWith('say', (b) => b.att?.f === 'whoosh_01.wav' && b.text === '');
  assert.deepEqual(shared.att, { k: 'sfx', f: 'whoosh_01.wav', t: 'Быстрый свист' });

  // A member's menu has no moderator's items.
  await column.locator('.pps-menu-btn').click();
  const items = await column.locator('.pps-main-menu button').allTextContents();
  assert.ok(items.includes('Рейтинг недели') && !items.some((t) => t.includes('модератор')), items.join());
  await column.locator('.pps-menu-btn').click();

  await openMenuItem(column, 'Мой профиль');
  const sheet = column.locator('.pps-sheet');
  // The shelf shows the sound; taken off again.
  const kept = sheet.locator('.pps-shelf .pps-sound', { hasText: 'Быстрый свист' });
  await kept.locator('.pps-x').click();
  await sentWith('shelf', (b) => b.op === 'del' && b.f === 'whoosh_01.wav');
  await kept.waitFor({ state: 'detached' });
  await sheet.locator('textarea').fill('  Режу свадьбы и клипы ');
  await sheet.locator('input[placeholder="Telegram: @ник"]').fill('cutter');
  await sheet.locator('.pps-check', { hasText: 'Открыт к заказам' }).locator('input').check();
  await sheet.locator('button', { hasText: 'Сохранить' }).click();
  await sentWith('about', (b) => b.bio === 'Режу свадьбы и клипы' && b.tg === '@cutter' && b.hire === 1);
  await sheet.locator('.pps-check', { hasText: 'Скрыть мою статистику' }).locator('input').check();
  await sentWith('stats_vis', (b) => b.hidden === 1);
  // The profile track from the catalogue.
  const pick = sheet.locator('select[aria-label="Трек профиля из библиотеки"]');
  await waitFor(async () => (await pick.locator('option').count()) > 1, 'the catalogue tracks');
  await pick.selectOption('drive_beat.wav');
  await sentWith('fav_set', (b) => b.file === 'drive_beat.wav');
  await column.locator('.ppl-me .ppl-play').waitFor();
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'people_social_profile.png') });
  await sheet.locator('button', { hasText: 'Убрать трек профиля' }).click();
  await sentWith('fav_set', (b) => b.file === '');
  await sheet.locator('.pps-sheet-head .pps-x').click();

  await openMenuItem(column, 'Статус…');
  await sheet.locator('.pps-preset', { hasText: 'На перерыве' }).click();
  await sheet.locator('button', { hasText: 'Поставить' }).click();
  await sentWith('status', (b) => b.p === 'break' && b.minutes === 60 && !('t' in b));
  await column.locator('.pps-me-line', { hasText: '☕ На перерыве' }).waitFor();

  await openMenuItem(column, 'Не беспокоить час');
  await sentWith('dnd', (b) => b.minutes === 60);
  await column.locator('.pps-me-line', { hasText: 'Не беспокоить до' }).waitFor();
  await openMenuItem(column, 'Можно беспокоить');
  await sentWith('dnd', (b) => b.minutes === 0);
  await waitFor(async () => !(await column.locator('.pps-me-line').textContent().catch(() => '')).includes('Не беспокоить'), 'do-not-disturb off');

  await openMenuItem(column, 'Рейтинг недели');
  const top = sheet.locator('.pps-top li');
  await waitFor(async () => (await top.count()) === 4, 'the top');
  const first = await top.first().textContent();
  await sheet.locator('.pps-tab', { hasText: 'Прошлая' }).click();
  await sentWith('top', (b) => b.metric === 'drag' && b.week === 'prev');
  await waitFor(async () => (await top.first().textContent()) !== first, 'last week');
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'people_social_top.png') });
  await sheet.locator('.pps-tab', { hasText: 'Рендеры' }).click();
  await sentWith('top', (b) => b.metric === 'render' && b.week === 'prev');
  await tab.close();
});

test('a moderator pins, deletes and clears; the column switches off and on', { skip: missing }, async () => {
  // The page's clock, running as usual until the test runs it on.
  await browser.context.clock.install();
  const tab = await start('tok-mod-0001', { cv_ppl_mode: '2' });
  const column = tab.locator('#peopleColumn');
  await column.locator('.ppl-msg').first().waitFor({ timeout: 60_000 });

  // Pinned for everyone, then taken down again.
  await msgOf(column, 40).locator('.pps-more').click();
  await column.locator('.pps-menu button', { hasText: 'Закрепить' }).click();
  await sentWith('mod_pin', (b) => b.id === 40);
  await column.locator('.pps-pin', { hasText: 'Лучший свист' }).waitFor();
  await column.locator('.pps-pin .pps-x').click();
  await sentWith('mod_pin', (b) => b.id === 0);
  await column.locator('.pps-pin').waitFor({ state: 'hidden' });

  // Someone else's message deleted for everyone.
  const target = column.locator('.ppl-msg:not(.is-own)').first();
  const id = Number(await target.getAttribute('data-id'));
  await target.locator('.pps-more').click();
  await column.locator('.pps-menu button', { hasText: 'Удалить у всех' }).click();
  await sentWith('mod_del', (b) => b.id === id);
  await msgOf(column, id).waitFor({ state: 'detached' });

  // The tools on a person's profile.
  await column.locator('.ppl-person[data-id="3"] .ppl-who').click();
  const tools = column.locator('.ppl-card .pps-mod');
  await tools.locator('button', { hasText: 'Убрать статус' }).click();
  await sentWith('mod_status', (b) => b.pid === 3);
  await waitFor(async () => (await column.locator('.ppl-person[data-id="3"] .ppl-status').textContent()) === '', 'the status cleared');
  await column.locator('.ppl-person[data-id="3"] .ppl-who').click();
  await column.locator('.ppl-card .pps-mod button', { hasText: 'Запретить писать на сутки' }).click();
  await sentWith('mod_mute', (b) => b.pid === 3 && b.hours === 24);
  for (const [label, action] of [['Убрать трек', 'mod_track'], ['Убрать фото', 'mod_avatar']]) {
    await column.locator('.ppl-card .pps-mod button', { hasText: label }).click();
    await sentWith(action, (b) => b.pid === 3);
  }

  // The day's games start over for everyone.
  await openMenuItem(column, 'Игры дня (модератор)');
  await column.locator('.pps-sheet button[data-g="memo"]', { hasText: 'Пары' }).click();
  await sentWith('mod_game', (b) => b.g === 'memo' && b.reset === 1);
  await toast(tab, 'Игра начнётся заново');
  await column.locator('.pps-sheet .pps-sheet-head .pps-x').click();

  // Shown under an invented nick: the service invents another on request.
  const modes = (await sent('mode')).length;
  await column.locator('.ppl-mode').selectOption('1');
  await column.locator('.ppl-mode').selectOption('2');
  await waitFor(async () => (await sent('mode')).slice(modes).some((b) => b.mode === 2), 'mode 2');
  await openMenuItem(column, 'Мой профиль');
  const nick = column.locator('.pps-sheet .pps-nick b');
  await nick.waitFor();
  const invented = await nick.textContent();
  await column.locator('.pps-sheet button', { hasText: 'Придумать другой ник' }).click();
  await sentWith('rename', () => true);
  await waitFor(async () => (await nick.textContent()) !== invented, 'another nick');
  await column.locator('.pps-sheet .pps-sheet-head .pps-x').click();

  // Switched off: shown as invisible, stored, and no more polls.
  await openMenuItem(column, 'Выключить сообщество');
  await sentWith('mode', (b) => b.mode === 3);
  await column.locator('.pps-off').waitFor();
  assert.equal(await tab.evaluate(() => localStorage.getItem('cv_ppl_live')), '0');
  assert.deepEqual((await callsOverAMinute(tab)).filter(isPoll), [], 'a switched-off column does not poll');

  // Still off after a reload: the strip, no polls.
  await tab.reload();
  await tab.waitForFunction(() => !document.body.classList.contains('booting'));
  await column.locator('.pps-off').waitFor();
  assert.deepEqual((await callsOverAMinute(tab)).filter(isPoll), [], 'a column off since the start does not poll');
  const polls = (await sent('poll')).length;

  // On again: shown as before, polling again.
  const modesBefore = (await sent('mode')).length;
  await tab.evaluate(() => (window.cvCalls.length = 0));
  await column.locator('.pps-off button', { hasText: 'Включить' }).click();
  await waitFor(async () => (await sent('mode')).slice(modesBefore).some((b) => b.mode === 2), 'the earlier mode');
  await waitFor(async () => (await tab.evaluate(() => window.cvCalls)).some(isPoll), 'the page polling again');
  await waitFor(async () => (await sent('poll')).length > polls, 'polls again');
  assert.equal(await tab.evaluate(() => localStorage.getItem('cv_ppl_live')), '1');
  await column.locator('.pps-off').waitFor({ state: 'hidden' });
  await tab.close();
});

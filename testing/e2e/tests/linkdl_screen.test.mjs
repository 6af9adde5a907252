// The link download screen against the real program: Debian's yt-dlp (in
// the place of the downloaded tools) reads a DASH clip the fake download
// host serves, the page probes the pasted link, starts the download and
// follows its row to "done" with a real H.264 file in the download folder;
// a link whose download the site refuses by country ends as "geo" with its
// text. A VP9 file's recode shows its percentage, and each true reason of a
// failure (a missing HLS fragment, a folder that cannot be written, a site
// that wants a signed-in browser) shows its own text. In English the back
// end's texts are English too; a card offers a preview only where one
// plays, and a cut's label reads as its file is named.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { appData, launchBrowser } from '../lib/harness.mjs';
import { guestStart, restartProgram, waitFor, waitForText } from '../lib/frontend_program.mjs';
import { haveDownloadHost, startDownloadHost } from '../lib/download_host.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const dataHome = process.env.XDG_DATA_HOME || join(process.env.HOME, '.local', 'share');
const linkdlDir = join(dataHome, 'Corvanta', 'Lumbrook', 'Studio', 'linkdl');
const missing = (!haveDownloadHost() && 'the fake download host is not built') ||
  (!existsSync('/usr/bin/yt-dlp') && 'yt-dlp is not installed') ||
  (!existsSync('/usr/bin/ffprobe') && 'ffmpeg is not installed');

const GEO = 'Видео недоступно в вашей стране — попробуйте с VPN';
const INCOMPLETE = 'Видео скачалось не целиком — сайт отдал не все его части. Нажмите «Повторить»';
const LOGIN = 'Сайт отдаёт это видео только после входа — войдите на этот сайт в Firefox, Chrome, ' +
  'Chromium, Edge, Brave, Opera или Vivaldi на этом компьютере и нажмите «Повторить»';
const COOKIES = 'Загрузчик не может прочитать вход из вашего браузера — эта версия yt-dlp не понимает, как ' +
  'браузер хранит cookies. Обновите загрузчик или войдите на этот сайт в Firefox на этом компьютере и нажмите «Повторить»';
// Too many requests: the words name the link's own site (only YouTube's is its robot check).
const BOT = (site) => `Сайт ${site} просит подождать — с этого компьютера было слишком много запросов. ` +
  `Попробуйте через час-другой или войдите на ${site} в Firefox, Chrome, Chromium, Edge, Brave, Opera или Vivaldi ` +
  'на этом компьютере и нажмите «Повторить»';

let browser;
let host;
let downloads;

// A program past the tools' size rule that runs Debian's yt-dlp, except
// that a download of anything below /geo/ is refused by country, below
// /login/ for want of a signed-in browser and below /bot/ as a robot's.
function launcher() {
  const refuse = (dir, text) =>
    `  if [ "$prev" = --load-info-json ] && grep -q "/${dir}/" "$a"; then\n    echo "ERROR: [generic] clip: ${text}" >&2; exit 1\n  fi\n`;
  let s = '#!/bin/bash\n' +
    'prev=\nfor a in "$@"; do\n' +
    refuse('geo', 'The uploader has not made this video available in your country') +
    refuse('login', 'This video is only available for registered users. Use --cookies for the authentication') +
    refuse('bot', "Sign in to confirm you're not a bot") +
    '  prev=$a\ndone\n' +
    // A site below /cookies/ wants a signed-in browser, and this yt-dlp
    // cannot decrypt the browser's store.
    'case "$*" in *"/cookies/"*)\n' +
    '  case "$*" in *--cookies-from-browser*)\n' +
    '    echo "WARNING: failed to decrypt cookie (AES-CBC) because UTF-8 decoding failed. Possibly the key is wrong?" >&2;;\n' +
    '  esac\n' +
    '  echo "ERROR: [generic] clip: Sign in to confirm you\'re not a bot" >&2; exit 1;;\n' +
    'esac\n' +
    'exec /usr/bin/yt-dlp "$@"\n';
  while (s.length <= 150_000) s += '# ' + 'x'.repeat(78) + '\n';
  return s;
}

before(async () => {
  if (missing) return;
  const scratch = process.env.CV_E2E_SCRATCH || tmpdir();
  const clip = mkdtempSync(join(scratch, 'cv-linkclip-'));
  const site = mkdtempSync(join(scratch, 'cv-linksite-'));
  execFileSync('bash', ['-c',
    'ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=3' +
    ' -f lavfi -i sine=frequency=440:duration=3 -map 0:v -map 0:v -map 1:a -s:v:1 320x180' +
    ' -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -c:a aac -b:a 64k -f dash -seg_duration 1 -use_template 1' +
    " -use_timeline 0 -adaptation_sets 'id=0,streams=0,1 id=1,streams=2' clip.mpd" +
    ' && sed -i \'s|frameRate="25/1"|frameRate="25"|g\' clip.mpd'], { cwd: clip });
  cpSync(clip, site, { recursive: true });
  cpSync(clip, join(site, 'geo'), { recursive: true });
  cpSync(clip, join(site, 'login'), { recursive: true });
  cpSync(clip, join(site, 'bot'), { recursive: true });
  // A VP9 file (it is recoded) and an HLS playlist that lost a segment.
  mkdirSync(join(site, 'hls'));
  execFileSync('bash', ['-c',
    'ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=12' +
    ' -f lavfi -i sine=duration=12 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -c:a libopus vp9.webm' +
    ' && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=3' +
    ' -f lavfi -i sine=duration=3 -c:v libx264 -preset ultrafast -c:a aac -movflags +faststart v.mp4' +
    ' && cd hls && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=6' +
    ' -f lavfi -i sine=duration=6 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f hls -hls_time 1' +
    " -hls_playlist_type vod -hls_segment_filename 'seg%03d.ts' clip.m3u8 && rm seg002.ts"], { cwd: site });
  host = await startDownloadHost(site);

  // The tools in place, as an installation leaves them.
  mkdirSync(join(linkdlDir, 'ytdlp', '_internal'), { recursive: true });
  writeFileSync(join(linkdlDir, 'ytdlp', 'yt-dlp'), launcher());
  chmodSync(join(linkdlDir, 'ytdlp', 'yt-dlp'), 0o755);
  writeFileSync(join(linkdlDir, 'deno'), '#!/bin/sh\n' + '#'.repeat(1_100_000) + '\n');
  chmodSync(join(linkdlDir, 'deno'), 0o755);
  // A history that was checked for updates just now, with its own folder.
  downloads = join(process.env.CV_E2E_SCRATCH || tmpdir(), 'linkdl-downloads');
  writeFileSync(join(appData, 'linkdl.json'), JSON.stringify({ dir: downloads, upd: Math.floor(Date.now() / 1000), items: [] }));
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

async function probeAndStart(tab, link) {
  await tab.fill('.ld-input', link);
  await tab.press('.ld-input', 'Enter');
  await tab.locator('.ld-card .ld-q.active').waitFor({ timeout: 60_000 });
  const rows = await tab.locator('.ld-row').count();
  await tab.click('.ld-go');
  await waitFor(async () => (await tab.locator('.ld-row').count()) > rows, 'the new row');
  return tab.locator('.ld-row').first();
}

test('the link download screen downloads a pasted link and shows a refusal', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-btn[data-section="linkdl"]');
  await tab.locator('.ld-input').waitFor();
  assert.equal(await tab.locator('.ld-dir').textContent(), downloads);

  // Not a link: the page says so and asks nothing.
  await tab.fill('.ld-input', 'просто текст');
  await tab.press('.ld-input', 'Enter');
  await waitFor(async () => (await tab.locator('.toast').allTextContents()).some((t) => t.includes('Это не похоже на ссылку')), 'the refusal');

  await tab.fill('.ld-input', `${host.base}/clip.mpd`);
  await tab.press('.ld-input', 'Enter');
  await tab.locator('.ld-card .ld-q.active').waitFor({ timeout: 60_000 });
  assert.deepEqual(await tab.locator('.ld-q b').allTextContents(), ['360p', '180p', 'Только звук']);
  await tab.fill('.ld-name', 'Мой клип');
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'linkdl_card.png') });
  await tab.click('.ld-go');
  const done = tab.locator('.ld-row[data-state="done"]');
  await done.waitFor({ timeout: 120_000 });
  assert.equal(await done.locator('.ld-title').textContent(), 'Мой клип');
  const files = readdirSync(downloads).filter((f) => !f.startsWith('.'));
  assert.deepEqual(files, ['Мой клип.mp4']);
  const streams = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name', '-of', 'csv=p=0',
    join(downloads, files[0])], { encoding: 'utf8' }).trim().split('\n');
  assert.deepEqual(streams, ['h264', 'aac']);
  assert.deepEqual(readdirSync(downloads).filter((f) => f.startsWith('.linkdl-')), []);

  const geo = await probeAndStart(tab, `${host.base}/geo/clip.mpd`);
  await tab.locator('.ld-row[data-state="error"]').waitFor({ timeout: 120_000 });
  await waitForText(geo.locator('.ld-state'), GEO, 'the refusal\'s line');
  await waitForText(tab.locator('.ld-tab[data-filter="failed"] .ld-count'), '1', 'the count of failed downloads');
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'linkdl_screen.png') });

  await tab.close();
});

test('the link screen shows a recode\'s percentage and each failure\'s true reason', { skip: missing }, async () => {
  // The engine's ffmpeg reads its inputs at their own pace: the 12 s recode
  // lasts 12 s whatever the machine, and the row can be looked at meanwhile.
  const bin = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-linkbin-'));
  writeFileSync(join(bin, 'ffmpeg'), '#!/bin/bash\nargs=()\nfor a in "$@"; do [[ $a == -i ]] && args+=(-re); args+=("$a"); done\n' +
    'exec /usr/bin/ffmpeg "${args[@]}"\n');
  chmodSync(join(bin, 'ffmpeg'), 0o755);
  const path = process.env.PATH;
  process.env.PATH = `${bin}:${path}`;
  try {
    await restartProgram();
  } finally {
    process.env.PATH = path;
  }
  try {
    await recodeAndReasons();
  } finally {
    await restartProgram();  // the next tests get the plain ffmpeg again
  }
});

async function recodeAndReasons() {
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-btn[data-section="linkdl"]');
  await tab.locator('.ld-input').waitFor();
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });

  const recode = await probeAndStart(tab, `${host.base}/vp9.webm`);
  const shown = await waitFor(async () => {
    const text = (await recode.locator('.ld-state').textContent()) || '';
    const m = /^Перевожу в формат DaVinci · (\d+)%/.exec(text);
    return m && Number(m[1]) >= 10 && Number(m[1]) <= 90 ? text : null;
  }, 'a recode percentage between 10 and 90');
  // The time left shows only while a second or more is left, so it is not asked for.
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'linkdl_recode.png') });
  await waitFor(async () => (await recode.getAttribute('data-state')) === 'done', 'the recoded file');

  const failed = async (link, text) => {
    const row = await probeAndStart(tab, link);
    await waitFor(async () => (await row.getAttribute('data-state')) === 'error', `the failure of ${link}`);
    assert.equal(await row.locator('.ld-state').textContent(), text);
  };
  await failed(`${host.base}/hls/clip.m3u8`, INCOMPLETE);
  await failed(`${host.base}/login/clip.mpd`, LOGIN);
  await failed(`${host.base}/bot/clip.mpd`, BOT(new URL(host.base).hostname));
  // A file where the download folder was: its path and the system's reason.
  renameSync(downloads, `${downloads}.kept`);
  writeFileSync(downloads, 'not a folder');
  try {
    await failed(`${host.base}/clip.mpd`,
      `Не получается записать в папку ${downloads}: Not a directory — выберите другую папку загрузок или дайте на неё права`);
  } finally {
    rmSync(downloads);
    renameSync(`${downloads}.kept`, downloads);
  }
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'linkdl_reasons.png') });
  await tab.close();
}

test('a browser whose cookies this yt-dlp cannot read is told as such, not as a sign-in', { skip: missing }, async () => {
  // Chromium's profile folder is there; its store is yt-dlp's to read, and it can't.
  mkdirSync(join(process.env.XDG_CONFIG_HOME || join(process.env.HOME, '.config'), 'chromium'), { recursive: true });
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-btn[data-section="linkdl"]');
  await tab.locator('.ld-input').waitFor();
  await tab.fill('.ld-input', `${host.base}/cookies/clip.mpd`);
  await tab.press('.ld-input', 'Enter');
  await waitFor(async () => (await tab.locator('.toast').allTextContents()).some((t) => t.includes(COOKIES)), 'the words on the cookies');
  assert.ok(!(await tab.locator('.toast').allTextContents()).some((t) => t.includes('просит войти')));
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'linkdl_cookies.png') });
  await tab.close();
});

test('without a way to its own tools the link screen runs the system\'s yt-dlp and says so', { skip: missing }, async () => {
  // Our tools gone and the release host without them: the first link fetches
  // nothing and takes Debian's yt-dlp.
  const kept = `${linkdlDir}.kept`;
  cpSync(linkdlDir, kept, { recursive: true });
  rmSync(join(linkdlDir, 'ytdlp'), { recursive: true, force: true });
  rmSync(join(linkdlDir, 'deno'), { force: true });
  const base = process.env.CV_LINK_RELEASE_BASE;
  process.env.CV_LINK_RELEASE_BASE = host.base;
  try {
    await restartProgram();
    const { tab } = await guestStart(browser.context);
    await tab.click('.rail-btn[data-section="linkdl"]');
    await tab.locator('.ld-input').waitFor();
    await tab.fill('.ld-input', `${host.base}/clip.mpd`);
    await tab.press('.ld-input', 'Enter');
    await tab.locator('.ld-card .ld-q.active').waitFor({ timeout: 120_000 });
    const version = execFileSync('/usr/bin/yt-dlp', ['--version'], { encoding: 'utf8' }).trim();
    await waitFor(async () => ((await tab.locator('.ld-note').textContent()) || '')
      .includes(`Загрузчик — системный yt-dlp ${version}, его обновляет менеджер пакетов`), 'the system yt-dlp note');
    // And why: the reason our own could not be fetched, not only in the log.
    const why = (await tab.locator('.ld-tools-why').textContent()) || '';
    assert.match(why, /^Свой загрузчик не скачался: \S/);
    mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
    await tab.screenshot({ path: join(root, 'build', 'e2e', 'linkdl_system_ytdlp.png') });
    await tab.close();
  } finally {
    if (base === undefined) delete process.env.CV_LINK_RELEASE_BASE;
    else process.env.CV_LINK_RELEASE_BASE = base;
    rmSync(linkdlDir, { recursive: true, force: true });
    renameSync(kept, linkdlDir);
    await restartProgram();
  }
});

test('in English the link screen shows the back end\'s texts, previews only what plays and labels a cut as its file', { skip: missing }, async () => {
  const { tab } = await guestStart(browser.context, { before: () => localStorage.setItem('app_lang', 'en') });
  await tab.click('.rail-btn[data-section="linkdl"]');
  await tab.locator('.ld-input').waitFor();
  const card = async (link) => {
    await tab.fill('.ld-input', link);
    await tab.press('.ld-input', 'Enter');
    await tab.locator('.ld-card .ld-q.active').waitFor({ timeout: 60_000 });
    await waitFor(async () => ((await tab.locator('.ld-card-title').textContent()) || '') !== '', 'the card');
    return tab.locator('.ld-card-links button').filter({ hasText: /^(Посмотреть|Look)$/ }).count();
  };
  // A plain MP4 plays; an HLS playlist and a DASH manifest alone do not.
  assert.equal(await card(`${host.base}/v.mp4`), 1);
  assert.equal(await card(`${host.base}/hls/clip.m3u8`), 0);
  assert.equal(await card(`${host.base}/clip.mpd`), 0);

  // 0.5–2.5 s of the 3 s clip: the label and the file both say 0:00–0:03.
  await tab.click('.ld-range-on input');
  const slide = async (n, value) => {
    await tab.locator('.ld-slider').nth(n).evaluate((el, v) => {
      el.value = v;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }, value);
  };
  await slide(1, '2.5');
  await slide(0, '0.5');
  assert.equal(await tab.locator('.ld-range-label').textContent(), '0:00–0:03 · 0:02');
  const rows = await tab.locator('.ld-row').count();
  await tab.click('.ld-go');
  await waitFor(async () => (await tab.locator('.ld-row').count()) > rows, 'the cut\'s row');
  const cut = tab.locator('.ld-row').first();
  await waitFor(async () => (await cut.getAttribute('data-state')) === 'done', 'the cut');
  assert.match((await cut.locator('.ld-meta').textContent()) || '', /0:00–0:03$/);
  assert.ok(readdirSync(downloads).includes('clip 0-00–0-03.mp4'), readdirSync(downloads).join(', '));

  // The back end's failure text, in English.
  const login = await probeAndStart(tab, `${host.base}/login/clip.mpd`);
  await waitFor(async () => (await login.getAttribute('data-state')) === 'error', 'the refusal');
  assert.equal(await login.locator('.ld-state').textContent(),
    'The site gives this video only after sign-in — sign in to the site in Firefox, Chrome, Chromium, Edge, Brave, ' +
    'Opera or Vivaldi on this computer and press “Retry”');
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'linkdl_english.png') });
  await tab.close();
});

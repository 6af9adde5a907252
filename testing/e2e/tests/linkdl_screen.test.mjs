// The link download screen against the real program: Debian's yt-dlp (in
// the place of the downloaded tools) reads a DASH clip the fake download
// host serves, the page probes the pasted link, starts the download and
// follows its row to "done" with a real H.264 file in the download folder;
// a link whose download the site refuses by country ends as "geo" with its
// text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { appData, launchBrowser } from '../lib/harness.mjs';
import { guestStart, waitFor } from '../lib/frontend_program.mjs';
import { haveDownloadHost, startDownloadHost } from '../lib/download_host.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const dataHome = process.env.XDG_DATA_HOME || join(process.env.HOME, '.local', 'share');
const linkdlDir = join(dataHome, 'Corvanta', 'Lumbrook', 'Studio', 'linkdl');
const missing = (!haveDownloadHost() && 'the fake download host is not built') ||
  (!existsSync('/usr/bin/yt-dlp') && 'yt-dlp is not installed') ||
  (!existsSync('/usr/bin/ffprobe') && 'ffmpeg is not installed');

const GEO = 'Видео недоступно в вашей стране — попробуйте с VPN';

let browser;
let host;
let downloads;

// A program past the tools' size rule that runs Debian's yt-dlp, except
// that a download of anything below /geo/ is refused by country.
function launcher() {
  let s = '#!/bin/bash\n' +
    'prev=\nfor a in "$@"; do\n' +
    '  if [ "$prev" = --load-info-json ] && grep -q "/geo/" "$a"; then\n' +
    '    echo "ERROR: [generic] clip: The uploader has not made this video available in your country" >&2; exit 1\n' +
    '  fi\n  prev=$a\ndone\nexec /usr/bin/yt-dlp "$@"\n';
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
    ' -c:v libx264 -preset ultrafast -c:a aac -b:a 64k -f dash -seg_duration 1 -use_template 1' +
    " -use_timeline 0 -adaptation_sets 'id=0,streams=0,1 id=1,streams=2' clip.mpd" +
    ' && sed -i \'s|frameRate="25/1"|frameRate="25"|g\' clip.mpd'], { cwd: clip });
  cpSync(clip, site, { recursive: true });
  cpSync(clip, join(site, 'geo'), { recursive: true });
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
  assert.equal(await geo.locator('.ld-state').textContent(), GEO);
  assert.equal(await tab.locator('.ld-tab[data-filter="failed"] .ld-count').textContent(), '1');
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'linkdl_screen.png') });

  await tab.close();
});

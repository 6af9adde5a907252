// The real installer, headless in a fresh HOME of its own, and its page.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './wait.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const setupProgram = process.env.CV_E2E_SETUP || join(root, 'build', 'setup', 'corvanta_setup');
export const haveInstaller = existsSync(setupProgram);
const running = [];

export { waitFor };

export function readJson(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

// Starts the installer; `env` adds to its environment. Its page opens in a
// new tab of `context`.
export async function startInstaller(context, env = {}) {
  const home = mkdtempSync(join(tmpdir(), 'cv-setup-e2e-'));
  const config = join(home, '.config');
  mkdirSync(config, { recursive: true });
  const childEnv = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: config,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    TMPDIR: home,
    CV_SETUP_TEST: '',
    ...env,
  };
  for (const k of ['DISPLAY', 'WAYLAND_DISPLAY', 'APPDATA', 'LOCALAPPDATA', 'CV_DIALOG_ANSWERS']) if (!(k in env)) delete childEnv[k];
  const child = spawn(setupProgram, [], { env: childEnv, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const entry = { child, home, config };
  running.push(entry);
  const info = await waitFor(() => readJson(join(config, 'com.dravell.corvantastudio.setup', 'webview.json')), 'the installer page server');
  const tab = await context.newPage();
  entry.tab = tab;
  await tab.setViewportSize({ width: 760, height: 460 });
  // The page's fluid background, drawn here by the software GL of headless
  // Chromium, takes a core for itself as long as it runs: on a machine of two
  // cores it starves the installer and the rest of the suite. The page's own
  // still picture (as for a user who asks for less motion) costs nothing.
  await tab.emulateMedia({ reducedMotion: 'reduce' });
  await tab.goto(`http://127.0.0.1:${info.port}/index.html?s=${info.secret}`);
  return { tab, home, config, child, port: info.port, output: () => out };
}

// Ends every installer started here and any program it started.
export async function stopInstallers() {
  for (const { child, home, config, tab } of running) {
    await tab?.close().catch(() => {});
    const program = readJson(join(config, 'com.dravell.corvantastudio', 'webview.json'));
    if (program?.pid) {
      try { process.kill(program.pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  }
  running.length = 0;
}

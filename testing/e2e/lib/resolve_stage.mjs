// The Resolve stand-in for browser tests: a program of Resolve's name
// running (a copy of sleep), the mock's fuscript, the scene the mock reads
// and the dump it writes, the environment that points the program at them,
// and the bridge started inside the mock once the program has installed it.
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const mockDir = join(root, 'testing', 'resolve_mock');

export function stageResolve({ dir, tag, scene, maxSeconds = 300, env = {} }) {
  const install = join(dir, 'opt');
  mkdirSync(join(install, 'bin'), { recursive: true });
  mkdirSync(join(dir, 'user', 'Fusion'), { recursive: true });
  symlinkSync(join(mockDir, 'fuscript'), join(install, 'bin', 'fuscript'));
  // Resolve counts as running while a program of its name runs.
  const exeName = `resolve-${tag}-${process.pid}`;
  copyFileSync('/bin/sleep', join(install, 'bin', exeName));
  const resolveProcess = spawn(join(install, 'bin', exeName), ['900'], { stdio: 'ignore' });
  writeFileSync(join(dir, 'state.json'), JSON.stringify(scene));
  const dump = join(dir, 'state.json.out');
  Object.assign(process.env, {
    CV_RESOLVE_USER_DIR: join(dir, 'user'),
    CV_RESOLVE_INSTALL_DIR: install,
    CV_RESOLVE_EXE_NAME: exeName,
    CV_MOCK_RESOLVE_STATE: join(dir, 'state.json'),
    CV_MOCK_RESOLVE_DUMP: dump,
    CV_MOCK_RESOLVE_MAX_SECONDS: String(maxSeconds),
    ...env,
  });
  const bridgeDir = join(dir, 'user', 'Fusion', 'Scripts', 'Utility', 'Corvanta');
  let bridge = null;
  return {
    dump,
    state: () => JSON.parse(readFileSync(dump, 'utf8')),
    // The program puts the bridge into Resolve's scripts folder; Resolve runs it.
    async startBridge() {
      const script = join(bridgeDir, 'bridge.lua');
      await waitFor(() => existsSync(script), 'the bridge in Resolve\'s folder');
      bridge = spawn('luajit', [join(mockDir, 'harness.lua'), 'inside', script], { stdio: 'ignore', env: process.env });
      const beat = join(bridgeDir, 'heartbeat.txt');
      await waitFor(() => existsSync(beat) && Math.abs(Date.now() / 1000 - Number(readFileSync(beat, 'utf8'))) < 5, 'the bridge\'s heartbeat');
    },
    stop() {
      try { if (existsSync(join(dir, 'user'))) writeFileSync(join(bridgeDir, 'stop.txt'), ''); } catch { /* no bridge */ }
      bridge?.kill('SIGKILL');
      resolveProcess.kill('SIGKILL');
    },
  };
}

// The fake helper program where the program looks for it: `engines` are the
// engine scripts whose presence tells the program an engine is installed
// (paths under _internal), `scripts` the fake's own files to copy beside it.
export function installFakeHelper(engines, scripts) {
  const helper = join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio', 'helper', 'lbhelper');
  for (const e of engines) {
    mkdirSync(dirname(join(helper, '_internal', e)), { recursive: true });
    writeFileSync(join(helper, '_internal', e), '# fake\n');
  }
  for (const f of ['lbhelper', ...scripts]) {
    copyFileSync(join(root, 'testing', 'fake_helper', f), join(helper, f));
    chmodSync(join(helper, f), 0o755);
  }
  return helper;
}

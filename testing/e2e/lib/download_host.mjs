// The fake download host program (testing/fake_download_host) for browser
// tests: serves a folder the test builds on 127.0.0.1, optionally throttled,
// and hands back its request log when stopped.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const downloadHostProgram =
  process.env.CV_FAKE_DOWNLOAD_HOST_BIN || join(root, 'build', 'testing', 'fake_download_host', 'fake_download_host');

export function haveDownloadHost() {
  return existsSync(downloadHostProgram);
}

// Starts the host on `dir`; answers { base, stop }. stop() ends it through
// end of input and resolves to its request log, one { method, target, range }
// per request.
export function startDownloadHost(dir, { chunk = 0, pauseMs = 0 } = {}) {
  const args = ['--root', dir];
  if (chunk) args.push('--throttle-chunk', String(chunk), '--throttle-ms', String(pauseMs));
  const child = spawn(downloadHostProgram, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const ended = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^port (\d+)\n/.exec(out);
      if (!m) return;
      child.stdout.removeAllListeners('data');
      child.stdout.resume();
      resolve({
        base: `http://127.0.0.1:${m[1]}`,
        async stop() {
          child.stdin.end();
          const code = await ended;
          if (code !== 0) throw new Error(`fake download host ended with ${code}: ${err}`);
          return err
            .split('\n')
            .filter(Boolean)
            .map((line) => {
              const [method, target, range = ''] = line.split(' ');
              return { method, target, range };
            });
        },
      });
    });
    ended.then((code) => reject(new Error(`fake download host ended before its port (${code}): ${err}`)));
  });
}

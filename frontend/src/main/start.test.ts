// The start sequence of window main, with the back end stubbed at the page
// module's invoke from the command table's reply shapes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Replies = Record<string, unknown | ((args: Record<string, unknown>) => unknown)>;
const calls: { cmd: string; args: Record<string, unknown> }[] = [];

async function startWith(replies: Replies): Promise<void> {
  calls.length = 0;
  const ipc = await import('../ipc');
  ipc.setInvokeTransport(async (cmd, args) => {
    calls.push({ cmd, args });
    if (!(cmd in replies)) throw `command ${cmd} not found`;
    const r = replies[cmd];
    return typeof r === 'function' ? (r as (a: Record<string, unknown>) => unknown)(args) : r;
  });
  await import('./main');
  // Let the awaited replies of the start run through.
  await vi.advanceTimersByTimeAsync(0);
}

const argsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  document.body.className = 'booting';
  localStorage.clear();
  vi.resetModules();
  vi.stubGlobal('EventSource', undefined);
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('start sequence', () => {
  it('a saved e-mail starts signed in and syncs the sound statistics 5 s later', async () => {
    await startWith({
      get_saved_email: 'ed@example.com', get_nickname: 'editor', get_ai_enabled: true,
      refresh_account: 'OK', sync_sfx_cloud: null, show_at_mouse: null, get_ui_flag: true,
    });
    expect(document.body.classList.contains('booting')).toBe(false);
    expect(document.body.classList.contains('guest')).toBe(false);
    expect(document.getElementById('authScreen')!.hidden).toBe(true);
    expect(argsOf('show_at_mouse')).toEqual([{}]);
    expect(argsOf('refresh_account')).toHaveLength(1);
    expect(argsOf('sync_sfx_cloud')).toEqual([]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(argsOf('sync_sfx_cloud')).toEqual([{ email: 'ed@example.com' }]);
  });

  it.each([
    ['the very first start greets with the sign-in screen', false, false],
    ['a later guest start goes straight to the app', true, true],
    ['without the onboarding flag the app opens as a guest', 'missing', true],
  ])('%s', async (_name, onboarded, appOnly) => {
    const replies: Replies = { get_saved_email: null, show_at_mouse: null, launched_by_autostart: false, get_ui_flag: true };
    if (onboarded !== 'missing') replies.get_onboarding_done = onboarded;
    await startWith(replies);
    expect(document.body.classList.contains('guest')).toBe(true);
    expect(argsOf('show_at_mouse')).toEqual([{ center: true }]);
    expect(document.getElementById('authScreen')!.hidden).toBe(appOnly);
    expect(document.querySelector<HTMLElement>('#screen-sfx')!.hidden).toBe(false);
  });

  it('a failing back end still shows the window as a guest', async () => {
    await startWith({});
    expect(document.body.classList.contains('booting')).toBe(false);
    expect(document.body.classList.contains('guest')).toBe(true);
    expect(calls.some((c) => c.cmd === 'show_at_mouse')).toBe(true);
  });
});

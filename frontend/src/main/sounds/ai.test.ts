// The meaning search's failures reach the screen: a model set that does not
// fit is said, not dropped.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ERROR_WORDS } from '../../lib/error_text';

beforeEach(() => {
  document.body.innerHTML = '';
  vi.resetModules();
});

describe('meaning search', () => {
  it('says once that the model set does not fit, then keeps to the text search', async () => {
    const ipc = await import('../../ipc');
    const asked: string[] = [];
    ipc.setInvokeTransport(async (cmd) => {
      asked.push(cmd);
      if (cmd === 'sfx_ai_search') throw 'models';
      throw `command ${cmd} not found`;
    });
    const ai = await import('./ai');
    const found = vi.fn();
    await ai.searchSounds('dog', () => true, found);
    await ai.searchSounds('cat', () => true, found);
    expect(found).not.toHaveBeenCalled();
    const toasts = [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent ?? '');
    expect(toasts.filter((t) => t.includes(ERROR_WORDS.models[0]))).toHaveLength(1);
    expect(asked.filter((c) => c === 'sfx_ai_search')).toHaveLength(1);
    expect(ai.meaningAvailable()).toBe(false);
  });
});

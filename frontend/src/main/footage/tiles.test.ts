// A name the user gave is shown as it is in English mode too.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FootItem } from '../../lib/footage_core';

beforeEach(() => {
  document.body.innerHTML = '';
  localStorage.clear();
  vi.resetModules();
});

describe('footage tiles in English', () => {
  it('keep the file name the user gave', async () => {
    const ipc = await import('../../ipc');
    ipc.setInvokeTransport(async () => null);
    const i18n = await import('../i18n_dom');
    const { buildTile } = await import('./tiles');
    const it0 = { id: 'a', path: '/v/Кадр 4.mov', name: 'Кадр 4', ext: 'mov', poster: '', sprite: '', still: false } as unknown as FootItem;
    const tile = buildTile(it0);
    document.body.append(tile);
    i18n.setLang('en', false);
    expect(tile.querySelector('.ft-name')!.textContent).toBe('Кадр 4');
    expect(tile.getAttribute('title')).toBe('Кадр 4');
    // the screen's own words around it do read in English
    expect(tile.querySelector('.ft-fav')!.getAttribute('aria-label')).not.toMatch(/[а-я]/i);
  });
});

import { describe, expect, it } from 'vitest';
import { feedItems, latestRelease, pluginRows, type MyPlugin } from './plugins_core';

const plugin = (over: Partial<MyPlugin>): MyPlugin => ({ id: 1, title: 'P', version: '', archive_url: '', image_url: null, versions: [], ...over });

describe('latestRelease', () => {
  it.each([
    [plugin({ version: '1', archive_url: 'a1', versions: [{ version: '2', archive_url: 'a2', is_latest: true }] }), { version: '2', archiveUrl: 'a2' }],
    [plugin({ version: '1', archive_url: 'a1', versions: [{ version: '2', archive_url: 'a2', is_latest: false }] }), { version: '1', archiveUrl: 'a1' }],
    [plugin({ versions: [{ version: '3', archive_url: 'a3', is_latest: false }] }), { version: '3', archiveUrl: 'a3' }],
    [plugin({ version: '1' }), null],
  ])('picks the release to install (%#)', (p, want) => {
    expect(latestRelease(p)).toEqual(want);
  });
});

describe('pluginRows', () => {
  it('joins the account list with what is installed', () => {
    const mine = [
      plugin({ id: 1, version: '1', archive_url: 'a' }),
      plugin({ id: 2, version: '2', archive_url: 'b' }),
      plugin({ id: 3, version: '1', archive_url: 'c' }),
      plugin({ id: 4, version: '1', archive_url: 'd', image_url: 'file:///etc/passwd' }),
      plugin({ id: 1, title: 'again' }),
    ];
    const rows = pluginRows(mine, {
      2: { version: '2', enabled: false, drfx_files: ['b.drfx'] },
      3: { version: '0.9', enabled: true, drfx_files: ['c.drfx'] },
      1: { version: '1', enabled: true, drfx_files: ['a.drfx'] },
    });
    expect(rows.map((r) => [r.id, r.state])).toEqual([[1, 'on'], [2, 'off'], [3, 'update'], [4, 'install']]);
    expect(rows[3].image).toBeNull();
  });
});

describe('feedItems', () => {
  it('keeps the items in order and drops what is not one', () => {
    const items = feedItems({ items: [{ id: 1, name: 'A', poster: 'https://x/p.jpg', url: 'javascript:alert(1)' }, 5, { id: 2 }, { title: 'B', owned: true, buy_url: 'https://shop/b' }] });
    expect(items!.map((i) => [i.name, i.owned, i.url, i.poster])).toEqual([['A', false, '', 'https://x/p.jpg'], ['B', true, 'https://shop/b', '']]);
    expect(feedItems({ items: [] })).toEqual([]);
  });

  it.each([['an empty object', {}], ['null', null], ['a list', [1, 2]], ['items not a list', { items: 'x' }]])('%s is no feed', (_n, reply) => {
    expect(feedItems(reply)).toBeNull();
  });
});

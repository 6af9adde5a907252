import { describe, expect, it } from 'vitest';
import { ageText, clearNotice, droppableMedia, dropNotice, inboxList, readStockAnswer, stockClipId, stockDragNotice, stockFailNotice, stockProgress } from './footage_inbox_core';

const item = (id: string, inbox: string, at: number, source = 'inbox') => ({ id, inbox, at, name: id, source });

describe('the inbox list', () => {
  it('keeps inbox items of the filter, newest first', () => {
    const items = [item('a', 'dl', 5), item('b', 'link', 9), item('c', 'screen', 7), item('d', 'dl', 8, '/lib')];
    expect(inboxList(items, 'all').map((i) => i.id)).toEqual(['b', 'c', 'a']);
    expect(inboxList(items, 'dl').map((i) => i.id)).toEqual(['b', 'a']);
    expect(inboxList(items, 'drop')).toEqual([]);
  });
  it('takes only media from a drop and counts in its notices', () => {
    expect(droppableMedia(['/a.MP4', '/b.txt', '/c.tiff', '/d.jpeg', '/e'])).toEqual(['/a.MP4', '/c.tiff', '/d.jpeg']);
    expect(dropNotice(1)).toBe('Файл добавлен в «Недавние» — без копии, с того же места');
    expect(dropNotice(3)).toBe('Файлов добавлено: 3 в «Недавние» — без копии, с того же места');
    expect(clearNotice(0, true)).toBe('Список и так пуст');
    expect(clearNotice(4, true)).toBe('Убрано из списка: 4 — файлы остались на своих местах');
    expect(clearNotice(4, false)).toBe('Список очищен — файлы остались на своих местах');
    expect(ageText(100, 100)).toBe('только что');
    expect(ageText(0, 7200)).toBe('2 ч');
  });
});

describe('stock answers', () => {
  it('reads hits and makes clip ids the back end accepts', () => {
    expect(stockClipId('12 3/4')).toBe('px1234');
    expect(stockClipId(undefined)).toBe('px');
    const page = readStockAnswer({ ok: true, total: 7, items: [
      { id: 5, name: 'Закат', user: 'u', tags: ['a', 3], dl: { url: 'https://x/a.mp4', size: 10 } },
      { pxid: 'q', dl: { size: 3 } }, null,
    ] });
    expect(page.total).toBe(7);
    expect(page.hits.map((h) => h.clip)).toEqual(['px5', 'pxq']);
    expect(page.hits[0].tags).toEqual(['a']);
    expect(page.hits[0].file).toEqual({ url: 'https://x/a.mp4', size: 10, w: 0, h: 0 });
    expect(page.hits[1].file).toBeNull();
    expect(readStockAnswer('<html>')).toEqual({ ok: false, err: '', total: 0, hits: [] });
    expect(readStockAnswer({ ok: false, err: 'нет' }).err).toBe('нет');
  });
});

describe('stock downloads in the page', () => {
  it.each([
    [0, 200, '0%'], [199, 200, '99%'], [200, 200, '100%'], [300, 200, '100%'], [5 * 1024 * 1024, 0, '5.0 МБ'],
  ])('shows %d of %d as %s', (got, total, text) => {
    expect(stockProgress(got, total)).toBe(text);
  });
  it('words the drag notices', () => {
    expect(stockDragNotice(262144)).toBe('Скачиваю с Pixabay · 256 КБ. Держите — как скачается, клип пойдёт в DaVinci');
    expect(stockDragNotice(0)).toBe('Скачиваю с Pixabay. Держите — как скачается, клип пойдёт в DaVinci');
    expect(stockFailNotice('Сток не отдал файл (404)')).toBe('Не скачалось — проверьте интернет · Сток не отдал файл (404)');
    expect(stockFailNotice('')).toBe('Не скачалось — проверьте интернет');
  });
});

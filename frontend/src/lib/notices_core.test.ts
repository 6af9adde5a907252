import { describe, expect, it } from 'vitest';
import { addNotice, type Notice } from './notices_core';

describe('notices', () => {
  const n = (id: number, text: string): Notice => ({ id, type: 'info', text, action: null });
  it('same text replaces the shown one', () => {
    const { keep, removed } = addNotice([n(1, 'a'), n(2, 'b')], n(3, 'a'));
    expect(keep.map((x) => x.id)).toEqual([2, 3]);
    expect(removed.map((x) => x.id)).toEqual([1]);
  });
  it('never more than three', () => {
    let list: Notice[] = [];
    for (let i = 0; i < 6; i++) list = addNotice(list, n(i, `t${i}`)).keep;
    expect(list.map((x) => x.id)).toEqual([3, 4, 5]);
  });
});

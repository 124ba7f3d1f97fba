import { describe, expect, it } from 'vitest';
import {
  arrangeRows, bandScroll, dateGroup, freshTypeAhead, historyMenus, moveFocus, moveTab, rangeSelection, sizeGroup, suggestionBase, suggestions, typeAhead,
} from '../src/tiles/files/navigation';
import type { Entry } from '../src/tiles/files/rules';

const entry = (name: string, over: Partial<Entry> = {}): Entry => ({ name, path: '/d/' + name, dir: false, size: 1, ...over }) as Entry;

describe('keyboard focus', () => {
  it.each([
    // key, focus, count, columns, view height, grid → new focus
    ['ArrowDown', 0, 10, 1, 260, false, 1],
    ['ArrowDown', 1, 10, 4, 400, true, 5],
    ['ArrowDown', 8, 10, 4, 400, true, 9],
    ['ArrowUp', 1, 10, 4, 400, true, 0],
    ['ArrowRight', 3, 10, 1, 260, false, null],
    ['ArrowRight', 3, 10, 4, 400, true, 4],
    ['Home', 7, 10, 1, 260, false, 0],
    ['End', 0, 10, 1, 260, false, 9],
    ['PageDown', 0, 100, 1, 260, false, 10],
    ['PageDown', 0, 100, 3, 164, true, 6],
    ['PageDown', 0, 100, 1, 0, false, 10],
    ['PageUp', 50, 100, 1, 52, false, 48],
    ['x', 0, 10, 1, 260, false, null],
  ] as const)('%s from %i (%i rows, %i columns)', (key, focus, count, cols, h, grid, out) =>
    expect(moveFocus(key, focus, count, cols, h, grid)).toBe(out));

  it('a range runs from the anchor to the focus either way', () => {
    const rows = ['a', 'b', 'c', 'd'].map((p) => ({ path: p }));
    expect(rangeSelection(rows, 1, 3)).toEqual(['b', 'c', 'd']);
    expect(rangeSelection(rows, 3, 0)).toEqual(['a', 'b', 'c', 'd']);
  });
});

describe('type-ahead', () => {
  const names = ['Apple', 'apricot', 'Banana', 'berry', 'Cherry'];
  const run = (keys: [string, number][], focus = 0) => {
    let s = freshTypeAhead();
    const out: (number | null)[] = [];
    for (const [k, t] of keys) {
      const r = typeAhead(s, k, t, names, focus);
      s = r.state;
      if (r.index != null) focus = r.index;
      out.push(r.index);
    }
    return out;
  };

  it.each([
    ['a prefix typed quickly', [['a', 0], ['p', 100], ['r', 200]], [0, 0, 1]],
    ['the same letter steps to the next match and wraps', [['b', 0], ['b', 300], ['b', 600]], [2, 3, 2]],
    ['a pause starts over', [['b', 0], ['c', 800]], [2, 4]],
    ['no match moves nothing', [['z', 0]], [null]],
  ] as const)('%s', (_n, keys, out) => expect(run(keys as unknown as [string, number][])).toEqual(out));
});

describe('arrange by', () => {
  const now = Date.parse('2026-12-14T12:00:00Z');
  const day = 86_400_000;

  it.each([
    [now - 1000, 'Today'],
    [now - day - 1, 'Yesterday'],
    [now - 6 * day, 'Earlier this week'],
    [now - 29 * day, 'Earlier this month'],
    [now - 364 * day, 'Earlier this year'],
    [now - 400 * day, 'Older'],
    [undefined, 'Unknown date'],
  ])('date %s is %s', (t, label) => expect(dateGroup(t, now)).toBe(label));

  it.each([
    [{ dir: true, size: 0 }, 'Folders'],
    [{ dir: false, size: 0 }, 'Empty (0 KB)'],
    [{ dir: false, size: 999_999 }, 'Under 1 MB'],
    [{ dir: false, size: 1_000_000 }, '1–100 MB'],
    [{ dir: false, size: 100_000_000 }, '100 MB – 1 GB'],
    [{ dir: false, size: 1_000_000_000 }, 'Over 1 GB'],
  ])('size %j is %s', (e, label) => expect(sizeGroup(e)).toBe(label));

  it('groups in the set order with natural name order inside, whatever the sort', () => {
    const rows = [entry('b10', { size: 5 }), entry('b2', { size: 5 }), entry('big', { size: 2_000_000 }), entry('dir', { dir: true, size: 0 })];
    const g = arrangeRows(rows, 'size', { now, kindOf: () => '', tagOf: () => undefined, tagLabel: () => undefined });
    expect(g.map((x) => [x.label, x.rows.map((r) => r.name)])).toEqual([
      ['Folders', ['dir']],
      ['Under 1 MB', ['b2', 'b10']],
      ['1–100 MB', ['big']],
    ]);
    const tagged = arrangeRows(rows, 'tags', { now, kindOf: () => '', tagOf: (p) => (p.endsWith('b2') ? 'red' : p.endsWith('big') ? 'weird' : undefined), tagLabel: (id) => (id === 'red' ? 'Red' : undefined) });
    expect(tagged.map((x) => x.label)).toEqual(['No Tags', 'Red', 'Tagged']);
  });
});

describe('address bar', () => {
  it.each([
    ['/home/us', { dir: '/home', prefix: 'us' }],
    ['/ho', { dir: '/', prefix: 'ho' }],
    ['/home/', { dir: '/home', prefix: '' }],
    ['C:\\Us', { dir: 'C:\\', prefix: 'Us' }],
    ['nothing', null],
  ])('%s', (typed, out) => expect(suggestionBase(typed)).toEqual(out));

  it('offers at most eight folders starting with the typed text, any case', () => {
    const list = [...Array.from({ length: 12 }, (_, i) => entry('Music' + i, { dir: true })), entry('music.txt'), entry('Other', { dir: true })];
    const s = suggestions(list, 'mu');
    expect(s).toHaveLength(8);
    expect(s.every((x) => x.name.startsWith('Music'))).toBe(true);
  });

  it('history menus list earlier entries nearest first and later ones in order', () => {
    expect(historyMenus(['/a', '/b', '/c', '/d'], 2)).toEqual({
      back: [{ path: '/b', index: 1 }, { path: '/a', index: 0 }],
      forward: [{ path: '/d', index: 3 }],
    });
  });

  it.each([
    [100, 100, 400, -18],
    [114, 100, 400, -9],
    [50, 100, 400, -18],
    [40, 100, 400, 0],
    [200, 100, 400, 0],
    [390, 100, 400, 12],
    [500, 100, 400, 0],
  ])('band scroll at %i in [%i, %i] is %i', (y, top, bottom, px) => expect(bandScroll(y, top, bottom)).toBe(px));
});

describe('a tab dragged onto another goes before it, onto the end last', () => {
  const tabs = [1, 2, 3, 4].map((id) => ({ id }));
  it.each([
    ['the last before the first', 4, 1, [4, 1, 2, 3]],
    ['the first before the third', 1, 3, [2, 1, 3, 4]],
    ['the second to the end', 2, null, [1, 3, 4, 2]],
    ['onto itself', 3, 3, [1, 2, 3, 4]],
    ['the last to the end', 4, null, [1, 2, 3, 4]],
    ['an unknown tab', 9, 1, [1, 2, 3, 4]],
    ['before an unknown tab', 2, 9, [1, 2, 3, 4]],
  ] as const)('%s', (_, id, before, order) => expect(moveTab(tabs, id, before).map((t) => t.id)).toEqual(order));
});

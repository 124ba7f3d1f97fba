import { describe, expect, it } from 'vitest';
import { cellBox, gridLayout, linesInView, nearestScroll, poolSize, windowRange } from '../src/tiles/files/virtual';

describe('the rows drawn for a scroll position', () => {
  it.each([
    // top, height, count, size, overscan, first, last
    [0, 260, 2000, 26, 6, 0, 16],
    [2600, 260, 2000, 26, 6, 94, 116],
    [2610, 260, 2000, 26, 0, 100, 111], // a row cut at each edge is drawn
    [51_740, 260, 2000, 26, 6, 1984, 2000], // the end of the list
    [0, 260, 5, 26, 6, 0, 5], // fewer rows than fit
    [0, 260, 0, 26, 6, 0, 0],
    [-40, 260, 2000, 26, 0, 0, 10], // an overscrolled top counts as the top
    [99_999, 260, 10, 26, 6, 4, 10], // scrolled past a list that shrank: its last rows
  ])('top %i height %i of %i rows', (top, height, count, size, overscan, first, last) =>
    expect(windowRange(top, height, count, size, overscan)).toEqual({ first, last }));

  it('never draws more rows than there are places for them', () => {
    for (const height of [0, 25, 26, 27, 260, 899]) {
      const places = poolSize(height, 26);
      for (let top = 0; top < 2000; top += 7) {
        const { first, last } = windowRange(top, height, 1000, 26);
        expect(last - first).toBeLessThanOrEqual(places);
      }
    }
  });
});

describe('the icon grid lays itself out by arithmetic', () => {
  it.each([
    // width, cell, gap, columns
    [400, 76, 6, 4], [410, 76, 6, 5], [81, 76, 6, 1], [10, 76, 6, 1], [0, 76, 6, 1],
  ])('%i pixels wide for %i-pixel cells: %i columns', (width, cell, gap, columns) =>
    expect(gridLayout(10, new Map(), width, cell, cell + 10, gap, 22).columns).toBe(columns));

  it('starts each group on a line of its own under its header', () => {
    // 4 columns; groups at 0 (3 cells), 3 (6 cells) and 9 (1 cell).
    const g = gridLayout(10, new Map([[0, 'A'], [3, 'B'], [9, 'C']]), 400, 76, 86, 6, 22);
    expect(g.lines.map((l) => (l.head ? `${l.head}@${l.top}` : `${l.first}-${l.last}@${l.top}`))).toEqual([
      'A@0', '0-3@28', 'B@120', '3-7@148', '7-9@240', 'C@332', '9-10@360',
    ]);
    expect(g.height).toBe(446);
    expect(cellBox(g, 0)).toEqual({ left: 0, top: 28, right: 76, bottom: 114 });
    expect(cellBox(g, 8)).toEqual({ left: 82, top: 240, right: 158, bottom: 326 });
    expect(cellBox(g, 9)).toEqual({ left: 0, top: 360, right: 76, bottom: 446 });
    expect(cellBox(g, 10)).toBeNull();
  });

  it('draws the lines meeting the view', () => {
    const g = gridLayout(1000, new Map(), 400, 76, 86, 6, 22); // 250 lines, 92 pixels apart
    expect(linesInView(g.lines, 0, 300, 0)).toEqual({ first: 0, last: 4 });
    expect(linesInView(g.lines, 920, 300, 0)).toEqual({ first: 10, last: 14 });
    expect(linesInView(g.lines, 915, 4, 0)).toEqual({ first: 10, last: 10 }); // only the gap below line 9
    expect(linesInView(g.lines, 920, 300, 2)).toEqual({ first: 8, last: 16 });
    expect(linesInView(g.lines, 30_000, 300, 2)).toEqual({ first: 248, last: 250 });
    expect(linesInView([], 0, 300)).toEqual({ first: 0, last: 0 });
  });
});

describe('a focused item out of view is scrolled to its nearest edge', () => {
  it.each([
    // scrolled to, view height, item top, item bottom, new position
    [100, 200, 150, 176, 100], // in view: no move
    [100, 200, 50, 76, 50], // above: its top at the view's top
    [100, 200, 300, 326, 126], // below: its bottom at the view's bottom
    [100, 50, 300, 400, 300], // taller than the view: its top
  ])('at %i (%i high), item %i-%i', (at, height, top, bottom, to) => expect(nearestScroll(at, height, top, bottom)).toBe(to));
});

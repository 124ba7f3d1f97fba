import { describe, expect, it } from 'vitest';
import { fitMenu } from '../src/tiles/files/menuPlace';

// A window of 1040 x 720, margins of 8, a menu of 190 x 300 unless said otherwise.
describe('a menu is placed by its measured size inside the window', () => {
  it.each([
    ['fits at the pointer', 100, 100, 190, 300, { left: 100, top: 100, maxHeight: null }],
    ['flips above a pointer near the bottom', 100, 700, 190, 300, { left: 100, top: 400, maxHeight: null }],
    ['flips left of a pointer near the right edge', 1000, 100, 190, 300, { left: 810, top: 100, maxHeight: null }],
    ['ends exactly at the margin', 842, 412, 190, 300, { left: 842, top: 412, maxHeight: null }],
    ['moves inside when it fits neither below nor above', 100, 400, 190, 600, { left: 100, top: 112, maxHeight: null }],
    ['scrolls when taller than the window', 100, 400, 190, 800, { left: 100, top: 8, maxHeight: 704 }],
    ['moves inside when it fits neither right nor left', 150, 100, 1000, 300, { left: 32, top: 100, maxHeight: null }],
  ] as const)('%s', (_, x, y, w, h, place) => expect(fitMenu(x, y, w, h, 1040, 720)).toEqual(place));

  it('never leaves the window, wherever the pointer is', () => {
    for (const [x, y] of [[0, 0], [1040, 720], [-20, 900], [520, 360]]) {
      for (const [w, h] of [[190, 33 * 24], [190, 100], [400, 700]]) {
        const p = fitMenu(x, y, w, h, 1040, 720);
        const height = p.maxHeight ?? h;
        expect(p.left).toBeGreaterThanOrEqual(8);
        expect(p.left + w).toBeLessThanOrEqual(1032);
        expect(p.top).toBeGreaterThanOrEqual(8);
        expect(p.top + height).toBeLessThanOrEqual(712);
      }
    }
  });
});

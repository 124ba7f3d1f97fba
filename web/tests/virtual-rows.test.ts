import { describe, expect, it } from 'vitest';
import { UNMEASURED_ROWS, rowWindow } from '../src/canvas/virtual';

// Rows of 20 px, except where a table says otherwise.
const h = (special: Record<number, number> = {}) => (i: number) => special[i] ?? 20;

describe('the rows a long list draws', () => {
  it.each([
    ['empty', 0, 0, 100, { first: 0, last: 0, before: 0, after: 0 }],
    ['the top, with overscan below', 1000, 0, 100, { first: 0, last: 25, before: 0, after: 975 * 20 }],
    ['the middle', 1000, 10_000, 100, { first: 480, last: 525, before: 9600, after: 475 * 20 }],
    ['the end', 1000, 19_900, 100, { first: 975, last: 1000, before: 19_500, after: 0 }],
    ['scrolled past a list that shrank', 10, 5000, 100, { first: 9, last: 10, before: 180, after: 0 }],
  ])('%s', (_n, count, top, viewport, want) => {
    const w = rowWindow(count, h(), top, viewport);
    expect(w).toEqual(want);
    // The spacers and the drawn rows always add up to the whole list.
    let drawn = 0;
    for (let i = w.first; i < w.last; i++) drawn += 20;
    expect(w.before + drawn + w.after).toBe(count * 20);
  });

  it('uses the measured heights', () => {
    const w = rowWindow(100, h({ 0: 500, 1: 500 }), 900, 100, 0);
    expect(w).toMatchObject({ first: 1, before: 500 });
    expect(w.last).toBe(2);
  });

  it('draws only the last rows while the box has no height', () => {
    const w = rowWindow(1000, h(), 0, 0);
    expect(w).toEqual({ first: 1000 - UNMEASURED_ROWS, last: 1000, before: (1000 - UNMEASURED_ROWS) * 20, after: 0 });
    expect(rowWindow(5, h(), 0, 0)).toEqual({ first: 0, last: 5, before: 0, after: 0 });
  });
});

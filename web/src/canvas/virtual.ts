// Which rows of a long list of rows of differing heights to draw: only those in or near the
// visible part of the scrolled box. Heights not measured yet count as an estimate.

export const ESTIMATED_ROW_PX = 22;
export const OVERSCAN_PX = 400;
// Rows drawn while the box has no height to go by (closed, or not laid out yet): the last ones,
// which is where the log sits.
export const UNMEASURED_ROWS = 40;

export interface RowWindow {
  first: number; // first row drawn
  last: number; // one past the last row drawn
  before: number; // height of the rows above the first one drawn
  after: number; // height of the rows below the last one drawn
}

export function rowWindow(
  count: number,
  height: (i: number) => number,
  scrollTop: number,
  viewport: number,
  overscan = OVERSCAN_PX,
): RowWindow {
  if (count === 0) return { first: 0, last: 0, before: 0, after: 0 };
  if (viewport <= 0) {
    const first = Math.max(0, count - UNMEASURED_ROWS);
    let before = 0;
    for (let i = 0; i < first; i++) before += height(i);
    return { first, last: count, before, after: 0 };
  }
  const top = Math.max(0, scrollTop - overscan);
  const bottom = scrollTop + viewport + overscan;
  let y = 0;
  let i = 0;
  while (i < count && y + height(i) <= top) y += height(i++);
  // Past the end (the list shrank under a scrolled box): keep the last row.
  if (i === count) {
    i = count - 1;
    y -= height(i);
  }
  const first = i;
  const before = y;
  while (i < count && y < bottom) y += height(i++);
  const last = i;
  let after = 0;
  for (; i < count; i++) after += height(i);
  return { first, last, before, after };
}

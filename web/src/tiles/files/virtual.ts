// Which rows or cells of a long list are drawn: only those in view and a few beyond each edge, so
// that a folder of thousands of items costs what a screenful costs, however far it is scrolled.

// Items drawn beyond each edge of the view, so that a scroll the compositor runs ahead of the
// page rarely shows an empty strip.
export const OVERSCAN = 6;

// The items [first, last) of a list of `count` items of `size` pixels each that meet the view
// from `top` to `top + height`, widened by `overscan` items at each end.
export function windowRange(top: number, height: number, count: number, size: number, overscan = OVERSCAN): { first: number; last: number } {
  if (count <= 0 || size <= 0) return { first: 0, last: 0 };
  const from = Math.floor(Math.max(0, top) / size);
  const to = Math.ceil((Math.max(0, top) + Math.max(0, height)) / size);
  return { first: Math.max(0, Math.min(count, from) - overscan), last: Math.min(count, to + overscan) };
}

// How many items can be drawn at once for a view `height` pixels high (see windowRange): the
// number of places a drawn item can take among the list's elements.
export function poolSize(height: number, size: number, overscan = OVERSCAN): number {
  return Math.ceil(Math.max(0, height) / size) + 1 + 2 * overscan;
}

// ---- the icon grid ----------------------------------------------------------------------------

// One line of the icon grid: a group's header, or up to `columns` cells [first, last).
export interface GridLine {
  top: number;
  height: number;
  head?: string;
  first: number;
  last: number;
}

export interface GridLayout {
  columns: number;
  cellW: number;
  // Distance from one cell's left edge to the next one's.
  pitch: number;
  lines: GridLine[];
  // Height of everything, from the top of the first line to the bottom of the last.
  height: number;
}

// The grid's lines for `count` cells of `cellW` x `cellH` pixels with `gap` pixels between them, in
// a space `width` pixels wide; `heads` maps the index of a group's first cell to the group's label,
// and each group starts on a line of its own under a header line `headH` pixels high.
export function gridLayout(count: number, heads: Map<number, string>, width: number, cellW: number, cellH: number, gap: number, headH: number): GridLayout {
  const pitch = cellW + gap;
  const columns = Math.max(1, Math.floor((Math.max(0, width) + gap) / pitch));
  const lines: GridLine[] = [];
  let top = 0;
  let i = 0;
  while (i < count) {
    const head = heads.get(i);
    if (head !== undefined) {
      lines.push({ top, height: headH, head, first: i, last: i });
      top += headH + gap;
    }
    // A line ends at the columns' end or where the next group starts.
    let last = Math.min(count, i + columns);
    for (let k = i + 1; k < last; k++) {
      if (heads.has(k)) {
        last = k;
        break;
      }
    }
    lines.push({ top, height: cellH, first: i, last });
    top += cellH + gap;
    i = last;
  }
  return { columns, cellW, pitch, lines, height: Math.max(0, top - gap) };
}

// The lines [first, last) that meet the view from `top` to `top + height`, widened by `overscan`
// lines at each end.
export function linesInView(lines: GridLine[], top: number, height: number, overscan = 2): { first: number; last: number } {
  // The first line whose bottom is below the view's top, and the first line starting below its end.
  let lo = 0;
  let hi = lines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].top + lines[mid].height <= top) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  hi = lines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].top < top + height) lo = mid + 1;
    else hi = mid;
  }
  return { first: Math.max(0, first - overscan), last: Math.min(lines.length, lo + overscan) };
}

// Where cell `i` lies in the grid (relative to the first line's top-left corner); null when there
// is no such cell.
export function cellBox(layout: GridLayout, i: number): { left: number; top: number; right: number; bottom: number } | null {
  const { lines, pitch, cellW } = layout;
  let lo = 0;
  let hi = lines.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const l = lines[mid];
    // A header line holds no cell: its range is empty.
    if (i < l.first) hi = mid - 1;
    else if (i >= l.last) lo = mid + 1;
    else {
      const left = (i - l.first) * pitch;
      return { left, top: l.top, right: left + cellW, bottom: l.top + l.height };
    }
  }
  return null;
}

// The scroll position that brings the span [top, bottom) into a view of `height` pixels now
// scrolled to `at`, moving as little as possible (the nearest edge); `at` when it is in view.
export function nearestScroll(at: number, height: number, top: number, bottom: number): number {
  if (top < at) return top;
  if (bottom > at + height) return Math.min(top, bottom - height);
  return at;
}

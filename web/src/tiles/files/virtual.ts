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

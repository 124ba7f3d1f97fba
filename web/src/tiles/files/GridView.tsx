// The icon grid: square cells laid out by arithmetic (fixed cell size, columns from the width), so
// only the lines meeting the view are drawn, and thumbnails are asked only for the cells drawn.
import { useMemo, useState } from 'react';
import { Thumb } from './Preview';
import type { FileProvider } from './provider';
import { Badges, RenameField, rowAttrs, type Acts } from './rows';
import { iconLabel, shownName, type Entry } from './rules';
import { useAskedScroll, useScrollFollow } from './useScrollFollow';
import { cellBox, gridLayout, linesInView, type GridLayout } from './virtual';
import { readable } from './paths';

// Padding of the icon grid inside its scrolling container, and the room between cells.
export const GRID_PAD = 6;
const GRID_GAP = 6;
const GRID_HEAD_H = 22;

export function GridView({ container, rows, heads, cell, scrollTo, height, position, layout, selSet, focus, springing, renaming, showExt, tagMap, provider, acts }: {
  container: React.RefObject<HTMLDivElement>;
  rows: Entry[];
  heads: Map<number, string>;
  cell: number;
  scrollTo: { top: number; seq: number };
  height: React.MutableRefObject<number>;
  position: React.MutableRefObject<number>;
  // The layout drawn, for the keys and the rubber band.
  layout: React.MutableRefObject<GridLayout | null>;
  selSet: Set<string>;
  focus: number;
  springing: string | null;
  renaming: string | null;
  showExt: boolean;
  tagMap: Record<string, string>;
  provider: FileProvider;
  acts: Acts;
}) {
  // The cell being renamed is drawn wherever the grid is scrolled, so its field keeps the keyboard.
  const renamingAt = renaming === null ? -1 : rows.findIndex((r) => r.path === renaming);
  return (
    <GridWindow container={container} count={rows.length} heads={heads} cell={cell} scrollTo={scrollTo} height={height} position={position} layout={layout}
      pinned={renamingAt >= 0 ? renamingAt : null} render={(i, place) => {
        const e = rows[i];
        return (
          <div key={e.path} {...rowAttrs(e, i, { selected: selSet.has(e.path), focused: i === focus, spring: springing === e.path }, acts)}
            style={{ ...place, width: cell, height: cell + 10 }} aria-rowindex={i + 1}>
            <Thumb provider={provider} entry={e} size={Math.round(cell * 0.6)} />
            {renaming === e.path ? (
              <RenameField initial={shownName(e.name, e.dir, showExt)} onDone={(v) => acts.current.renamed(e, v)} />
            ) : (
              <span className="files-name" title={readable(e.name)}>{iconLabel(shownName(e.name, e.dir, showExt), labelChars(cell))}</span>
            )}
            <Badges e={e} tag={tagMap[e.path]} />
          </div>
        );
      }} />
  );
}

// How many characters an icon's label shows in its two lines, for cells `cell` pixels wide (the
// label's 11 px type averages about 6.5 px a character).
export function labelChars(cell: number): number {
  return 2 * Math.max(4, Math.floor((cell - 16) / 6.5));
}

// The icon grid's cells in and near view.
function GridWindow({ container, count, heads, cell, render, scrollTo, height, position, layout, pinned }: {
  container: React.RefObject<HTMLDivElement>;
  count: number;
  heads: Map<number, string>;
  cell: number;
  render(index: number, place: React.CSSProperties): React.ReactNode;
  scrollTo: { top: number; seq: number };
  height: React.MutableRefObject<number>;
  position: React.MutableRefObject<number>;
  layout: React.MutableRefObject<GridLayout | null>;
  // A cell drawn even out of view.
  pinned: number | null;
}) {
  const [view, setView] = useState({ top: 0, width: 0, height: 0 });
  const cellH = cell + 10;
  const g = useMemo(() => gridLayout(count, heads, view.width - 2 * GRID_PAD, cell, cellH, GRID_GAP, GRID_HEAD_H), [count, heads, view.width, cell, cellH]);
  layout.current = g;
  const [asked, setAsked] = useState(scrollTo.seq);
  let top = view.top;
  if (asked !== scrollTo.seq) {
    top = Math.max(0, Math.min(scrollTo.top, g.height + 2 * GRID_PAD - view.height));
    setAsked(scrollTo.seq);
    setView({ ...view, top });
  }
  const lastTop = position;
  useAskedScroll(container, lastTop, view.top, asked);
  useScrollFollow(
    container,
    (el) => {
      const t = el.scrollTop;
      const w = el.clientWidth;
      const h = el.clientHeight;
      lastTop.current = t;
      height.current = h;
      setView((v) => (v.top === t && v.width === w && v.height === h ? v : { top: t, width: w, height: h }));
    },
    [container, height, position],
  );
  const { first, last } = linesInView(g.lines, top - GRID_PAD, view.height || 400);
  const out: React.ReactNode[] = [];
  let pinnedDrawn = false;
  for (let k = first; k < last; k++) {
    const line = g.lines[k];
    if (line.head !== undefined) {
      out.push(<div key={'head:' + line.head} className="files-group-head grid" style={{ position: 'absolute', top: line.top, left: 0, right: 0, height: line.height }}>{line.head}</div>);
      continue;
    }
    for (let i = line.first; i < line.last; i++) {
      out.push(render(i, { position: 'absolute', top: line.top, left: (i - line.first) * g.pitch }));
      if (i === pinned) pinnedDrawn = true;
    }
  }
  const box = pinned !== null && !pinnedDrawn ? cellBox(g, pinned) : null;
  if (box) out.push(render(pinned!, { position: 'absolute', top: box.top, left: box.left }));
  return <div className="files-grid" style={{ height: g.height, position: 'relative' }}>{out}</div>;
}

// The list view: rows of a fixed height of which only those in and near view are drawn, group
// headers of an arrangement, and folders opened in place under their rows.
import { Fragment, memo, useEffect, useState } from 'react';
import { afterPaint } from './afterPaint';
import { cellText, type Columns } from './ListHeader';
import { Thumb } from './Preview';
import type { FileProvider } from './provider';
import { cannotRead, readFailed, type Read } from './listing';
import { Badges, Caret, RenameField, ROW_H, rowAttrs, type Acts } from './rows';
import { shownName, type Entry } from './rules';
import { iconKind, wantsThumbnail } from './kinds';
import { TAGS } from './stores';
import { useAskedScroll, useScrollFollow } from './useScrollFollow';
import { OVERSCAN, poolSize, windowRange } from './virtual';

export type Slot = { head: string } | { i: number } | { child: Entry; level: number } | { note: string; level: number; key: string; retry?: string };

// The list's slots: a header takes a row's height above its group's first row, and an expanded
// folder's content follows its row. Null when each row is its own slot (nothing to build for a
// large folder); `rowSlots` gives each row's slot.
export function listSlots(rows: Entry[], heads: Map<number, string>, expanded: Record<string, Read<Entry>>, list: boolean): { slots: Slot[] | null; rowSlots: number[] } {
  if (!heads.size && (!list || !Object.keys(expanded).length)) return { slots: null, rowSlots: [] };
  const out: Slot[] = [];
  const at: number[] = [];
  const inside = (path: string, level: number) => {
    const got = expanded[path];
    if (got === undefined) return;
    if (got === 'loading') out.push({ note: 'Loading…', level, key: path });
    else if (readFailed(got)) out.push({ note: cannotRead(got.failed), level, key: path, retry: path });
    else if (!got.length) out.push({ note: 'Empty', level, key: path });
    else
      for (const c of got) {
        out.push({ child: c, level });
        if (c.dir) inside(c.path, level + 1);
      }
  };
  rows.forEach((e, i) => {
    const h = heads.get(i);
    if (h !== undefined) out.push({ head: h });
    at.push(out.length);
    out.push({ i });
    if (e.dir && list) inside(e.path, 1);
  });
  return { slots: out, rowSlots: at };
}

// The selected entries in the order the list shows them: rows, and rows of folders opened in place.
export function selectedEntries(rows: Entry[], slots: Slot[] | null, selected: Set<string>): Entry[] {
  if (!selected.size) return [];
  if (!slots) return rows.filter((r) => selected.has(r.path));
  const out: Entry[] = [];
  for (const s of slots) {
    const e = 'i' in s ? rows[s.i] : 'child' in s ? s.child : null;
    if (e && selected.has(e.path)) out.push(e);
  }
  return out;
}

// The columns' widths as style variables of the list, so that the cells themselves carry no style
// of their own (rows of alike cells then share their computed styles).
export function cellWidths(columns: Columns): React.CSSProperties {
  const out: Record<string, string> = {};
  for (const c of columns.order) out[`--files-w-${c}`] = `${columns.width[c]}px`;
  return out as React.CSSProperties;
}

export function ListView({ container, rows, slots, scrollTo, height, position, selSet, focus, springing, renaming, showExt, columns, tagMap, expanded, provider, acts }: {
  container: React.RefObject<HTMLDivElement>;
  rows: Entry[];
  slots: Slot[] | null;
  scrollTo: { top: number; seq: number };
  height: React.MutableRefObject<number>;
  position: React.MutableRefObject<number>;
  selSet: Set<string>;
  focus: number;
  springing: string | null;
  renaming: string | null;
  showExt: boolean;
  columns: Columns;
  tagMap: Record<string, string>;
  expanded: Record<string, Read<Entry>>;
  provider: FileProvider;
  acts: Acts;
}) {
  // The slot of the item being renamed: drawn wherever the list is scrolled, so its field keeps the
  // keyboard (and what was typed) while the list scrolls.
  const renamingAt = renaming === null ? null
    : slots ? slots.findIndex((s) => ('i' in s && rows[s.i].path === renaming) || ('child' in s && s.child.path === renaming))
    : rows.findIndex((r) => r.path === renaming);
  return (
    <Window container={container} count={slots ? slots.length : rows.length} rowHeight={ROW_H} scrollTo={scrollTo} height={height} position={position}
      pinned={renamingAt !== null && renamingAt >= 0 ? renamingAt : null} render={(k) => {
      const slot: Slot = slots ? slots[k] : { i: k };
      const top = k * ROW_H;
      if ('head' in slot) {
        return <div className="files-group-head" style={{ position: 'absolute', top, height: ROW_H, left: 0, right: 0 }}>{slot.head}</div>;
      }
      const place = { position: 'absolute' as const, top, height: ROW_H, left: 0, right: 0 };
      if ('note' in slot) {
        const retry = slot.retry;
        return (
          <div className="files-row note muted" style={{ ...place, paddingLeft: 10 + 18 * slot.level }}>
            <span className="files-note-text" title={slot.note}>{slot.note}</span>
            {retry && <button className="link" onClick={(ev) => { ev.stopPropagation(); acts.current.retryExpand(retry); }}>Try again</button>}
          </div>
        );
      }
      if ('child' in slot) {
        const c = slot.child;
        return (
          <div data-path={c.path} role="row" aria-selected={selSet.has(c.path)}
            className={'files-row child' + (selSet.has(c.path) ? ' selected' : '')}
            style={{ ...place, paddingLeft: 10 + 18 * slot.level }}
            onClick={(ev) => { ev.stopPropagation(); acts.current.selectChild(c.path); }}
            onDoubleClick={() => acts.current.openChild(c)}>
            <Caret e={c} open={expanded[c.path] !== undefined} acts={acts} />
            <Thumb key={c.path} provider={provider} entry={c} size={20} />
            {renaming === c.path ? (
              <RenameField key={c.path} initial={shownName(c.name, c.dir, showExt)} onDone={(v) => acts.current.renamed(c, v)} />
            ) : (
              <span className="files-name">{shownName(c.name, c.dir, showExt)}</span>
            )}
            <Badges e={c} tag={tagMap[c.path]} />
            {columns.order.filter((k) => columns.shown.has(k)).map((k) => (
              <span key={k} className={'files-cell files-cell-' + k}>{cellText(k, c)}</span>
            ))}
          </div>
        );
      }
      const i = slot.i;
      const e = rows[i];
      return (
        <ListRow e={e} i={i} top={top} selected={selSet.has(e.path)} focused={i === focus} spring={springing === e.path}
          renaming={renaming === e.path} showExt={showExt} columns={columns} tag={tagMap[e.path]} open={expanded[e.path] !== undefined}
          provider={provider} acts={acts} />
      );
    }} />
  );
}

// One row of the list view. It redraws only when something it shows changes, so a scroll draws
// just the rows coming into view; its parts are drawn in place rather than as components of their
// own, as a fast scroll draws a screenful of new rows every frame.
const ListRow = memo(function ListRow({ e, i, top, selected, focused, spring, renaming, showExt, columns, tag, open, provider, acts }: {
  e: Entry;
  i: number;
  top: number;
  selected: boolean;
  focused: boolean;
  spring: boolean;
  renaming: boolean;
  showExt: boolean;
  columns: Columns;
  tag: string | undefined;
  open: boolean;
  provider: FileProvider;
  acts: Acts;
}) {
  const t = tag ? TAGS.find((x) => x.id === tag) : undefined;
  const attrs = rowAttrs(e, i, { selected, focused, spring }, acts);
  return (
    <div {...attrs} className={e.dir ? attrs.className : attrs.className + ' leaf'} style={{ top }} aria-rowindex={i + 1}>
      {/* A file has no caret: its row keeps the caret's room as padding (see files.css). */}
      {e.dir && <Caret e={e} open={open} acts={acts} />}
      {wantsThumbnail(e) ? <Thumb key={e.path} provider={provider} entry={e} size={20} /> : <span className={'files-glyph small k-' + iconKind(e)} aria-hidden />}
      {renaming ? (
        <RenameField key={e.path} initial={shownName(e.name, e.dir, showExt)} onDone={(v) => acts.current.renamed(e, v)} />
      ) : (
        <span className="files-name">{shownName(e.name, e.dir, showExt)}</span>
      )}
      {e.isSymlink && <span className="files-badge" title="Shortcut / symlink">↪</span>}
      {e.readonly && <span className="files-badge" title="Read-only">🔒</span>}
      {tag && <span className="files-dot" title={t?.label ?? 'Tagged'} style={{ background: t?.color ?? '#888' }} />}
      {columns.order.map((c) => columns.shown.has(c) && <span key={c} className={'files-cell files-cell-' + c}>{cellText(c, e)}</span>)}
    </div>
  );
});

// The rows in and near view of a scrolling container, kept here so that scrolling redraws only
// this list and not the whole file manager.
function Window({ container, count, rowHeight, render, scrollTo, height, position, pinned }: {
  container: React.RefObject<HTMLDivElement>;
  count: number;
  rowHeight: number;
  render(index: number): React.ReactNode;
  // A row drawn even out of view, under a key of its own.
  pinned: number | null;
  // A position to scroll to, asked anew each time its number changes.
  scrollTo: { top: number; seq: number };
  // The container's height as last measured, and its scroll position as last read or set, for the
  // file manager's own use.
  height: React.MutableRefObject<number>;
  position: React.MutableRefObject<number>;
}) {
  const [view, setView] = useState({ top: 0, height: 0 });
  const [asked, setAsked] = useState(scrollTo.seq);
  // Rows beyond the edges are for scrolling: a folder just entered shows first what is in view,
  // and they follow a frame later.
  const [beyond, setBeyond] = useState(true);
  let top = view.top;
  if (asked !== scrollTo.seq) {
    // The rows for the new position are drawn in this very redraw, not a frame later.
    top = Math.max(0, Math.min(scrollTo.top, count * rowHeight - view.height));
    setAsked(scrollTo.seq);
    setView({ top, height: view.height });
    setBeyond(false);
  }
  useEffect(() => {
    if (beyond) return;
    let gone = false;
    afterPaint(() => !gone && setBeyond(true));
    return () => void (gone = true);
  }, [beyond]);
  const lastTop = position;
  useAskedScroll(container, lastTop, view.top, asked);
  useScrollFollow(
    container,
    (el) => {
      const t = el.scrollTop;
      const h = el.clientHeight;
      lastTop.current = t;
      height.current = h;
      setBeyond(true);
      setView((v) => (v.top === t && v.height === h ? v : { top: t, height: h }));
    },
    [container, height, position],
  );
  const viewH = view.height || 400;
  const { first, last } = windowRange(top, viewH, count, rowHeight, beyond ? OVERSCAN : 0);
  // Each drawn row keeps its place among the container's children while it stays in view, and a
  // row leaving the view hands its elements to the one coming in: a scroll then changes what a few
  // elements say instead of making and laying out new ones. The rows are placed by their own
  // offset, so their order among the children does not matter; each names its position.
  const places = poolSize(viewH, rowHeight);
  const out: React.ReactNode[] = new Array(places);
  for (let k = first; k < last; k++) if (k !== pinned) out[k % places] = <Fragment key={k % places}>{render(k)}</Fragment>;
  return (
    <div className="files-window" style={{ height: count * rowHeight, position: 'relative' }}>
      {out}
      {pinned !== null && pinned < count && <Fragment key="pinned">{render(pinned)}</Fragment>}
    </div>
  );
}

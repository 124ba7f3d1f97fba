// The columns view: one column per ancestor of the folder on show and one for the folder itself,
// each ancestor's column highlighting the item that leads to the next.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { cannotRead, entriesOf, listFolder, listOpts, readFailed, type Read } from './listing';
import { failureText } from './errors';
import type { FileProvider } from './provider';
import { Thumb } from './Preview';
import { RenameField } from './rows';
import { naturalCompare, shownName, type Entry } from './rules';
import { useScrollFollow } from './useScrollFollow';
import { nearestScroll, windowRange } from './virtual';

export const COLUMN_START = 190;
export const COLUMN_MIN = 120;
export const COLUMN_MAX = 640;
// Each item of a column is this many pixels high (see files.css).
export const COLUMN_ITEM_H = 24;
// An ancestor's column lists this many of its items.
const COLUMN_LIMIT = 2000;

export function ColumnsView({ provider, trail, rows, shown, showHidden, showExt, selected, renaming, onRenamed, onOpen, onSelect, onOpenRow, onRetry }: {
  provider: FileProvider;
  // The ancestors' paths from the root down, then the folder on show.
  trail: string[];
  rows: Entry[];
  // Whether the rows are the folder on show's, read; or why it could not be read.
  shown: true | 'loading' | { failed: string };
  // Reads the folder on show again.
  onRetry(): void;
  showHidden: boolean;
  showExt: boolean;
  // The path chosen in the last column (a file for the preview pane, or a folder).
  selected: string | null;
  // The row being renamed: its field is drawn in the folder's own column.
  renaming: string | null;
  onRenamed(e: Entry, typed: string | null): void;
  onOpen(path: string): void;
  onSelect(e: Entry): void;
  onOpenRow(e: Entry): void;
}) {
  const [lists, setLists] = useState<Record<string, Read<Entry>>>({});
  // Asked to read the columns' folders again.
  const [tries, setTries] = useState(0);
  const [widths, setWidths] = useState<number[]>([]);
  const box = useRef<HTMLDivElement>(null);
  const ancestors = trail.slice(0, -1);
  const key = trail.join('\n');

  useEffect(() => {
    let gone = false;
    for (const dir of ancestors) {
      setLists((l) => (l[dir] && !readFailed(l[dir]) ? l : { ...l, [dir]: 'loading' }));
      listFolder(provider, dir, listOpts(showHidden, COLUMN_LIMIT)).then(
        (l) => {
          if (gone) return;
          const all = entriesOf(l).sort((a, b) => naturalCompare(a.name, b.name));
          setLists((x) => ({ ...x, [dir]: all }));
        },
        (e: unknown) => !gone && setLists((x) => ({ ...x, [dir]: { failed: failureText(e) } })),
      );
    }
    return () => void (gone = true);
    // One load per change of the trail or of the hidden-items switch, and per try again.
  }, [key, showHidden, provider, tries]);

  // After each change of folder the columns scroll smoothly to their right end.
  useEffect(() => {
    const el = box.current;
    if (el) el.scrollTo?.({ left: el.scrollWidth, behavior: 'smooth' });
  }, [key]);

  const width = (i: number) => widths[i] ?? COLUMN_START;
  const resize = (ev: React.PointerEvent, i: number) => {
    ev.preventDefault();
    const x0 = ev.clientX;
    const all = ev.altKey;
    const start = trail.map((_, k) => width(k));
    const move = (e: PointerEvent) => {
      const w = Math.max(COLUMN_MIN, Math.min(COLUMN_MAX, start[i] + e.clientX - x0));
      setWidths(all ? trail.map(() => w) : trail.map((_, k) => (k === i ? w : start[k])));
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const column = (i: number, entries: Read<Entry> | undefined, lead: string | null, last: boolean) => (
    <div key={trail[i]} className="files-column" style={{ width: width(i) }} data-dir={trail[i]}>
      {entries === 'loading' || entries === undefined ? (
        <div className="files-column-items muted small" role="listbox" aria-label={trail[i]}>Loading…</div>
      ) : readFailed(entries) ? (
        <div className="files-column-items small files-column-failed" role="listbox" aria-label={trail[i]}>
          <div>{cannotRead(entries.failed)}</div>
          <button className="link" onClick={() => (last ? onRetry() : setTries((t) => t + 1))}>Try again</button>
        </div>
      ) : entries.length === 0 ? (
        <div className="files-column-items muted small" role="listbox" aria-label={trail[i]}>Empty</div>
      ) : (
        <ColumnList dir={trail[i]} entries={entries} lead={lead} last={last} pinned={last ? renaming : null} item={(e, top) => (
          <div
            key={e.path}
            role="option"
            aria-selected={e.path === lead}
            data-path={e.path}
            className={'files-column-item' + (e.path === lead ? (last ? ' selected' : ' lead') : '')}
            style={{ top }}
            onClick={() => (e.dir ? onOpen(e.path) : onSelect(e))}
            onDoubleClick={() => onOpenRow(e)}
          >
            <Thumb provider={provider} entry={e} size={20} />
            {last && renaming === e.path ? (
              <RenameField key={e.path} initial={shownName(e.name, e.dir, showExt)} onDone={(v) => onRenamed(e, v)} />
            ) : (
              <span className="files-name">{shownName(e.name, e.dir, showExt)}</span>
            )}
            {e.dir && <span className="muted">›</span>}
          </div>
        )} />
      )}
      <span className="files-column-resizer" title="Drag to resize (Option-drag resizes all columns)" onPointerDown={(ev) => resize(ev, i)} />
    </div>
  );

  return (
    <div className="files-columns" ref={box}>
      {ancestors.map((dir, i) => column(i, lists[dir], trail[i + 1], false))}
      {column(trail.length - 1, shown === true ? rows : shown, selected, true)}
    </div>
  );
}

// One column's items: only those in and near view are drawn, each at its own offset, so a folder
// of thousands of items costs what a screenful costs. The item leading on (or chosen, in the last
// column) is scrolled into view at its nearest edge whenever it changes.
function ColumnList({ dir, entries, lead, last, pinned, item }: {
  dir: string;
  entries: Entry[];
  lead: string | null;
  last: boolean;
  // An item drawn even out of view (the one being renamed).
  pinned: string | null;
  item(e: Entry, top: number): React.ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  useScrollFollow(
    box,
    (el) => {
      const top = el.scrollTop;
      const height = el.clientHeight;
      setView((v) => (v.top === top && v.height === height ? v : { top, height }));
    },
    [],
  );
  const at = lead === null ? -1 : entries.findIndex((e) => e.path === lead);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || at < 0) return;
    const to = nearestScroll(el.scrollTop, el.clientHeight, at * COLUMN_ITEM_H, (at + 1) * COLUMN_ITEM_H);
    if (to !== el.scrollTop) el.scrollTop = to;
  }, [at]);
  const { first, last: end } = windowRange(view.top, view.height || 400, entries.length, COLUMN_ITEM_H);
  const drawn: React.ReactNode[] = [];
  for (let k = first; k < end; k++) drawn.push(item(entries[k], k * COLUMN_ITEM_H));
  const p = pinned === null ? -1 : entries.findIndex((e) => e.path === pinned);
  if (p >= 0 && (p < first || p >= end)) drawn.push(item(entries[p], p * COLUMN_ITEM_H));
  return (
    <div className={'files-column-items' + (last ? ' last' : '')} ref={box} role="listbox" aria-label={dir}>
      <div className="files-column-track" style={{ height: entries.length * COLUMN_ITEM_H }}>{drawn}</div>
    </div>
  );
}

// What every view's rows share: the callbacks a row calls, its attributes, a folder's caret, the
// badges after a name and the inline name field.
import { useEffect, useRef, type DragEvent, type MouseEvent as RMouseEvent } from 'react';
import { TAGS } from './stores';
import type { Entry } from './rules';

// The list's rows are this many pixels high.
export const ROW_H = 26;

export interface RowActs {
  click(ev: RMouseEvent, e: Entry, i: number): void;
  open(e: Entry): void;
  menu(ev: RMouseEvent, e: Entry): void;
  dragStart(ev: DragEvent, e: Entry): void;
  over(ev: DragEvent, e: Entry): void;
  leave(): void;
  drop(ev: DragEvent, e: Entry): void;
  toggle(path: string): void;
  // Reads again a folder opened in place whose listing failed.
  retryExpand(path: string): void;
  renamed(e: Entry, typed: string | null): void;
  // A row inside a folder opened in place: a click selects it alone, a double-click opens it.
  selectChild(path: string): void;
  openChild(e: Entry): void;
}
export type Acts = React.MutableRefObject<RowActs>;

export function rowAttrs(e: Entry, i: number, on: { selected: boolean; focused: boolean; spring: boolean }, acts: Acts) {
  return {
    'data-path': e.path,
    role: 'row',
    'aria-selected': on.selected,
    className: 'files-row' + (on.selected ? ' selected' : '') + (on.focused ? ' focused' : '') + (on.spring ? ' spring' : ''),
    draggable: true,
    onClick: (ev: RMouseEvent) => acts.current.click(ev, e, i),
    onDoubleClick: () => acts.current.open(e),
    onContextMenu: (ev: RMouseEvent) => {
      ev.stopPropagation();
      acts.current.menu(ev, e);
    },
    onDragStart: (ev: DragEvent) => acts.current.dragStart(ev, e),
    ...(e.dir
      ? { onDragOver: (ev: DragEvent) => acts.current.over(ev, e), onDragLeave: () => acts.current.leave(), onDrop: (ev: DragEvent) => acts.current.drop(ev, e) }
      : {}),
  };
}

// A folder's caret in the list opens its content in place (500 entries at most).
export function Caret({ e, open, acts }: { e: Entry; open: boolean; acts: Acts }) {
  return e.dir ? (
    <button className="files-caret" title={open ? 'Collapse' : 'Expand'}
      onClick={(ev) => { ev.stopPropagation(); acts.current.toggle(e.path); }}
      onDoubleClick={(ev) => ev.stopPropagation()}>
      {open ? '▾' : '▸'}
    </button>
  ) : <span className="files-caret" />;
}

export function Badges({ e, tag }: { e: Entry; tag: string | undefined }) {
  const t = tag ? TAGS.find((x) => x.id === tag) : undefined;
  return (
    <>
      {e.isSymlink && <span className="files-badge" title="Shortcut / symlink">↪</span>}
      {e.readonly && <span className="files-badge" title="Read-only">🔒</span>}
      {tag && <span className="files-dot" title={t?.label ?? 'Tagged'} style={{ background: t?.color ?? '#888' }} />}
    </>
  );
}

// A field of the tile that was done with by a key (Enter, Escape) gives the keyboard back to the tile:
// the field leaves the page, and the keys that follow (Ctrl+Z, arrows, Delete) are the tile's.
export function handBack(field: Element) {
  field.closest<HTMLElement>('.files-manager')?.focus({ preventScroll: true });
}

// The field of an inline rename or a new folder: Enter or leaving it commits, Escape cancels; it
// reports once, and Enter or Escape hands the keyboard back to the tile. A field taken away before it was done (its row gone from the view) commits what was
// typed, so the rename never waits on a field that is no longer there.
export function RenameField({ initial, onDone }: { initial: string; onDone(v: string | null): void }) {
  const done = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  const finish = (v: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(v);
  };
  const last = useRef(finish);
  last.current = finish;
  useEffect(() => {
    const el = input.current;
    // Only a field really taken off the page: a field merely re-run in place is still on it.
    return () => void (el && !el.isConnected && last.current(el.value));
  }, []);
  return (
    <input ref={input} className="files-rename" autoFocus defaultValue={initial} aria-label="Name"
      onClick={(e) => e.stopPropagation()}
      onFocus={(e) => {
        const v = e.target.value;
        const dot = v.lastIndexOf('.');
        e.target.setSelectionRange(0, dot > 0 ? dot : v.length);
      }}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key !== 'Enter' && e.key !== 'Escape') return;
        // Reported before the tile takes the keyboard: the blur that follows finds it done.
        finish(e.key === 'Enter' ? e.currentTarget.value : null);
        handBack(e.currentTarget);
      }}
      onBlur={(e) => finish(e.currentTarget.value)} />
  );
}

export type View = 'list' | 'grid' | 'columns' | 'gallery';

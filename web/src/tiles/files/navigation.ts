// Moving through the rows by keyboard, type-ahead, the arrange-by groups and the address bar's
// suggestions: plain rules the file manager's view calls.
import { naturalCompare, type Entry } from './rules';

export const TYPE_AHEAD_MS = 700;
export const GRID_ROW_PX = 82;
export const LIST_ROW_PX = 26;

// Where the focus goes for a key; null when the key does not move it.
export function moveFocus(key: string, focus: number, count: number, columns: number, viewHeight: number, grid: boolean): number | null {
  if (!count) return null;
  const cols = Math.max(1, columns);
  const perPage = viewHeight > 0 ? Math.max(1, Math.floor(viewHeight / (grid ? GRID_ROW_PX : LIST_ROW_PX))) : 10;
  let to: number;
  switch (key) {
    case 'ArrowDown':
      to = focus + cols;
      break;
    case 'ArrowUp':
      to = focus - cols;
      break;
    case 'ArrowRight':
      if (cols === 1) return null;
      to = focus + 1;
      break;
    case 'ArrowLeft':
      if (cols === 1) return null;
      to = focus - 1;
      break;
    case 'Home':
      to = 0;
      break;
    case 'End':
      to = count - 1;
      break;
    case 'PageDown':
      to = focus + perPage * cols;
      break;
    case 'PageUp':
      to = focus - perPage * cols;
      break;
    default:
      return null;
  }
  return Math.max(0, Math.min(count - 1, to));
}

// The rows from the anchor to the focus, both included.
export function rangeSelection(rows: { path: string }[], anchor: number, to: number): string[] {
  const a = Math.max(0, Math.min(anchor, to));
  const b = Math.min(rows.length - 1, Math.max(anchor, to));
  return rows.slice(a, b + 1).map((r) => r.path);
}

export interface TypeAhead {
  buffer: string;
  at: number;
  last: string;
}

export const freshTypeAhead = (): TypeAhead => ({ buffer: '', at: 0, last: '' });

// One key of type-ahead: the row to focus (or null), and the new buffer state. Pressing the same
// letter again quickly steps to the next row starting with it; other keys extend the buffer.
export function typeAhead(state: TypeAhead, key: string, now: number, names: string[], focus: number): { index: number | null; state: TypeAhead } {
  const k = key.toLowerCase();
  const quick = now - state.at < TYPE_AHEAD_MS;
  if (quick && k === state.last) {
    for (let step = 1; step <= names.length; step++) {
      const i = (focus + step) % names.length;
      if (names[i].toLowerCase().startsWith(k)) return { index: i, state: { buffer: k, at: now, last: k } };
    }
    return { index: null, state: { buffer: k, at: now, last: k } };
  }
  const buffer = quick ? state.buffer + k : k;
  const i = names.findIndex((n) => n.toLowerCase().startsWith(buffer));
  return { index: i < 0 ? null : i, state: { buffer, at: now, last: k } };
}

export type Arrange = 'none' | 'kind' | 'modified' | 'created' | 'opened' | 'size' | 'tags';

export const ARRANGE_LABELS: Record<Arrange, string> = {
  none: 'None',
  kind: 'Kind',
  modified: 'Date Modified',
  created: 'Date Created',
  opened: 'Date Last Opened',
  size: 'Size',
  tags: 'Tags',
};

const DATE_GROUPS = ['Today', 'Yesterday', 'Earlier this week', 'Earlier this month', 'Earlier this year', 'Older', 'Unknown date'];
const SIZE_GROUPS = ['Folders', 'Empty (0 KB)', 'Under 1 MB', '1–100 MB', '100 MB – 1 GB', 'Over 1 GB'];

export function dateGroup(t: number | undefined, now: number): string {
  if (!t) return 'Unknown date';
  const days = Math.floor((now - t) / 86_400_000);
  if (days < 1) return 'Today';
  if (days < 2) return 'Yesterday';
  if (days < 7) return 'Earlier this week';
  if (days < 30) return 'Earlier this month';
  if (days < 365) return 'Earlier this year';
  return 'Older';
}

export function sizeGroup(e: { dir: boolean; size: number }): string {
  if (e.dir) return 'Folders';
  if (e.size === 0) return 'Empty (0 KB)';
  if (e.size < 1_000_000) return 'Under 1 MB';
  if (e.size < 100_000_000) return '1–100 MB';
  if (e.size < 1_000_000_000) return '100 MB – 1 GB';
  return 'Over 1 GB';
}

export interface Group {
  label: string;
  rows: Entry[];
}

// The rows in their groups, in the groups' order; inside a group in natural name order.
export function arrangeRows(
  rows: Entry[],
  by: Arrange,
  opts: { now: number; kindOf: (e: Entry) => string; tagOf: (path: string) => string | undefined; tagLabel: (id: string) => string | undefined },
): Group[] {
  if (by === 'none') return [{ label: '', rows }];
  const labelOf = (e: Entry): string => {
    switch (by) {
      case 'kind':
        return opts.kindOf(e);
      case 'modified':
        return dateGroup(e.modifiedAt, opts.now);
      case 'created':
        return dateGroup(e.createdAt, opts.now);
      case 'opened':
        return dateGroup(e.accessedAt, opts.now);
      case 'size':
        return sizeGroup(e);
      case 'tags': {
        const id = opts.tagOf(e.path);
        if (!id) return 'No Tags';
        return opts.tagLabel(id) ?? 'Tagged';
      }
    }
  };
  const groups = new Map<string, Entry[]>();
  for (const e of rows) {
    const l = labelOf(e);
    const g = groups.get(l);
    if (g) g.push(e);
    else groups.set(l, [e]);
  }
  const order = by === 'size' ? SIZE_GROUPS : by === 'modified' || by === 'created' || by === 'opened' ? DATE_GROUPS : null;
  const labels = [...groups.keys()].sort((a, b) => (order ? order.indexOf(a) - order.indexOf(b) : a.localeCompare(b)));
  return labels.map((label) => ({ label, rows: groups.get(label)!.slice().sort((a, b) => naturalCompare(a.name, b.name)) }));
}

export const SUGGEST_LIMIT = 200;
export const SUGGEST_SHOWN = 8;
export const SUGGEST_MS = 120;

// The folder to list for a typed address, and the start of the name being typed.
export function suggestionBase(typed: string): { dir: string; prefix: string } | null {
  const sep = typed.includes('\\') && !typed.includes('/') ? '\\' : '/';
  const at = typed.lastIndexOf(sep);
  if (at < 0) return null;
  const dir = at === 0 ? sep : typed.slice(0, at + (/^[A-Za-z]:$/.test(typed.slice(0, at)) ? 1 : 0));
  return { dir, prefix: typed.slice(at + 1) };
}

export function suggestions(folders: { name: string; path: string; dir: boolean }[], prefix: string): { name: string; path: string }[] {
  const p = prefix.toLowerCase();
  return folders.filter((f) => f.dir && f.name.toLowerCase().startsWith(p)).slice(0, SUGGEST_SHOWN);
}

// The history menus: earlier entries nearest first, later entries in order.
export function historyMenus(history: string[], pos: number): { back: { path: string; index: number }[]; forward: { path: string; index: number }[] } {
  const back = history.slice(0, pos).map((path, index) => ({ path, index })).reverse();
  const forward = history.slice(pos + 1).map((path, i) => ({ path, index: pos + 1 + i }));
  return { back, forward };
}

// Rubber-band scrolling: pixels per animation frame towards an edge the pointer is near or past.
export const BAND_EDGE = 28;
export const BAND_BEYOND = 56;
export function bandScroll(pointerY: number, top: number, bottom: number): number {
  if (pointerY < top + BAND_EDGE && pointerY >= top - BAND_BEYOND) {
    const d = Math.max(0, pointerY - top);
    return -Math.ceil(18 * (1 - d / BAND_EDGE));
  }
  if (pointerY > bottom - BAND_EDGE && pointerY <= bottom + BAND_BEYOND) {
    const d = Math.max(0, bottom - pointerY);
    return Math.ceil(18 * (1 - d / BAND_EDGE));
  }
  return 0;
}

export function intersects(a: { left: number; top: number; right: number; bottom: number }, b: { left: number; top: number; right: number; bottom: number }): boolean {
  return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
}

// The address bar's crumbs: the path split at its separator, each crumb the path up to it. A
// network path starts with its server, a drive path with its drive, a slash path with "/".
export function crumbs(path: string): { label: string; path: string }[] {
  const sep = path.includes('\\') && !path.includes('/') ? '\\' : '/';
  const parts = path.split(sep).filter(Boolean);
  const out: { label: string; path: string }[] = [];
  let acc = '';
  parts.forEach((p, i) => {
    if (i === 0) {
      if (path.startsWith('\\\\')) acc = '\\\\' + p;
      else if (/^[A-Za-z]:$/.test(p)) acc = p + sep;
      else if (sep === '/') {
        out.push({ label: '/', path: '/' });
        acc = '/' + p;
      } else acc = p;
    } else acc = acc.endsWith(sep) ? acc + p : acc + sep + p;
    out.push({ label: p, path: acc });
  });
  if (!parts.length) out.push({ label: path, path });
  return out;
}

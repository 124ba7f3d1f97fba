// The files tile's rules, free of React and the browser: counts and the texts of the dialogs, the
// entries and their order, sizes, dates and names, and the waveform's columns. The rest lives beside
// it by what it holds: paths, the paste plan, errors, kinds, the search box, drag data and uploads.
import { readable } from './paths';

// ---- counts ----------------------------------------------------------------------------------

// "1 file", "2 files", "0 files". Every count the tile shows goes through here so that no text
// reads "1 file(s)".
export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

export const items = (n: number) => plural(n, 'item');

// An icon's label too long for its two lines: its start and its end (the extension with a few
// characters before it), joined by an ellipsis, in `max` characters at most. Counted in characters
// as a person sees them, so an emoji is never cut in half.
export function iconLabel(name: string, max: number): string {
  const chars = Array.from(name);
  if (chars.length <= max) return name;
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 && !/[\s]/.test(name.slice(dot)) ? Array.from(name.slice(dot)).length : 0;
  const tail = Math.min(ext > 0 && ext <= 8 ? ext + 4 : 6, Math.floor((max - 1) / 2));
  const head = Math.max(1, max - 1 - tail);
  return chars.slice(0, head).join('') + '…' + chars.slice(chars.length - tail).join('');
}

// The status line while a delete is under way ("Deleting 2,000 items…"): a large one takes a while.
export function deletingText(n: number, permanent: boolean): string {
  const count = `${n.toLocaleString('en-US')} ${n === 1 ? 'item' : 'items'}`;
  return permanent ? `Deleting ${count} permanently…` : `Deleting ${count}…`;
}

const LIST_MAX = 6;

// The first six names, and "…and {n} more" beyond them.
export function namesShown(names: string[]): { shown: string[]; more: string | null } {
  return {
    shown: names.slice(0, LIST_MAX),
    more: names.length > LIST_MAX ? `…and ${names.length - LIST_MAX} more` : null,
  };
}

export function deleteQuestion(names: string[], permanent: boolean): string {
  const subject = names.length === 1 ? `"${names[0]}"` : `${names.length} items`;
  return permanent ? `Delete ${subject} permanently? This can't be undone.` : `Move ${subject} to the Recycle Bin?`;
}

// ---- sizes, dates, names ----------------------------------------------------------------------

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = bytes / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[u]}`;
}

// Building a date format is far dearer than using one, and a list draws a date per cell, so the
// two formats (with and without the year) are made once.
const dateFormats = new Map<boolean, Intl.DateTimeFormat>();

// The texts made so far, by minute (the format shows no seconds): the rows of a folder share few
// minutes, and a scroll draws a screenful of dates every frame. Every time zone has kept whole
// minutes from UTC since 1972, so from then on one minute is one text.
const dateTexts = new Map<number, string>();
const WHOLE_MINUTES_SINCE = 63072000000;

export function formatDate(ms: number | undefined, now = new Date()): string {
  if (!ms) return '';
  const d = new Date(ms);
  const withYear = d.getFullYear() !== now.getFullYear();
  const key = ms >= WHOLE_MINUTES_SINCE ? Math.floor(ms / 60000) * (withYear ? -1 : 1) : null;
  if (key !== null) {
    const hit = dateTexts.get(key);
    if (hit !== undefined) return hit;
  }
  let f = dateFormats.get(withYear);
  if (!f) {
    const opts: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };
    if (withYear) opts.year = 'numeric';
    f = new Intl.DateTimeFormat(undefined, opts);
    dateFormats.set(withYear, f);
  }
  const text = f.format(d);
  if (key !== null) {
    if (dateTexts.size >= 20000) dateTexts.clear();
    dateTexts.set(key, text);
  }
  return text;
}

export function extensionOf(name: string): string {
  const i = name.lastIndexOf('.');
  return i > 0 ? name.slice(i + 1).toLowerCase() : '';
}

// The name shown while extensions are hidden: the stem, or the whole name when the stem is empty.
export function shownName(name: string, dir: boolean, showExtensions: boolean): string {
  if (dir || showExtensions) return readable(name);
  const i = name.lastIndexOf('.');
  return readable(i > 0 ? name.slice(0, i) : name);
}

// What a rename typed while extensions are hidden becomes: the old extension comes back unless the
// typed text ends in an extension of its own.
export function renameTarget(oldName: string, typed: string, extensionsHidden: boolean, dir: boolean): string | null {
  const t = typed.trim();
  if (!t) return null;
  // Typed as the field showed it: nothing changed, whatever the name's bytes that are not UTF-8
  // read as on screen.
  if (t === shownName(oldName, dir, !extensionsHidden)) return oldName;
  if (dir || !extensionsHidden) return t;
  const i = oldName.lastIndexOf('.');
  if (i <= 0) return t;
  return /\.[^./\\]+$/.test(t) ? t : t + oldName.slice(i);
}

export function extensionChanged(oldName: string, newName: string): boolean {
  return extensionOf(oldName) !== extensionOf(newName);
}

// The locale order of two texts, as localeCompare gives it without locales or options, through one
// shared collator: sorting thousands of names would otherwise set one up per comparison.
const collator = new Intl.Collator();

const isDigit = (c: number) => c >= 48 && c <= 57;

// End of the run (all digits, or no digit) starting at i.
function runEnd(s: string, i: number): number {
  const digits = isDigit(s.charCodeAt(i));
  let j = i + 1;
  while (j < s.length && isDigit(s.charCodeAt(j)) === digits) j++;
  return j;
}

function runsFrom(s: string, i: number): number {
  let n = 0;
  while (i < s.length) {
    i = runEnd(s, i);
    n++;
  }
  return n;
}

// Whether a[i, ie) and b[j, je) hold the same characters.
function sameRun(a: string, i: number, ie: number, b: string, j: number, je: number): boolean {
  if (ie - i !== je - j) return false;
  for (let k = 0; k < ie - i; k++) if (a.charCodeAt(i + k) !== b.charCodeAt(j + k)) return false;
  return true;
}

// Natural order: digit runs compare by value (2 before 10), letter case is ignored. The names are
// walked run by run in place, and digit runs compared digit by digit, so that sorting thousands
// of names makes no strings except for the locale comparisons of differing text runs.
export function naturalCompare(a: string, b: string): number {
  if (a === b) return 0;
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const ie = runEnd(a, i);
    const je = runEnd(b, j);
    if (sameRun(a, i, ie, b, j, je)) {
      i = ie;
      j = je;
      continue;
    }
    if (isDigit(a.charCodeAt(i)) && isDigit(b.charCodeAt(j))) {
      // Leading zeros dropped, keeping at least one digit: the shorter number is the smaller,
      // numbers of one length compare digit by digit.
      let x = i;
      let y = j;
      while (x < ie - 1 && a.charCodeAt(x) === 48) x++;
      while (y < je - 1 && b.charCodeAt(y) === 48) y++;
      if (ie - x !== je - y) return ie - x - (je - y);
      for (let k = 0; k < ie - x; k++) {
        const d = a.charCodeAt(x + k) - b.charCodeAt(y + k);
        if (d) return d < 0 ? -1 : 1;
      }
      const c = collator.compare(a.slice(i, ie), b.slice(j, je));
      i = ie;
      j = je;
      if (c) return c;
      continue;
    }
    const c = collator.compare(a.slice(i, ie).toLowerCase(), b.slice(j, je).toLowerCase());
    i = ie;
    j = je;
    if (c) return c;
  }
  return runsFrom(a, i) - runsFrom(b, j);
}

export interface Entry {
  name: string;
  path: string;
  dir: boolean;
  size: number;
  modifiedAt?: number;
  createdAt?: number;
  accessedAt?: number;
  isSymlink?: boolean;
  readonly?: boolean;
}

export type SortKey = 'name' | 'size' | 'modified' | 'created' | 'opened' | 'type';

export function sortRows(rows: Entry[], key: SortKey, desc: boolean, kindOf: (e: Entry) => string): Entry[] {
  // The kind description is computed once per row rather than at every comparison.
  const kinds = key === 'type' ? new Map(rows.map((r) => [r, kindOf(r)])) : null;
  const by = (a: Entry, b: Entry): number => {
    switch (key) {
      case 'size':
        return a.size - b.size;
      case 'modified':
        return (a.modifiedAt ?? 0) - (b.modifiedAt ?? 0);
      case 'created':
        return (a.createdAt ?? 0) - (b.createdAt ?? 0);
      case 'opened':
        return (a.accessedAt ?? 0) - (b.accessedAt ?? 0);
      case 'type':
        return kinds!.get(a)!.localeCompare(kinds!.get(b)!) || naturalCompare(a.name, b.name);
      default:
        return naturalCompare(a.name, b.name);
    }
  };
  const cmp = (a: Entry, b: Entry) => (desc ? -by(a, b) : by(a, b));
  const folders = rows.filter((r) => r.dir).sort(cmp);
  const files = rows.filter((r) => !r.dir).sort(cmp);
  return [...folders, ...files];
}

// ---- waveform ---------------------------------------------------------------------------------

// The waveform's columns: for each of `width` pixels, the lowest and highest sample of its
// floor(samples / width) samples (none when there are fewer samples than pixels).
export function waveColumns(samples: ArrayLike<number>, width: number): [number, number][] {
  const per = Math.floor(samples.length / width);
  const out: [number, number][] = [];
  if (per < 1) return out;
  for (let x = 0; x < width; x++) {
    let lo = Infinity;
    let hi = -Infinity;
    for (let k = x * per; k < (x + 1) * per; k++) {
      const v = samples[k];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    out.push([lo, hi]);
  }
  return out;
}

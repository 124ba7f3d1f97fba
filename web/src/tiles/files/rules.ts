// The files tile's rules, free of React and the browser: counts and their texts, the name-clash plan
// of a paste, the drop-upload progress line and summary, the data a drag carries, sizes, dates,
// natural name order and the error banner's classification.

// ---- counts ----------------------------------------------------------------------------------

// "1 file", "2 files", "0 files". Every count the tile shows goes through here so that no text
// reads "1 file(s)".
export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

export const items = (n: number) => plural(n, 'item');

// ---- paths ------------------------------------------------------------------------------------

export function separatorOf(path: string): '/' | '\\' {
  return path.includes('\\') && !path.includes('/') ? '\\' : '/';
}

export function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

// The folder holding a path; "/" when nothing is left.
export function parentOf(path: string): string {
  const sep = separatorOf(path);
  const trimmed = path.length > 1 && path.endsWith(sep) ? path.slice(0, -1) : path;
  const i = trimmed.lastIndexOf(sep);
  if (i <= 0) return sep === '/' ? '/' : trimmed;
  return trimmed.slice(0, i);
}

export function samePath(a: string, b: string): boolean {
  const strip = (p: string) => (p.length > 1 ? p.replace(/[\\/]+$/, '') : p);
  return strip(a) === strip(b);
}

// ---- paste and name clashes -----------------------------------------------------------------

export type ClashChoice = 'skip' | 'keep' | 'replace';

export interface PasteInput {
  paths: string[];
  cut: boolean;
  destDir: string;
  // Paths of the rows the destination folder holds now.
  rows: { name: string; path: string }[];
}

export interface PastePlan {
  // Names of the destination's items that clash with a pasted item (shown in the dialog).
  clashes: string[];
  // What to send to the Recycle Bin first (Replace only).
  trash: string[];
  // What to copy or move afterwards.
  paste: string[];
  // What Skip leaves where it is (a cut keeps these on the clipboard).
  skipped: string[];
  // Why the choice cannot go ahead, when it cannot: then nothing is trashed or pasted.
  refused: string | null;
}

// Whether `path` lies inside the folder `dir` (not the folder itself).
export function isInside(path: string, dir: string): boolean {
  const sep = separatorOf(dir);
  const strip = (p: string) => (p.length > 1 ? p.replace(/[\\/]+$/, '') : p);
  const d = strip(dir);
  return strip(path).startsWith(d.endsWith(sep) ? d : d + sep);
}

// An item pasted into the folder it already lies in is not a clash with itself: copying it there
// makes a second copy under a free name, moving it there leaves it where it is. Counting it as a
// clash would let Replace send the very items being pasted to the Recycle Bin. Nor may Replace
// send to the Recycle Bin a folder that holds an item being pasted, or an item inside a folder
// being pasted: that would throw away what is to be pasted, so such a Replace is refused whole.
export function planPaste(input: PasteInput, choice: ClashChoice | null): PastePlan {
  const rowByName = new Map(input.rows.map((r) => [r.name, r.path]));
  const clashes: string[] = [];
  const paste: string[] = [];
  const skipped: string[] = [];
  let refused: string | null = null;
  for (const p of input.paths) {
    const home = samePath(parentOf(p), input.destDir);
    if (home) {
      if (!input.cut) paste.push(p);
      continue;
    }
    const name = lastComponent(p);
    const existing = rowByName.get(name);
    if (existing !== undefined) {
      if (!clashes.includes(name)) clashes.push(name);
      if (choice === 'replace' && !refused) {
        if (isInside(p, existing)) refused = `Can't replace "${name}" with an item from inside it — nothing was moved.`;
        else if (isInside(existing, p)) refused = `Can't replace "${name}" with a folder that holds it — nothing was moved.`;
      }
      if (choice === 'skip') {
        skipped.push(p);
        continue;
      }
    }
    paste.push(p);
  }
  if (refused) return { clashes, trash: [], paste: [], skipped: [], refused };
  const trash =
    choice === 'replace'
      ? clashes.map((n) => rowByName.get(n)!).filter((p) => !input.paths.some((q) => samePath(q, p)))
      : [];
  return { clashes, trash, paste, skipped, refused };
}

const LIST_MAX = 6;

// The clash dialog's question: 'a.txt' already exists / 3 items already exist.
export function clashQuestion(names: string[]): string {
  const subject = names.length === 1 ? `"${names[0]}"` : `${names.length} items`;
  return `${subject} already ${names.length === 1 ? 'exists' : 'exist'} in this folder.`;
}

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

// ---- uploads ----------------------------------------------------------------------------------

// What a drop may send: the back end takes at most this many bytes per dropped file, so a larger
// file is refused before it is read into memory at all.
export const DROP_MAX_BYTES = 16 * 1048576;

export function tooBigToDrop(name: string): string {
  return `${name} — too big to drop, use Upload instead`;
}

// "added 2 files, 1 skipped: b.txt — disk full"
export function uploadSummary(added: number, skipped: string[]): string {
  const head = `added ${plural(added, 'file')}`;
  if (!skipped.length) return head;
  return `${head}, ${skipped.length} skipped: ${skipped.join('; ')}`;
}

export interface DropProgress {
  total: number;
  done: number;
  bytesDone: number;
  bytesTotal: number;
  name: string;
  startedAt: number;
}

export function progressTitle(p: DropProgress): string {
  return `Adding ${Math.min(p.done + 1, p.total)} of ${p.total}: ${p.name}`;
}

export function progressShare(p: DropProgress): number {
  if (p.bytesTotal <= 0) return p.total ? p.done / p.total : 0;
  return Math.min(1, p.bytesDone / p.bytesTotal);
}

// "{done} of {total}", then " · {rate}/s · {m}s left" once a rate is known ("almost done" when at
// most one second remains).
export function progressLine(p: DropProgress, now: number): string {
  const head = `${formatSize(p.bytesDone)} of ${formatSize(p.bytesTotal)}`;
  const seconds = (now - p.startedAt) / 1000;
  if (seconds <= 0 || p.bytesDone <= 0) return head;
  const rate = p.bytesDone / seconds;
  const left = (p.bytesTotal - p.bytesDone) / rate;
  const tail = left <= 1 ? 'almost done' : `${Math.ceil(left)}s left`;
  return `${head} · ${formatSize(rate)}/s · ${tail}`;
}

// ---- drag out ---------------------------------------------------------------------------------

export const FILES_TYPE = 'application/x-tembrix-files';
export const PIN_TYPE = 'application/x-tembrix-pin';
export const TRASH_TYPE = 'application/x-tembrix-trash';

export interface DragItem {
  path: string;
  name: string;
  dir: boolean;
}

export interface DragOut {
  data: [string, string][];
  // Folders to pack for the download lines: [folder path, archive path].
  zips: [string, string][];
}

// Only Chromium-based engines read "DownloadURL"; elsewhere a folder packed on drag start would be
// a ZIP archive nobody uses, so none is made.
export function engineReadsDownloadUrl(userAgent: string): boolean {
  return /Chrom(e|ium)\//.test(userAgent);
}

export function dragOutData(
  list: DragItem[],
  opts: {
    fileAddress: ((path: string) => string) | null;
    writable: boolean;
    tempDir: string | null;
    downloadLines: boolean;
    uuid: () => string;
  },
): DragOut {
  const paths = list.map((i) => i.path);
  const data: [string, string][] = [
    ['text/plain', paths.join('\n')],
    [FILES_TYPE, JSON.stringify(paths)],
    ['text/uri-list', paths.map((p) => `file://${p}`).join('\r\n')],
  ];
  const zips: [string, string][] = [];
  if (opts.downloadLines) {
    const lines: string[] = [];
    for (const i of list) {
      if (!i.dir) {
        if (opts.fileAddress) lines.push(`application/octet-stream:${i.name}:${opts.fileAddress(i.path)}`);
      } else if (opts.writable && opts.tempDir && opts.fileAddress) {
        const zip = `${opts.tempDir.replace(/[\\/]+$/, '')}/tembrix-drag-${opts.uuid()}-${i.name}.zip`;
        zips.push([i.path, zip]);
        lines.push(`application/zip:${i.name}.zip:${opts.fileAddress(zip)}`);
      }
    }
    if (lines.length) data.push(['DownloadURL', lines.join('\n')]);
  }
  return { data, zips };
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
  if (dir || showExtensions) return name;
  const i = name.lastIndexOf('.');
  return i > 0 ? name.slice(0, i) : name;
}

// What a rename typed while extensions are hidden becomes: the old extension comes back unless the
// typed text ends in an extension of its own.
export function renameTarget(oldName: string, typed: string, extensionsHidden: boolean, dir: boolean): string | null {
  const t = typed.trim();
  if (!t) return null;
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

// ---- the error banner -------------------------------------------------------------------------

export type BannerKind = 'denied' | 'missing' | 'device' | 'exists' | 'other';

const BANNER: [BannerKind, string[], string][] = [
  ['denied', ['permission denied', 'access is denied', 'operation not permitted', 'storage access', 'all files access'],
    "Permission denied — this app doesn't have access to that location."],
  ['missing', ['no such file', 'cannot find the path', 'not a folder', 'cannot open'],
    "That folder can't be found — it may have been moved, renamed, or deleted."],
  ['device', ['device is not ready', 'no such device', 'network path', 'resource is not available'],
    "That drive isn't available right now — check that it's connected."],
  ['exists', ['already exists'], 'Something with that name already exists there.'],
];

export function classifyError(raw: unknown): { kind: BannerKind; text: string } {
  const text = String(raw instanceof Error ? raw.message : raw).replace(/^Error: /, '');
  const low = text.toLowerCase();
  for (const [kind, frags, shown] of BANNER) {
    if (frags.some((f) => low.includes(f))) return { kind, text: shown };
  }
  return { kind: 'other', text };
}

// ---- icon kinds -------------------------------------------------------------------------------

// Each kind with the colour of its glyph's emblem and the lower-cased extensions that choose it;
// folders are "folder" and anything unlisted is "generic".
export const ICON_KINDS: [kind: string, colour: string, exts: string[]][] = [
  ['folder', '#a884ff', []],
  ['image', '#5fc9a8', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico', 'avif', 'heic']],
  ['audio', '#e298c8', ['mp3', 'm4a', 'm4b', 'aac', 'flac', 'wav', 'ogg', 'oga', 'opus', 'wma', 'aiff']],
  ['video', '#e0836b', ['mp4', 'mov', 'mkv', 'webm', 'avi', 'm4v']],
  ['archive', '#d9b35c', ['zip', 'rar', '7z', 'tar', 'gz', 'tgz', 'bz2']],
  ['pdf', '#e0715f', ['pdf']],
  ['richtext', '#7aa6e0', ['doc', 'docx', 'odt', 'rtf']],
  ['spreadsheet', '#6bbd8a', ['xls', 'xlsx', 'ods', 'csv']],
  ['presentation', '#e0a15f', ['ppt', 'pptx', 'odp']],
  ['text', '#9aa6bf', ['txt', 'md', 'log']],
  ['package', '#6bbd8a', ['apk']],
  ['installer', '#8b96b3', ['msi', 'dmg', 'appimage', 'exe', 'bat', 'cmd', 'ps1', 'scr']],
  ['code-web', '#5fbfc9', ['html', 'htm', 'css', 'scss', 'less', 'json', 'jsonc', 'yaml', 'yml', 'toml']],
  ['code-script', '#d9b35c', ['js', 'mjs', 'cjs', 'jsx', 'ts', 'tsx', 'py', 'sh', 'bash', 'zsh']],
  ['code-system', '#7a95e0', ['rs', 'go', 'java', 'class', 'jar', 'c', 'h', 'cpp', 'cc', 'cxx', 'hpp']],
  ['code-sql', '#b48be0', ['sql']],
  ['generic', '#8b96b3', []],
];

const KIND_OF_EXT = new Map(ICON_KINDS.flatMap(([kind, , exts]) => exts.map((x) => [x, kind] as const)));

// The text after the last dot, lower-cased; a name without a dot has none. Unlike extensionOf, a
// leading dot counts, so ".sh" draws as a script while its description stays "Document".
function lastDotText(name: string): string {
  const i = name.lastIndexOf('.');
  return i >= 0 ? name.slice(i + 1).toLowerCase() : '';
}

export function iconKind(e: { name: string; dir: boolean }): string {
  if (e.dir) return 'folder';
  return KIND_OF_EXT.get(lastDotText(e.name)) ?? 'generic';
}

export function iconColour(kind: string): string {
  return (ICON_KINDS.find(([k]) => k === kind) ?? ICON_KINDS[ICON_KINDS.length - 1])[1];
}

// ---- preview kinds ----------------------------------------------------------------------------

export type PreviewKind = 'none' | 'image' | 'pdf' | 'video' | 'audio' | 'text';

const PREVIEW_EXTS: [PreviewKind, string[]][] = [
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico', 'avif']],
  ['pdf', ['pdf']],
  ['video', ['mp4', 'mov', 'mkv', 'webm', 'avi', 'm4v']],
  ['audio', ['mp3', 'm4a', 'm4b', 'aac', 'flac', 'wav', 'ogg', 'oga', 'opus', 'wma', 'aiff']],
  ['text', ('txt md log csv tsv json jsonc yaml yml toml xml ini conf cfg js mjs cjs jsx ts tsx py rs go java c h cpp cc ' +
    'cxx hpp css scss less html htm sh bash zsh sql rb php swift kt kts gradle properties env').split(' ')],
];

const PREVIEW_OF_EXT = new Map(PREVIEW_EXTS.flatMap(([kind, exts]) => exts.map((x) => [x, kind] as const)));

// What the preview pane, the gallery and quick look can show of an item.
export function previewKind(e: { name: string; dir: boolean }): PreviewKind {
  if (e.dir) return 'none';
  return PREVIEW_OF_EXT.get(lastDotText(e.name)) ?? 'none';
}

const THUMB_EXTS = new Set([...PREVIEW_EXTS[0][1], 'pdf', 'docx', 'pptx', 'xlsx', 'mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm']);

// Whether the back end is asked for a thumbnail; every other item shows its glyph.
export function wantsThumbnail(e: { name: string; dir: boolean }): boolean {
  return !e.dir && THUMB_EXTS.has(lastDotText(e.name));
}

// ---- kind descriptions ------------------------------------------------------------------------

export const KIND_DESCRIPTIONS: Record<string, string> = {
  jpg: 'JPEG image', jpeg: 'JPEG image', png: 'Portable Network Graphics image', gif: 'GIF image', webp: 'WebP image',
  bmp: 'Bitmap image', tif: 'TIFF image', tiff: 'TIFF image', heic: 'HEIC image', svg: 'SVG image', ico: 'Icon image',
  avif: 'AVIF image', pdf: 'PDF Document', doc: 'Microsoft Word 97-2004 Document', docx: 'Microsoft Word Document',
  rtf: 'Rich Text document', odt: 'OpenDocument Text document', txt: 'Text document', md: 'Markdown document',
  pages: 'Pages document', xls: 'Microsoft Excel 97-2004 Spreadsheet', xlsx: 'Microsoft Excel Worksheet',
  csv: 'Comma Separated Values file', ods: 'OpenDocument Spreadsheet', numbers: 'Numbers Spreadsheet',
  ppt: 'Microsoft PowerPoint 97-2004 Presentation', pptx: 'Microsoft PowerPoint Presentation',
  odp: 'OpenDocument Presentation', key: 'Keynote Presentation', mp3: 'MP3 audio', m4a: 'MPEG-4 audio',
  wav: 'WAVE audio', flac: 'FLAC audio', aac: 'AAC audio', ogg: 'Ogg audio', aiff: 'AIFF audio',
  mp4: 'MPEG-4 movie', mov: 'QuickTime movie', mkv: 'Matroska movie', webm: 'WebM movie', avi: 'AVI movie',
  m4v: 'MPEG-4 video', zip: 'ZIP archive', rar: 'RAR archive', '7z': '7-Zip archive', tar: 'Tar archive',
  gz: 'Gzip archive', tgz: 'Gzip tar archive', bz2: 'Bzip2 archive', json: 'JSON document', xml: 'XML document',
  html: 'HTML document', htm: 'HTML document', css: 'CSS source', js: 'JavaScript source', mjs: 'JavaScript source',
  ts: 'TypeScript source', tsx: 'TypeScript JSX source', jsx: 'JavaScript JSX source', py: 'Python source',
  rs: 'Rust source', go: 'Go source', java: 'Java source', c: 'C source', h: 'C header source', cpp: 'C++ source',
  hpp: 'C++ header source', cs: 'C# source', rb: 'Ruby source', php: 'PHP source', sh: 'Shell script',
  bash: 'Shell script', yaml: 'YAML document', yml: 'YAML document', toml: 'TOML document', sql: 'SQL source',
  log: 'Log document', exe: 'Windows Application', msi: 'Windows Installer package', dmg: 'Apple Disk image',
  apk: 'Android package', appimage: 'AppImage application', bat: 'Windows Batch File', ps1: 'PowerShell script',
};

export function kindDescription(e: { name: string; dir: boolean }): string {
  if (e.dir) return 'Folder';
  const i = e.name.lastIndexOf('.');
  // A name ending in its dot has no extension to name either, so it reads as a plain document
  // rather than as " File".
  if (i <= 0 || i === e.name.length - 1) return 'Document';
  const ext = e.name.slice(i + 1).toLowerCase();
  return Object.hasOwn(KIND_DESCRIPTIONS, ext) ? KIND_DESCRIPTIONS[ext] : `${ext.toUpperCase()} File`;
}

// ---- search box -------------------------------------------------------------------------------

export type Filter = (e: Entry) => boolean;

export interface Query {
  text: string;
  filters: Filter[];
}

const DAY = 86400000;
const UNITS: Record<string, number> = { b: 1, kb: 1024, mb: 1048576, gb: 1073741824 };

function compare(op: string, a: number, b: number, bare: 'eq' | 'ge'): boolean {
  switch (op) {
    case '>':
      return a > b;
    case '>=':
      return a >= b;
    case '<':
      return a < b;
    case '<=':
      return a <= b;
    default:
      return bare === 'eq' ? a === b : a >= b;
  }
}

// Splits the search box into the name text and its filter tokens (kind:, type:, size:,
// datemodified:, date:); a token whose value does not parse adds no condition.
export function parseQuery(raw: string, now = Date.now()): Query {
  const words: string[] = [];
  const filters: Filter[] = [];
  for (const w of raw.split(/\s+/).filter(Boolean)) {
    const m = /^(kind|type|size|datemodified|date):(.+)$/i.exec(w);
    if (!m) {
      words.push(w);
      continue;
    }
    const key = m[1].toLowerCase();
    const value = m[2];
    if (key === 'kind' || key === 'type') {
      const v = value.toLowerCase();
      filters.push((e) => kindDescription(e).toLowerCase().includes(v) || extensionOf(e.name) === v);
    } else if (key === 'size') {
      const s = /^(>=|<=|>|<)?(\d+(?:\.\d+)?)(b|kb|mb|gb)?$/i.exec(value);
      if (!s) continue;
      const bytes = parseFloat(s[2]) * UNITS[(s[3] ?? 'b').toLowerCase()];
      const op = s[1] ?? '';
      filters.push((e) => !e.dir && compare(op, e.size, bytes, 'eq'));
    } else {
      const d = /^(>=|<=|>|<)?(.+)$/.exec(value)!;
      const named: Record<string, number> = { today: 1, yesterday: 2, week: 7, month: 30, year: 365 };
      const word = d[2].toLowerCase();
      const at = word in named ? now - named[word] * DAY : Date.parse(d[2]);
      if (Number.isNaN(at)) continue;
      const op = d[1] ?? '';
      filters.push((e) => !!e.modifiedAt && compare(op, e.modifiedAt, at, 'ge'));
    }
  }
  return { text: words.join(' '), filters };
}

export function matches(q: Query, e: Entry, byName = true): boolean {
  if (byName && q.text && !e.name.toLowerCase().includes(q.text.toLowerCase())) return false;
  return q.filters.every((f) => f(e));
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

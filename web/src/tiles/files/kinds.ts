// What kind of item a name is: its glyph and colour, what the previews can show of it, whether a
// thumbnail is asked, and its kind description.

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

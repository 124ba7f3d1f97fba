// Paths as the tile handles them: their separator, last component, parent, and whether two name
// the same item or one lies inside another.

// The bytes of a name that are not UTF-8 reach the page each as one character of U+10FF80..U+10FFFF
// (the back end's page form), so that a path goes back to it exactly: actions always send the
// path as it came. On screen each such byte reads as its value, "\xE9", which every font draws and
// which tells two such names apart.
const BYTE_FIRST = 0x10ff80;
const BYTE_LAST = 0x10ffff;
const byteOf = (ch: string): number | null => {
  const c = ch.codePointAt(0)!;
  return c >= BYTE_FIRST && c <= BYTE_LAST ? c - 0x10ff00 : null;
};
const hex2 = (b: number) => b.toString(16).toUpperCase().padStart(2, '0');

export function readable(text: string): string {
  let out = '';
  for (const ch of text) {
    const b = byteOf(ch);
    out += b === null ? ch : '\\x' + hex2(b);
  }
  return out;
}

// A path's file: URI for other programs: each byte that is not UTF-8 percent-encoded as itself.
export function fileUri(path: string): string {
  let out = 'file://';
  for (const ch of path) {
    const b = byteOf(ch);
    if (b !== null) out += '%' + hex2(b);
    else out += /^[A-Za-z0-9\-._~/!$&'()*+,;=:@]$/.test(ch) ? ch : encodeURIComponent(ch);
  }
  return out;
}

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

// A path without the separators it ends in; a one-character path (the root "/") stays as it is.
const strip = (p: string) => (p.length > 1 ? p.replace(/[\\/]+$/, '') : p);

export function samePath(a: string, b: string): boolean {
  return strip(a) === strip(b);
}

// Whether `path` lies inside the folder `dir` (not the folder itself).
export function isInside(path: string, dir: string): boolean {
  const sep = separatorOf(dir);
  const d = strip(dir);
  return strip(path).startsWith(d.endsWith(sep) ? d : d + sep);
}

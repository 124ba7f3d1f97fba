// Paths as the tile handles them: their separator, last component, parent, and whether two name
// the same item or one lies inside another.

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

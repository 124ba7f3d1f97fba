// The music tile's rules: titles, the type of a file by its extension, search, and the queue.
import { readable } from '../files/paths';

export interface Track {
  name: string;
  path: string;
  title?: string;
  artist?: string;
  album?: string;
  ms?: number;
}

export interface Listing {
  dir: string;
  parent: string | null;
  folders: { name: string; path: string }[];
  tracks: Track[];
  truncated: boolean;
}

export const SCAN_LIMIT = 4000;
export const PREV_RESTART_S = 5;

export function shownTitle(t: Track): string {
  const title = (t.title ?? '').trim();
  if (title) return title;
  return readable(t.name).replace(/\.[A-Za-z0-9]{1,5}$/, '');
}

export function byLine(t: Track): string {
  return [t.artist, t.album].map((x) => (x ?? '').trim()).filter(Boolean).join(' — ');
}

const TYPES: [string[], string][] = [
  [['mp3'], 'audio/mpeg'],
  [['m4a', 'm4b', 'aac'], 'audio/mp4'],
  [['flac'], 'audio/flac'],
  [['wav'], 'audio/wav'],
  [['ogg', 'oga'], 'audio/ogg'],
  [['opus'], 'audio/ogg; codecs=opus'],
  [['weba', 'webm'], 'audio/webm'],
  [['aiff', 'aif'], 'audio/aiff'],
];

export function mimeFor(name: string): string {
  const m = /\.([^./\\]+)$/.exec(name);
  const ext = m ? m[1].toLowerCase() : '';
  for (const [exts, type] of TYPES) if (exts.includes(ext)) return type;
  return 'audio/*';
}

// With a query the tracks of the library, else the scanned ones, else the folder's, whose title,
// artist and album contain it; without one, the folder's tracks.
export function searchTracks(query: string, library: Track[], scanned: Track[], folder: Track[]): Track[] {
  const q = query.trim().toLowerCase();
  if (!q) return folder;
  const pool = library.length ? library : scanned.length ? scanned : folder;
  return pool.filter((t) => [shownTitle(t), t.artist ?? '', t.album ?? ''].join(' ').toLowerCase().includes(q));
}

export function searchPlaceholder(library: Track[], scanned: Track[]): string {
  if (library.length) return 'search this phone';
  if (scanned.length) return 'search this folder and below';
  return 'search this folder';
}

// Minutes and seconds, or hours, minutes and seconds, with two-digit parts after the first.
export function lengthText(ms: number | undefined): string {
  if (!ms || !Number.isFinite(ms) || ms < 0) return '';
  const s = Math.round(ms / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

// Where "previous" goes: the start of this track after more than 5 s, else the one before (or a
// pause beyond the start).
export function prevStep(index: number, position: number): { restart: true } | { index: number } {
  if (position > PREV_RESTART_S) return { restart: true };
  return { index: index - 1 };
}

export function isTrack(v: unknown): v is Track {
  const t = v as Track;
  return !!t && typeof t === 'object' && typeof t.name === 'string' && typeof t.path === 'string';
}

export function readTracks(v: unknown): Track[] {
  const list = (v as { tracks?: unknown })?.tracks;
  return Array.isArray(list) ? list.filter(isTrack) : [];
}

export function readListing(v: unknown): Listing | null {
  const o = v as Partial<Listing>;
  if (!o || typeof o !== 'object' || typeof o.dir !== 'string') return null;
  return {
    dir: o.dir,
    parent: typeof o.parent === 'string' ? o.parent : null,
    folders: Array.isArray(o.folders) ? o.folders.filter((f) => f && typeof f.name === 'string' && typeof f.path === 'string') : [],
    tracks: readTracks(o),
    truncated: o.truncated === true,
  };
}

export function errorWithoutPrefix(text: string): string {
  return text.replace(/^Error: /, '');
}

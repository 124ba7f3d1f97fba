// Files dropped on the tile: the largest a drop may send, the upload line's summary and a drop's
// progress block.
import { formatSize, plural } from './rules';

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

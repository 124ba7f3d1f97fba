// The person's changes shown before the platform confirms them, and when they are given up.

export const PENDING_MS = 30000;
export const SETTLED_MS = 6000;
export const WAKE_SLACK_MS = 50;

export interface PendingEntry {
  at: number;
  pending: boolean;
}

export interface PendingValue<T> extends PendingEntry {
  value: T;
  seq: number;
}

export function expired(e: PendingEntry, now: number): boolean {
  return now - e.at > (e.pending ? PENDING_MS : SETTLED_MS);
}

export function expiresAt(e: PendingEntry): number {
  return e.at + (e.pending ? PENDING_MS : SETTLED_MS);
}

// A closed tile stays hidden until the platform stops listing it (seen in a state newer than the
// settle time), or until its time runs out, after which a tile still listed reappears.
export function keepClosed(e: PendingEntry, now: number, stateAt: number, listed: boolean): boolean {
  if (!e.pending && stateAt > e.at && !listed) return false;
  return !expired(e, now);
}

// A pending view or focus is dropped once settled and confirmed by a newer state, or on expiry.
export function keepPending<T>(e: PendingValue<T>, now: number, stateAt: number, shown: T, same: (a: T, b: T) => boolean): boolean {
  if (!e.pending && stateAt > e.at && same(e.value, shown)) return false;
  return !expired(e, now);
}

// A returning call settles its entry only when no newer change replaced it.
export function settle<T>(e: PendingValue<T> | null, seq: number, now: number): PendingValue<T> | null {
  if (!e || e.seq !== seq) return e;
  return { ...e, pending: false, at: now };
}

export function sameKeys(a: string[], b: string[]): boolean {
  if (a.length !== b.length) return false;
  const x = [...a].sort();
  const y = [...b].sort();
  return x.every((k, i) => k === y[i]);
}

export function nextWake(entries: PendingEntry[]): number | null {
  if (!entries.length) return null;
  return Math.min(...entries.map(expiresAt)) + WAKE_SLACK_MS;
}

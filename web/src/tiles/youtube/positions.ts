// Where each video was left, in local storage and on the platform, and which of the two wins.
import { readKey, writeKey } from '../../storage';

export const POSITIONS_KEY = 'qv.videoPositions.v1';
export const RESUME_MIN_S = 5;
export const TAIL_GUARD_S = 15;
export const REPORT_EVERY_MS = 20000;
export const KEEP = 200;

export interface Position {
  t: number;
  at: string;
}

export type Positions = Record<string, Position>;

export function readPositions(raw: string | null): Positions {
  const out: Positions = {};
  if (!raw) return out;
  try {
    const v = JSON.parse(raw);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
    for (const [id, e] of Object.entries(v as Record<string, unknown>)) {
      const p = e as { t?: unknown; at?: unknown };
      if (p && typeof p.t === 'number' && Number.isFinite(p.t) && p.t > 0 && typeof p.at === 'string') out[id] = { t: p.t, at: p.at };
    }
  } catch {
    /* unreadable: none */
  }
  return out;
}

// Keeps the newest entries by time, dropping the oldest.
export function trimPositions(p: Positions, keep = KEEP): Positions {
  const entries = Object.entries(p);
  if (entries.length <= keep) return p;
  entries.sort((a, b) => Date.parse(b[1].at) - Date.parse(a[1].at));
  return Object.fromEntries(entries.slice(0, keep));
}

// The platform's copy may be the same record or, from older state, bare seconds (no time known:
// the local entry wins then).
export function platformPosition(v: unknown): Position | null {
  if (typeof v === 'number' && Number.isFinite(v) && v > 0) return { t: v, at: new Date(0).toISOString() };
  const p = v as { t?: unknown; at?: unknown } | null;
  if (p && typeof p.t === 'number' && p.t > 0 && typeof p.at === 'string') return { t: p.t, at: p.at };
  return null;
}

// The later of the local and the platform's entry (the local one on a tie); none under 5 s.
export function resumePosition(local: Position | undefined | null, remote: Position | undefined | null): number | null {
  let pick: Position | null = local ?? null;
  if (remote && (!pick || Date.parse(remote.at) > Date.parse(pick.at))) pick = remote;
  if (!pick || pick.t < RESUME_MIN_S) return null;
  return pick.t;
}

// Whether a resume position is to be applied: not with the link's own start, not under 5 s, not in
// the last 15 s of a known duration.
export function shouldResume(position: number | null, linkStart: number | undefined, duration: number): boolean {
  if (linkStart !== undefined || position === null || position < RESUME_MIN_S) return false;
  if (duration > 0 && position >= duration - TAIL_GUARD_S) return false;
  return true;
}

export function loadPositions(): Positions {
  return readPositions(readKey(POSITIONS_KEY));
}

export function savePosition(id: string, seconds: number, now: Date): void {
  const p = loadPositions();
  p[id] = { t: Math.round(seconds), at: now.toISOString() };
  writeKey(POSITIONS_KEY, JSON.stringify(trimPositions(p)));
}

export function forgetPosition(id: string): void {
  const p = loadPositions();
  delete p[id];
  writeKey(POSITIONS_KEY, JSON.stringify(p));
}

// When to tell the platform: on a flush (unless that value was the last one told), or when 20 s
// have passed since the last report of that video. A failed report forgets the memory so that the
// next save reports again.
export class PositionReporter {
  private last = new Map<string, { value: number; at: number }>();

  constructor(private send: (id: string, seconds: number) => Promise<unknown>, private now: () => number = () => Date.now()) {}

  save(id: string, seconds: number, flush: boolean): void {
    if (seconds < RESUME_MIN_S) return;
    const value = Math.round(seconds);
    savePosition(id, value, new Date(this.now()));
    const prev = this.last.get(id);
    const due = flush ? prev?.value !== value : !prev || this.now() - prev.at >= REPORT_EVERY_MS;
    if (!due) return;
    this.report(id, value);
  }

  ended(id: string): void {
    forgetPosition(id);
    this.report(id, 0);
  }

  private report(id: string, value: number) {
    this.last.set(id, { value, at: this.now() });
    this.send(id, value).catch(() => this.last.delete(id));
  }
}

// One copy of The System per page, shared by every System tile in it, so two tiles never write
// over each other's ticks. Changes show at once and go out together 600 ms after the last one; the
// write first reads the account's record again and lays the pending changes over it, so a tick
// made meanwhile in another window or on another device is kept too.
//
// The store belongs to the page's account (a change of account starts the page afresh, see
// account.ts). Changes not yet written are also kept under the account's own key, so a write that
// fails, or one cut short by a sign-out or a closed window, goes to that account the next time it
// reads its list here; a sign-out writes them first.
import { accountChanging, owe, pageAccount } from '../../account';
import { errorText } from '../../api';
import { currentAccount, keepKey, readKey, removeKey } from '../../storage';
import { systemRandom, type Random } from '../games/random';
import { applyChange, dailyDone, defaultRecord, localDate, readRecord, type Change, type Env, type SystemRecord } from './rules';

export const WRITE_DELAY_MS = 600;

export interface SystemBackend {
  systemGet(): Promise<unknown>;
  systemPut(state: unknown): Promise<unknown>;
}

export interface StoreView {
  phase: 'loading' | 'shown' | 'failed';
  record: SystemRecord | null;
  saveError: string;
}

type Listener = (v: StoreView) => void;

// Where the changes not yet written are kept between pages (the account's own key).
export interface PendingKeep {
  read(): string | null;
  write(text: string | null): void;
}

export const PENDING_KEY = 'qv.system.pending.v1';

const accountKeep: PendingKeep = {
  read: () => readKey(PENDING_KEY),
  write: (t) => {
    // Only ever under the account this page belongs to, never under the one that follows it.
    if (currentAccount() !== pageAccount()) return;
    if (t === null) removeKey(PENDING_KEY);
    else keepKey(PENDING_KEY, t);
  },
};

// A change with the moment it was made, so that a change written later (after a failure, on the
// next day) still means the day it was made on.
interface Made {
  c: Change;
  at: number;
}

function readMade(text: string | null): Made[] {
  try {
    const v: unknown = JSON.parse(text ?? '[]');
    if (!Array.isArray(v)) return [];
    return v.filter(
      (m): m is Made =>
        !!m && typeof m === 'object' && typeof (m as Made).at === 'number' && !!(m as Made).c && typeof (m as Made).c.kind === 'string',
    );
  } catch {
    return [];
  }
}

export interface Clock {
  now(): number;
  setTimeout(f: () => void, ms: number): unknown;
  clearTimeout(t: unknown): void;
}

export class SystemStore {
  private view: StoreView = { phase: 'loading', record: null, saveError: '' };
  private listeners = new Set<Listener>();
  private pending: Made[] = [];
  private timer: unknown = null;
  private writing: Promise<void> | null = null;
  private loading: Promise<void> | null = null;
  // Streaks of daily items unticked today, handed back when they are ticked again the same day.
  private unticked = new Map<string, { day: string; streak: number }>();
  // The record as the account last held it to this page's knowledge (read or written).
  private base: SystemRecord | null = null;

  constructor(
    private backend: SystemBackend,
    private clock: Clock = {
      now: () => Date.now(),
      setTimeout: (f: () => void, ms: number) => setTimeout(f, ms),
      clearTimeout: (t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>),
    },
    private random: Random = systemRandom,
    private keep: PendingKeep = accountKeep,
  ) {
    // Changes an earlier page made and could not write come first.
    this.pending = readMade(this.keep.read());
  }

  env(at = this.clock.now()): Env {
    return { today: localDate(new Date(at)), now: at, random: this.random };
  }

  private lay(r: SystemRecord, made: Made[]): SystemRecord {
    return made.reduce((x, m) => applyChange(x, m.c, this.env(m.at)), r);
  }

  private keepPending() {
    this.keep.write(this.pending.length ? JSON.stringify(this.pending) : null);
  }

  current(): StoreView {
    return this.view;
  }

  subscribe(l: Listener): () => void {
    this.listeners.add(l);
    if (this.view.phase === 'loading' || this.view.phase === 'failed') void this.load();
    return () => this.listeners.delete(l);
  }

  private set(v: Partial<StoreView>) {
    this.view = { ...this.view, ...v };
    for (const l of [...this.listeners]) l(this.view);
  }

  // Reads the record once (again after a failed read, when a tile mounts). A fresh record becomes
  // the default list and is written at once.
  load(): Promise<void> {
    if (this.view.phase === 'shown') return Promise.resolve();
    if (this.loading) return this.loading;
    this.loading = this.backend
      .systemGet()
      .then(
        (raw) => {
          const env = this.env();
          const { record, fresh } = readRecord(raw, env);
          const shown = fresh ? defaultRecord(env) : record;
          this.base = shown;
          const withPending = this.lay(shown, this.pending);
          this.set({ phase: 'shown', record: withPending });
          if (fresh && !this.pending.length) void this.put(withPending);
          else if (this.pending.length) void this.flush();
        },
        () => {
          if (this.view.phase !== 'shown') this.set({ phase: 'failed', record: null });
        },
      )
      .finally(() => {
        this.loading = null;
      });
    return this.loading;
  }

  // The change a tick of a daily item makes, with the streak to give back when it is re-ticked.
  tickDaily(id: string): void {
    const r = this.view.record;
    const item = r?.items.find((i) => i.id === id);
    if (!r || !item) return;
    const env = this.env();
    if (dailyDone(item, r, env.today)) {
      this.unticked.set(id, { day: env.today, streak: item.streak });
      this.change({ kind: 'daily', id, done: false });
    } else {
      const kept = this.unticked.get(id);
      this.unticked.delete(id);
      const restore = kept && kept.day === env.today && !r.dailyReset ? kept.streak : undefined;
      this.change({ kind: 'daily', id, done: true, restore });
    }
  }

  change(c: Change): void {
    const r = this.view.record;
    if (!r) return;
    const m = { c, at: this.clock.now() };
    this.pending.push(m);
    this.keepPending();
    this.set({ record: this.lay(r, [m]) });
    if (this.timer) this.clock.clearTimeout(this.timer);
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      // An account being let go is written by the sign-out itself, with its own token.
      if (!accountChanging()) void this.flush();
    }, WRITE_DELAY_MS);
  }

  // Writes the pending changes now (a tile going away calls this).
  flush(): Promise<void> {
    if (this.timer) {
      this.clock.clearTimeout(this.timer);
      this.timer = null;
    }
    if (this.writing) return this.writing.then(() => (this.pending.length ? this.flush() : undefined));
    if (!this.pending.length) return Promise.resolve();
    const changes = this.pending;
    this.pending = [];
    this.writing = (async () => {
      try {
        const env = this.env();
        const reread = readRecord(await this.backend.systemGet(), env);
        // An account that answers with no record at all has not caught up with the first write;
        // the changes then go over the record this page last knew, never over nothing.
        const base = reread.fresh && this.base ? this.base : reread.record;
        const next = this.lay(base, changes);
        await this.backend.systemPut(next);
        this.base = next;
        this.keepPending();
        // Changes made while this write was out stay on top of what was written.
        const shown = this.lay(next, this.pending);
        this.set({ record: shown, saveError: '' });
      } catch (e) {
        this.pending = [...changes, ...this.pending];
        this.keepPending();
        this.set({ saveError: 'Not saved — ' + errorText(e).slice(0, 140) });
      } finally {
        this.writing = null;
      }
    })();
    return this.writing;
  }

  private async put(r: SystemRecord): Promise<void> {
    try {
      await this.backend.systemPut(r);
      this.base = r;
    } catch (e) {
      this.set({ saveError: 'Not saved — ' + errorText(e).slice(0, 140) });
    }
  }
}

let shared: SystemStore | null = null;

// The page's one store, for the page's account; a sign-out writes what it owes first.
export function systemStore(backend: () => SystemBackend): SystemStore {
  if (!shared) {
    const s = new SystemStore(backend());
    owe(() => s.flush());
    shared = s;
  }
  return shared;
}

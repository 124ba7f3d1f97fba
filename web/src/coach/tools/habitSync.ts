// The Habit Tracker's copy of the state: every change lands in the browser at once and is queued
// for the coach server, which gets the queue in order; the server's refusal wins.
import { emptyState, normalise, STORE_KEY, toggle, totalTicks, type HabitState, type SyncState } from './habits';
import type { ServerAnswer } from './server';

export type Request = (method: string, path: string, body?: unknown) => Promise<ServerAnswer>;

export type Change = { kind: 'toggle'; habit: string; game: number; next: boolean } | { kind: 'reset' };

export const REFRESH_MS = 20_000;
export const NOT_STORED = 'Ticked — but this browser refused to store it, so it will not survive a reload.';

export interface KeyStore {
  getItem(k: string): string | null;
  setItem(k: string, v: string): void;
}

export class HabitSync {
  state: HabitState;
  queue: Change[] = [];
  sync: SyncState;
  message: string | null = null;
  private sending = false;
  private listeners = new Set<() => void>();

  constructor(
    private store: KeyStore,
    private request: Request | null,
    private now: () => string = () => new Date().toISOString(),
  ) {
    let raw: unknown = null;
    try {
      raw = JSON.parse(store.getItem(STORE_KEY) ?? 'null');
    } catch {
      raw = null;
    }
    this.state = normalise(raw, now);
    this.sync = request ? 'connecting' : 'no-account';
  }

  subscribe(f: () => void): () => void {
    this.listeners.add(f);
    return () => this.listeners.delete(f);
  }

  private changed() {
    for (const f of this.listeners) f();
  }

  private save(): boolean {
    try {
      this.store.setItem(STORE_KEY, JSON.stringify(this.state));
      return true;
    } catch {
      return false;
    }
  }

  private adopt(raw: unknown) {
    this.state = normalise(raw, this.now);
    this.save();
  }

  apply(change: Change) {
    this.state = change.kind === 'reset' ? emptyState() : toggle(this.state, change.habit, change.game, change.next, this.now);
    this.message = this.save() ? null : NOT_STORED;
    if (this.request) this.queue.push(change);
    this.changed();
    void this.flush();
  }

  // Sends the queue in order. A refusal adopts the server's state and shows its reason; an
  // unreachable server, or one that fails to take a change, leaves it and the rest queued until the
  // next refresh.
  async flush(): Promise<boolean> {
    if (!this.request || this.sending) return false;
    this.sending = true;
    try {
      while (this.queue.length) {
        this.sync = 'syncing';
        this.changed();
        const c = this.queue[0];
        const a =
          c.kind === 'reset'
            ? await this.request('POST', '/api/student/habits/reset', {})
            : await this.request('POST', '/api/student/habits/toggle', { habit: c.habit, game: c.game, next: c.next });
        if (a.network !== undefined || a.status === 0) {
          this.sync = 'cached';
          this.changed();
          return false;
        }
        if (a.status === 409) {
          this.queue = [];
          if (a.data?.state) this.adopt(a.data.state);
          this.message = typeof a.data?.error === 'string' ? a.data.error : null;
          continue;
        }
        if (!a.ok) {
          this.message = typeof a.data?.error === 'string' ? a.data.error : `The Klyme server answered ${a.status}.`;
          this.sync = 'cached';
          this.changed();
          return false;
        }
        this.queue.shift();
        if (this.message !== NOT_STORED) this.message = null;
        // The server's copy, once the whole queue has reached it, is the one to show.
        if (a.data?.state && this.queue.length === 0) this.adopt(a.data.state);
      }
      this.sync = 'synced';
      this.changed();
      return true;
    } finally {
      this.sending = false;
    }
  }

  // The queue first, then the server's copy; a server that has nothing stored gets the browser's
  // ticks.
  async refresh(): Promise<void> {
    if (!this.request) {
      this.sync = 'no-account';
      this.changed();
      return;
    }
    if (!(await this.flush()) && this.queue.length) return;
    const a = await this.request('GET', '/api/student/habits');
    if (a.network !== undefined || a.status === 0) {
      this.sync = 'cached';
      this.changed();
      return;
    }
    if (!a.ok) {
      this.message = typeof a.data?.error === 'string' ? a.data.error : `The Klyme server answered ${a.status}.`;
      this.changed();
      return;
    }
    if (!a.data?.stored && totalTicks(this.state) > 0) {
      const put = await this.request('PUT', '/api/student/habits', { state: this.state, rev: 0 });
      if (put.status === 409 && put.data?.state) {
        this.adopt(put.data.state);
        this.message = typeof put.data?.error === 'string' ? put.data.error : null;
      }
      this.sync = put.network !== undefined || put.status === 0 ? 'cached' : 'synced';
    } else {
      if (a.data?.state && this.queue.length === 0) this.adopt(a.data.state);
      this.sync = 'synced';
    }
    this.changed();
  }
}

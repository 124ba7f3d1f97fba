// The Habit Tracker's copy of the state: every change lands in the browser at once and is queued
// for the coach server, which gets the queue in order; the server's refusal wins.
import { emptyState, normalise, STORE_KEY, toggle, totalTicks, type HabitState, type SyncState } from './habits';
import type { ServerAnswer } from './server';

export type Request = (method: string, path: string, body?: unknown) => Promise<ServerAnswer>;

export type Change = { kind: 'toggle'; habit: string; game: number; next: boolean } | { kind: 'reset' };

export const REFRESH_MS = 20_000;
export const NOT_STORED = 'Ticked — but this browser refused to store it, so it will not survive a reload.';
// The changes the coach server has not taken yet, with whose they are, kept in the page's storage
// so that a reload, a closed tile or a restart sends them later rather than losing them.
export const QUEUE_KEY = 'klyme.habits.queue.v1';
const LOCK_NAME = 'klyme.habits.queue';

export interface KeyStore {
  getItem(k: string): string | null;
  setItem(k: string, v: string): void;
}

interface Queued {
  id: string;
  who: string;
  change: Change;
}

// Runs `fn` while no other tracker of this origin (another tile, another window) sends the queue,
// so that one change is never sent twice across another one's send.
export type Lock = <T>(fn: () => Promise<T>) => Promise<T>;

const pageLock: Lock = (fn) => {
  const locks = (globalThis.navigator as { locks?: { request(name: string, fn: () => Promise<unknown>): Promise<unknown> } } | undefined)?.locks;
  return locks ? (locks.request(LOCK_NAME, fn) as ReturnType<typeof fn>) : fn();
};

function isChange(c: unknown): c is Change {
  const o = c as Record<string, unknown> | null;
  if (!o || typeof o !== 'object') return false;
  if (o.kind === 'reset') return true;
  return o.kind === 'toggle' && typeof o.habit === 'string' && typeof o.game === 'number' && typeof o.next === 'boolean';
}

export class HabitSync {
  state: HabitState;
  sync: SyncState;
  message: string | null = null;
  private sending = false;
  private listeners = new Set<() => void>();
  // Queued changes the storage refused to keep: they live as long as the page.
  private unstored: Queued[] = [];

  constructor(
    private store: KeyStore,
    private request: Request | null,
    private now: () => string = () => new Date().toISOString(),
    // Whose account the changes are for; a queue of another account waits for it.
    private who = '',
    private lock: Lock = pageLock,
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

  // The changes of this account still to be sent, oldest first.
  get queue(): Change[] {
    return this.mine().map((q) => q.change);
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

  private stored(): Queued[] {
    let raw: unknown;
    try {
      raw = JSON.parse(this.store.getItem(QUEUE_KEY) ?? '[]');
    } catch {
      raw = [];
    }
    const list = Array.isArray(raw) ? raw : [];
    return list.filter((q): q is Queued => !!q && typeof q.id === 'string' && typeof q.who === 'string' && isChange(q.change));
  }

  private keep(list: Queued[]): boolean {
    try {
      this.store.setItem(QUEUE_KEY, JSON.stringify(list));
      return true;
    } catch {
      return false;
    }
  }

  private mine(): Queued[] {
    return [...this.stored(), ...this.unstored].filter((q) => q.who === this.who);
  }

  private enqueue(change: Change): boolean {
    const q: Queued = { id: Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 10), who: this.who, change };
    if (this.keep([...this.stored(), q])) return true;
    this.unstored.push(q);
    return false;
  }

  // Takes sent (or refused) changes off the queue, read afresh: another tracker may have added some.
  private drop(done: (q: Queued) => boolean) {
    this.unstored = this.unstored.filter((q) => !done(q));
    const list = this.stored();
    const left = list.filter((q) => !done(q));
    if (left.length !== list.length) this.keep(left);
  }

  private adopt(raw: unknown) {
    this.state = normalise(raw, this.now);
    this.save();
  }

  apply(change: Change) {
    this.state = change.kind === 'reset' ? emptyState() : toggle(this.state, change.habit, change.game, change.next, this.now);
    let kept = this.save();
    if (this.request) kept = this.enqueue(change) && kept;
    this.message = kept ? null : NOT_STORED;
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
      return await this.lock(() => this.send(this.request!));
    } finally {
      this.sending = false;
    }
  }

  private async send(request: Request): Promise<boolean> {
    for (let head = this.mine()[0]; head; head = this.mine()[0]) {
      this.sync = 'syncing';
      this.changed();
      const c = head.change;
      const a =
        c.kind === 'reset'
          ? await request('POST', '/api/student/habits/reset', {})
          : await request('POST', '/api/student/habits/toggle', { habit: c.habit, game: c.game, next: c.next });
      if (a.network !== undefined || a.status === 0) {
        this.sync = 'cached';
        this.changed();
        return false;
      }
      if (a.status === 409) {
        this.drop((q) => q.who === this.who);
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
      this.drop((q) => q.id === head.id);
      if (this.message !== NOT_STORED) this.message = null;
      // The server's copy, once the whole queue has reached it, is the one to show.
      if (a.data?.state && this.mine().length === 0) this.adopt(a.data.state);
    }
    this.sync = 'synced';
    this.changed();
    return true;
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

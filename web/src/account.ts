// The account boundary of a page. Everything a page holds in memory (stores, caches, timers, the
// games, the clipboard of a tile) belongs to the account it was loaded under; a change of account
// (sign-out, another account) therefore starts the page afresh: the main window reloads, and so
// does every other window of the application (a screen's surface, a float), which hears the
// change through the shared browser storage. A page loaded while nobody was signed in holds
// nothing of anyone: the first account named there makes it that account's page, and what reads
// the account's own records at the start (the sound settings) reads them then (`onAccountStart`). Before the main window lets an account go, what it
// still owes that account (a tick not yet written, sound choices not yet sent) is written with that
// account's token, within a bound; what cannot be written stays under the account's own key.
import { ACCOUNT_EVENT, ACCOUNT_KEY, currentAccount } from './storage';

// What a page owes the signed-in account: each returns once its write is done (or has failed and
// was kept under the account's key).
type Owed = () => Promise<unknown> | void;
// What must go before the page starts afresh (the windows it opened, say).
type Leave = () => Promise<unknown> | void;

const owed = new Set<Owed>();
const leaving = new Set<Leave>();
const starting = new Set<() => void>();

// How long a sign-out waits for the writes it owes before it lets the token go.
export const SETTLE_LIMIT_MS = 5_000;
// How long the windows this page opened get to close before it starts afresh.
export const LEAVE_LIMIT_MS = 1_500;

// The account this page was loaded under (null: nobody was signed in).
let loadedUnder: string | null = currentAccount();
let changing = false;

export function pageAccount(): string | null {
  return loadedUnder;
}

// Whether this page is letting its account go (a sign-out is settling, or the account changed and
// the page is about to start afresh): from then on nothing starts a new write for it (timers that
// fire leave the write to the settling).
export function accountChanging(): boolean {
  return changing;
}

export function owe(f: Owed): () => void {
  owed.add(f);
  return () => owed.delete(f);
}

// Runs when a page loaded with nobody signed in becomes an account's page.
export function onAccountStart(f: () => void): () => void {
  starting.add(f);
  return () => starting.delete(f);
}

export function onLeave(f: Leave): () => void {
  leaving.add(f);
  return () => leaving.delete(f);
}

function bounded(work: (Promise<unknown> | void)[], ms: number): Promise<void> {
  let t: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((r) => {
    t = setTimeout(r, ms);
  });
  const all = Promise.allSettled(work.map((w) => Promise.resolve(w))).then(() => undefined);
  return Promise.race([all, limit]).finally(() => clearTimeout(t));
}

function each(set: Set<() => Promise<unknown> | void>): (Promise<unknown> | void)[] {
  return [...set].map((f) => {
    try {
      return f();
    } catch {
      return undefined;
    }
  });
}

// Writes what the page owes its account, with its token still in place, for at most `ms`. New
// writes stop from here on; `abandonChange` undoes that when the sign-out does not happen.
export function settleAccount(ms = SETTLE_LIMIT_MS): Promise<void> {
  changing = true;
  return bounded(each(owed), ms);
}

export function abandonChange(): void {
  changing = false;
}

let restarting = false;

// The page starts afresh: the windows it opened go first (bounded), then it reloads.
export function startAfresh(reload: () => void = () => location.reload()): void {
  if (restarting) return;
  restarting = true;
  changing = true;
  void bounded(each(leaving), LEAVE_LIMIT_MS).then(reload);
}

// Follows the account this page belongs to: once the account named in the shared storage is not
// the one the page was loaded under (this window named another, or another window did), the page
// starts afresh. Installed once per page, by every root.
export function followAccount(win: Window = window, reload?: () => void): () => void {
  const check = () => {
    const now = currentAccount();
    if (now === loadedUnder || restarting) return;
    if (loadedUnder === null && now !== null && !changing) {
      loadedUnder = now;
      for (const f of [...starting]) {
        try {
          f();
        } catch {
          /* one hook's failure stops no other */
        }
      }
      return;
    }
    startAfresh(reload);
  };
  const fromOther = (e: StorageEvent) => {
    if (e.key === ACCOUNT_KEY || e.key === null) check();
  };
  win.addEventListener(ACCOUNT_EVENT, check);
  win.addEventListener('storage', fromOther);
  return () => {
    win.removeEventListener(ACCOUNT_EVENT, check);
    win.removeEventListener('storage', fromOther);
  };
}

// For tests: a page loaded anew.
export function resetForTest(): void {
  loadedUnder = currentAccount();
  changing = false;
  restarting = false;
  owed.clear();
  leaving.clear();
  starting.clear();
}

// What the pages keep on this machine (the browser storage of the application's origin, shared by
// all its windows), always under the account that kept it: every key a page reads or writes is
// stored as `qv@<account>/<key>`, so a second person signing in on this machine sees and sends
// none of the first one's agents, notes, queues or choices. Signed out, nothing is read or kept.
//
// The account is the platform address and the person's identity there. The main window names it
// once the platform has said who the stored token belongs to; the other windows read it here, on
// every call, so they follow a sign-out or a change of account without being told.
//
// Failures (storage off, quota) read as absent and are otherwise ignored.

const SCOPE = 'qv@';
// Machine-wide records of this module itself, the only keys kept outside an account.
export const ACCOUNT_KEY = 'qv.machine.account';
export const MOVED_KEY = 'qv.machine.moved';
export const ACCOUNT_EVENT = 'qv-account';

type Area = 'local' | 'session';

function area(which: Area): Storage | null {
  try {
    return (which === 'local' ? globalThis.localStorage : globalThis.sessionStorage) ?? null;
  } catch {
    return null;
  }
}

function rawGet(which: Area, key: string): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function rawSet(which: Area, key: string, value: string): boolean {
  try {
    const s = area(which);
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

function rawRemove(which: Area, key: string): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    /* ignored */
  }
}

// The account a base address and a profile answer of the platform name: the address without a
// trailing slash, and the person: the platform's stable id of them when it gives one (`id`), else
// as the sign-in names them (the e-mail, else the user name, else "user").
export function accountOf(baseUrl: string, me: unknown): string {
  const m = profile(me);
  const id = m?.id;
  const stable = typeof id === 'string' && id.trim() ? id.trim() : typeof id === 'number' && Number.isFinite(id) ? String(id) : null;
  return stable === null ? formerAccountOf(baseUrl, me) : base(baseUrl) + ' #' + stable;
}

// The account the same answer named before the platform's id was used: keys kept under it go to
// the account of the id once (setAccount).
export function formerAccountOf(baseUrl: string, me: unknown): string {
  const m = profile(me);
  const who = [m?.email, m?.username].find((v) => typeof v === 'string' && v.trim()) ?? 'user';
  return base(baseUrl) + ' ' + String(who).trim().toLowerCase();
}

function profile(me: unknown): Record<string, unknown> | null {
  return me && typeof me === 'object' && !Array.isArray(me) ? (me as Record<string, unknown>) : null;
}

function base(baseUrl: string): string {
  return baseUrl.trim().replace(/\/+$/, '');
}

// The account whose keys the pages use now, or null when nobody is signed in.
export function currentAccount(): string | null {
  return rawGet('local', ACCOUNT_KEY) || null;
}

export function scopedKey(key: string, account: string): string {
  return SCOPE + encodeURIComponent(account) + '/' + key;
}

function scoped(key: string): string | null {
  const a = currentAccount();
  return a ? scopedKey(key, a) : null;
}

// Whether a stored key is one the pages wrote before keys carried the account.
function unscoped(key: string): boolean {
  return !key.startsWith(SCOPE) && key !== ACCOUNT_KEY && key !== MOVED_KEY;
}

// Moves each key that `select` takes, in both areas, to `dest(key)`; a value already kept there
// wins, and a key whose value cannot be written stays where it is.
function moveKeys(select: (key: string) => boolean, dest: (key: string) => string) {
  for (const which of ['local', 'session'] as const) {
    const s = area(which);
    if (!s) continue;
    const keys: string[] = [];
    try {
      for (let i = 0; i < s.length; i++) {
        const k = s.key(i);
        if (k !== null && select(k)) keys.push(k);
      }
    } catch {
      continue;
    }
    for (const k of keys) {
      const v = rawGet(which, k);
      const to = dest(k);
      if (v !== null && rawGet(which, to) === null && !rawSet(which, to, v)) continue;
      rawRemove(which, k);
    }
  }
}

// What the pages kept before keys carried the account goes to the first account that signs in
// afterwards, once; a value that account already has wins.
function moveOldKeys(account: string) {
  if (rawGet('local', MOVED_KEY) !== null) return;
  moveKeys(unscoped, (k) => scopedKey(k, account));
  rawSet('local', MOVED_KEY, '1');
}

function announce() {
  if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') window.dispatchEvent(new Event(ACCOUNT_EVENT));
}

// Keys kept under `from` go to `to`, once (a value `to` already has wins).
function moveAccount(from: string, to: string) {
  if (from === to) return;
  const src = scopedKey('', from);
  moveKeys(
    (k) => k.startsWith(src),
    (k) => scopedKey(k.slice(src.length), to),
  );
}

// The main window names the signed-in account; `formerly` is what the same person was named
// before (formerAccountOf), whose keys become this account's.
export function setAccount(account: string, formerly?: string): void {
  moveOldKeys(account);
  if (formerly) moveAccount(formerly, account);
  if (currentAccount() === account) return;
  rawSet('local', ACCOUNT_KEY, account);
  announce();
}

// Signed out (or the token is gone): from now on nothing is read or kept until the next account.
export function clearAccount(): void {
  if (currentAccount() === null) return;
  rawRemove('local', ACCOUNT_KEY);
  announce();
}

export function readKey(key: string): string | null {
  const k = scoped(key);
  return k ? rawGet('local', k) : null;
}

export function writeKey(key: string, value: string): void {
  const k = scoped(key);
  if (k) rawSet('local', k, value);
}

// Like writeKey, and says whether the value is kept (a write refused by the storage, or made while
// nobody is signed in, is not).
export function keepKey(key: string, value: string): boolean {
  const k = scoped(key);
  return k ? rawSet('local', k, value) : false;
}

export function removeKey(key: string): void {
  const k = scoped(key);
  if (k) rawRemove('local', k);
}

// The storage of this window alone (gone with the window), under the account likewise.
export function readSessionKey(key: string): string | null {
  const k = scoped(key);
  return k ? rawGet('session', k) : null;
}

export function writeSessionKey(key: string, value: string): void {
  const k = scoped(key);
  if (k) rawSet('session', k, value);
}

// The account's key a change event of the storage (another window wrote it) is about, if any.
export function keyOfStorageEvent(e: { key: string | null }): string | null {
  const a = currentAccount();
  if (!a || !e.key) return null;
  const prefix = scopedKey('', a);
  return e.key.startsWith(prefix) ? e.key.slice(prefix.length) : null;
}

export interface KeyStore {
  getItem(k: string): string | null;
  // Throws when the value is not kept, so a caller can say that it will not survive a reload.
  setItem(k: string, v: string): void;
  removeItem(k: string): void;
}

export const NOT_KEPT = 'not kept';

// The account's keys as a Storage-like object, narrowed further to `within` (the coach page keeps
// each coaching identity's data apart inside the account). A page that can also be opened on its
// own, outside the application's window (the coach page), keeps its data under "no account" then:
// `standalone`.
export function keyStore(within = '', standalone = false): KeyStore {
  const full = (k: string) => {
    const a = currentAccount() ?? (standalone ? NO_ACCOUNT : null);
    return a === null ? null : scopedKey(within + k, a);
  };
  return {
    getItem: (k) => {
      const f = full(k);
      return f ? rawGet('local', f) : null;
    },
    setItem: (k, v) => {
      const f = full(k);
      if (!f || !rawSet('local', f, v)) throw new Error(NOT_KEPT);
    },
    removeItem: (k) => {
      const f = full(k);
      if (f) rawRemove('local', f);
    },
  };
}

// The scope of a page opened outside the application's window, where no account is known.
export const NO_ACCOUNT = '-';

// Values the account kept at `keys` before they were kept apart per `within` go to the first
// `within` that claims them, once.
export function claimKeys(keys: readonly string[], within: string, standalone = false): void {
  const from = keyStore('', standalone);
  const to = keyStore(within, standalone);
  for (const k of keys) {
    const old = from.getItem(k);
    if (old === null) continue;
    try {
      if (to.getItem(k) === null) to.setItem(k, old);
    } catch {
      continue;
    }
    from.removeItem(k);
  }
}

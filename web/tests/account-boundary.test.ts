// A change of account starts the page afresh, after the outgoing account was written what it was
// owed with its own token (or kept it under its own key): the boundary itself, and every page-wide
// holder of account data that owes writes (the System tile's store, the sound engine).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  accountChanging, followAccount, onAccountStart, onLeave, owe, pageAccount, resetForTest, settleAccount, SETTLE_LIMIT_MS, startAfresh,
} from '../src/account';
import { SoundEngine, RETRY_FIRST_MS, type SoundBackend } from '../src/sound/engine';
import { readUnsent } from '../src/sound/settings';
import {
  ACCOUNT_KEY, accountOf, clearAccount, currentAccount, formerAccountOf, MOVED_KEY, readKey, scopedKey, setAccount, writeKey,
} from '../src/storage';
import { PENDING_KEY, SystemStore, WRITE_DELAY_MS, type SystemBackend } from '../src/tiles/system/store';
import { RawStorage } from './helpers';

const A = 'http://platform.test anna@example.test';
const B = 'http://platform.test ben@example.test';

let local: RawStorage;
let win: EventTarget;
beforeEach(() => {
  local = new RawStorage();
  local.setItem(MOVED_KEY, '1');
  (globalThis as { localStorage?: unknown }).localStorage = local;
  (globalThis as { sessionStorage?: unknown }).sessionStorage = new RawStorage();
  win = new EventTarget();
  (globalThis as { window?: unknown }).window = win;
  resetForTest();
});
afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
  vi.useRealTimers();
});

// A page loaded under `who`.
function loadPage(who: string | null) {
  if (who) setAccount(who);
  else clearAccount();
  resetForTest();
}

describe('a change of account starts the page afresh', () => {
  const storageEvent = (key: string | null) => Object.assign(new Event('storage'), { key });
  it.each([
    ['a sign-out here', A, () => clearAccount()],
    ['another account here', A, () => setAccount(B)],
    ['a sign-out in another window', A, () => {
      local.removeItem(ACCOUNT_KEY);
      win.dispatchEvent(storageEvent(ACCOUNT_KEY));
    }],
    ['another account in another window', A, () => {
      local.setItem(ACCOUNT_KEY, B);
      win.dispatchEvent(storageEvent(ACCOUNT_KEY));
    }],
    ['the storage cleared in another window', A, () => {
      local.clear();
      win.dispatchEvent(storageEvent(null));
    }],
  ] as const)('%s: the windows it opened close first, then it reloads, once', async (_, was, change) => {
    loadPage(was);
    const order: string[] = [];
    const reload = vi.fn(() => order.push('reload'));
    followAccount(win as Window, reload);
    onLeave(async () => {
      await Promise.resolve();
      order.push('surfaces closed');
    });
    change();
    expect(accountChanging()).toBe(true);
    await vi.waitFor(() => expect(reload).toHaveBeenCalled());
    win.dispatchEvent(new Event('qv-account'));
    await new Promise((r) => setTimeout(r, 0));
    expect(order).toEqual(['surfaces closed', 'reload']);
  });

  it.each([
    ['the same account named again', A, () => setAccount(A)],
    ['another key written by another window', A, () => win.dispatchEvent(Object.assign(new Event('storage'), { key: scopedKey('qv.x', A) }))],
    ['a sign-out of a page nobody was signed in on', null, () => clearAccount()],
  ] as const)('%s: the page stays', async (_, was, change) => {
    loadPage(was);
    const reload = vi.fn();
    followAccount(win as Window, reload);
    change();
    await new Promise((r) => setTimeout(r, 0));
    expect(reload).not.toHaveBeenCalled();
    expect(accountChanging()).toBe(false);
  });

  it("a page loaded signed out becomes the first account's page: its start hooks run once, and a later change reloads it", async () => {
    loadPage(null);
    const reload = vi.fn();
    const started: (string | null)[] = [];
    followAccount(win as Window, reload);
    onAccountStart(() => started.push(currentAccount()));
    setAccount(A);
    setAccount(A);
    expect(started).toEqual([A]);
    expect(pageAccount()).toBe(A);
    expect(accountChanging()).toBe(false);
    await new Promise((r) => setTimeout(r, 0));
    expect(reload).not.toHaveBeenCalled();
    setAccount(B);
    await vi.waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(started).toEqual([A]);
  });

  it('a window that never closes delays the reload only within its bound', async () => {
    vi.useFakeTimers();
    loadPage(A);
    const reload = vi.fn();
    onLeave(() => new Promise(() => {}));
    startAfresh(reload);
    await vi.advanceTimersByTimeAsync(1_600);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('a sign-out waits for what the account is owed, within its bound, and stops new writes', async () => {
    vi.useFakeTimers();
    loadPage(A);
    const done: string[] = [];
    owe(async () => {
      await new Promise((r) => setTimeout(r, 100));
      done.push('tick written');
    });
    owe(() => new Promise(() => {})); // a write that never answers
    let settled = false;
    void settleAccount().then(() => (settled = true));
    expect(accountChanging()).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(done).toEqual(['tick written']);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(SETTLE_LIMIT_MS);
    expect(settled).toBe(true);
  });
});

// The System tile's store as one page holds it, over an account copy shared by the pages.
function systemAccount() {
  let copy: unknown = null;
  const puts: { token: string; record: unknown }[] = [];
  const state = { token: 'A', fail: null as string | null };
  const backend: SystemBackend = {
    systemGet: () => Promise.resolve(copy),
    systemPut: async (r) => {
      if (state.fail) throw new Error(state.fail);
      puts.push({ token: state.token, record: JSON.parse(JSON.stringify(r)) });
      copy = JSON.parse(JSON.stringify(r));
      return null;
    },
  };
  return { backend, puts, state, copy: () => copy as { items: { id: string; done: string | null }[] } };
}

const ticked = (copy: { items: { id: string; done: string | null }[] } | null, id: string) => !!copy?.items.find((i) => i.id === id)?.done;

describe('what the System tile owes its account', () => {
  beforeEach(() => vi.useFakeTimers({ now: new Date('2026-03-02T10:00:00') }));

  async function shownStore(acc: ReturnType<typeof systemAccount>) {
    const s = new SystemStore(acc.backend);
    const off = s.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(s.current().phase).toBe('shown');
    return { s, off, first: s.current().record!.items[0].id };
  }

  it('a tick made just before the sign-out is written with its own token before the token goes', async () => {
    loadPage(A);
    const acc = systemAccount();
    const { s, first } = await shownStore(acc);
    owe(() => s.flush());
    s.tickDaily(first);
    await vi.advanceTimersByTimeAsync(WRITE_DELAY_MS / 3);
    const settling = settleAccount();
    // The tile's own timer fires meanwhile: it leaves the write to the settling, so it goes once.
    await vi.advanceTimersByTimeAsync(WRITE_DELAY_MS);
    await settling;
    expect(ticked(acc.copy(), first)).toBe(true);
    expect(acc.puts.filter((p) => ticked(p.record as never, first))).toHaveLength(1);
  });

  it("a tick whose write failed stays under its account's key: not shown to B, written when A reads the list again", async () => {
    loadPage(A);
    const acc = systemAccount();
    const { s, first } = await shownStore(acc);
    owe(() => s.flush());
    acc.state.fail = 'database is down';
    s.tickDaily(first);
    await settleAccount();
    expect(ticked(acc.copy(), first)).toBe(false);
    expect(readKey(PENDING_KEY)).toContain(first);

    // B's page (a fresh one): nothing of A's pending ticks is read or written.
    loadPage(B);
    const accB = systemAccount();
    accB.state.token = 'B';
    const b = await shownStore(accB);
    expect(ticked(accB.copy(), b.first)).toBe(false);
    expect(readKey(PENDING_KEY)).toBeNull();

    // A again, the next day: the tick is written for the day it was made on.
    vi.setSystemTime(new Date('2026-03-03T09:00:00'));
    loadPage(A);
    acc.state.fail = null;
    const again = new SystemStore(acc.backend);
    again.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(acc.copy().items.find((i) => i.id === first)?.done).toBe('2026-03-02');
    expect(readKey(PENDING_KEY)).toBeNull();
  });
});

describe("a retry carries the choices of the account it belongs to, and only under that account's token", () => {
  beforeEach(() => vi.useFakeTimers());

  function soundAccount() {
    const puts: { who: string | null; body: string }[] = [];
    const state = { fail: true };
    const b: SoundBackend = {
      sfxLocal: () => Promise.resolve([]),
      sfxRead: () => Promise.resolve(''),
      sfxSync: () => Promise.resolve(null),
      sfxSettingsGet: () => Promise.resolve({}),
      sfxSettingsPut: async (s) => {
        // The back end sends with the token of whoever is signed in when the call is made.
        puts.push({ who: currentAccount(), body: JSON.stringify(s) });
        if (state.fail) throw new Error('database is down');
        return null;
      },
      sfxGenerate: () => Promise.resolve(null),
      sfxReset: () => Promise.resolve(null),
    };
    const engine = new SoundEngine({ backend: b, now: () => 0, createContext: () => null as unknown as AudioContext, fetchBytes: async () => null });
    return { engine, puts, state };
  }

  it.each([
    ['B signs in before the retry fires', () => setAccount(B)],
    ['A signs out and nobody signs in', () => clearAccount()],
  ])("%s: A's words are not sent, and stay unsent under A's key", async (_, change) => {
    loadPage(A);
    const { engine, puts } = soundAccount();
    engine.setExtraWords('hover', 'anna-only chimes');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(puts).toHaveLength(1);
    expect(engine.retryPending()).toBe(true);
    change();
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS * 4);
    expect(puts.filter((p) => p.who !== A)).toEqual([]);
    setAccount(A);
    expect(Object.keys(readUnsent())).toContain('prompt:hover');
  });

  it("a sign-out sends A's choices with A's token first; a failure leaves no retry to fire later", async () => {
    loadPage(A);
    const { engine, puts, state } = soundAccount();
    owe(() => engine.settle());
    engine.setExtraWords('hover', 'anna-only chimes');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(engine.retryPending()).toBe(true);
    state.fail = false;
    await settleAccount();
    expect(puts.at(-1)).toEqual({ who: A, body: expect.stringContaining('anna-only chimes') });
    expect(engine.retryPending()).toBe(false);
    expect(readUnsent()).toEqual({});
  });
});

describe("the account is the platform's stable id of the person, when it gives one", () => {
  it.each([
    ['an id', { id: 'u-17', email: 'anna@example.test' }, 'https://p.test #u-17'],
    ['a numeric id', { id: 17, username: 'anna' }, 'https://p.test #17'],
    ['no id: the e-mail', { email: 'Anna@example.test' }, 'https://p.test anna@example.test'],
    ['an empty id: the user name', { id: ' ', username: 'anna' }, 'https://p.test anna'],
    ['neither: "user"', { name: 'Anna' }, 'https://p.test user'],
  ])('%s', (_, me, want) => {
    expect(accountOf('https://p.test/', me)).toBe(want);
  });

  it('two people without e-mail or user name are two accounts', () => {
    expect(accountOf('https://p.test', { id: 'a1' })).not.toBe(accountOf('https://p.test', { id: 'b2' }));
  });

  it('what was kept under the former name goes to the id, once, and a value the id has wins', () => {
    const me = { id: 'u-17', email: 'anna@example.test' };
    const former = formerAccountOf('https://p.test', me);
    setAccount(former);
    writeKey('qv.agents.v1', 'anna agents');
    writeKey('tbx-sfx-volume', '0.2');
    const now = accountOf('https://p.test', me);
    local.setItem(scopedKey('tbx-sfx-volume', now), '0.7');
    setAccount(now, former);
    expect(currentAccount()).toBe(now);
    expect(readKey('qv.agents.v1')).toBe('anna agents');
    expect(readKey('tbx-sfx-volume')).toBe('0.7');
    expect([...local.m.keys()].filter((k) => k.startsWith(scopedKey('', former)))).toEqual([]);
    // Another person's keys never move: only the former name of the same answer does.
    setAccount(B);
    writeKey('qv.agents.v1', 'ben agents');
    setAccount(accountOf('https://p.test', { id: 'u-99' }), formerAccountOf('https://p.test', { id: 'u-99' }));
    expect(readKey('qv.agents.v1')).toBeNull();
  });
});

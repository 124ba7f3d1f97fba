import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BLOCKED_STATUS, EXPIRED, loginUrl, NOT_FINISHED, signIn, WAITING_STATUS, type SignInDeps } from '../src/coach/app/signin';
import { embedTransport, NO_ANSWER, REFUSED } from '../src/coach/app/transport';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// A page window whose parent records what is posted; messages are delivered by hand.
function pageWindow() {
  const posted: any[] = [];
  const parent = { postMessage: (m: unknown) => posted.push(m) };
  let handler: ((e: MessageEvent) => void) | null = null;
  const win = {
    parent,
    addEventListener: (_: 'message', f: (e: MessageEvent) => void) => void (handler = f),
    removeEventListener: () => void (handler = null),
  };
  const deliver = (data: unknown, source: unknown = parent) => handler?.({ data, source } as MessageEvent);
  return { win, posted, deliver };
}

describe('the page’s calls to its tile', () => {
  it('asks hello first, matches replies by number and takes only its parent’s messages', async () => {
    const w = pageWindow();
    const deltas: string[] = [];
    const { transport, ready } = embedTransport('c-1', w.win, { delta: (t) => deltas.push(t), state: () => undefined });
    expect(w.posted[0]).toEqual({ klyme: true, rpc: 1, method: 'hello', params: { id: 'c-1' } });
    w.deliver({ klyme: true, rpc: 1, ok: true, result: { transcribe: true, speak: false } });
    await ready;
    expect([transport.canTranscribe, transport.canSpeak]).toEqual([true, false]);

    const sent = transport.send('hi');
    expect(w.posted[1]).toEqual({ klyme: true, rpc: 2, method: 'send', params: { id: 'c-1', text: 'hi' } });
    w.deliver({ klyme: true, event: 'delta', payload: 'He' });
    w.deliver({ klyme: true, event: 'delta', payload: 'llo' }, {});
    w.deliver({ event: 'delta', payload: 'x' });
    w.deliver({ klyme: true, rpc: 2, ok: true, result: 'Hello' });
    await expect(sent).resolves.toBe('Hello');
    expect(deltas).toEqual(['He']);
  });

  it('fails a call after its time-out and drops the late reply; a refusal without text has one', async () => {
    const w = pageWindow();
    const { transport } = embedTransport('c-1', w.win, { delta: () => undefined, state: () => undefined }, 1000);
    const probe = transport.probe();
    const failed = expect(probe).rejects.toThrow(NO_ANSWER);
    await vi.advanceTimersByTimeAsync(1000);
    await failed;
    w.deliver({ klyme: true, rpc: 2, ok: true, result: 'late' });
    const stop = transport.stop();
    w.deliver({ klyme: true, rpc: 3, ok: false });
    await expect(stop).rejects.toThrow(REFUSED);
  });
});

describe('sign-in', () => {
  function deps(over: Partial<SignInDeps> = {}) {
    const statuses: [string, string | undefined][] = [];
    let listener: ((e: { origin: string; data: any }) => void) | null = null;
    const popup = { location: { href: '' }, close: vi.fn() };
    const d: SignInDeps = {
      post: async () => ({ ok: true, status: 200, data: { code: 'C1' } }),
      get: async () => ({ ok: false, status: 202, data: {} }),
      open: () => popup,
      site: 'https://coach.test',
      pageOrigin: 'quorvane://app',
      onStatus: (t, l) => void statuses.push([t, l]),
      addMessageListener: (f) => ((listener = f), () => (listener = null)),
      ...over,
    };
    return { d, statuses, popup, message: (e: { origin: string; data: any }) => listener?.(e) };
  }

  it('points the popup at the login page and finishes on the site’s own message only', async () => {
    const t = deps();
    const done = signIn(t.d);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.popup.location.href).toBe(loginUrl('https://coach.test', 'C1', 'quorvane://app'));
    expect(t.popup.location.href).toBe('https://coach.test/pages/login.html?tile=C1&origin=quorvane%3A%2F%2Fapp');
    expect(t.statuses).toEqual([[WAITING_STATUS, undefined]]);
    t.message({ origin: 'https://evil.test', data: { type: 'klyme-auth', ok: true, discordId: 'x' } });
    t.message({ origin: 'https://coach.test', data: { type: 'klyme-auth', ok: true, discordId: 'd-9', username: 'ann' } });
    await expect(done).resolves.toMatchObject({ discordId: 'd-9' });
    expect(t.popup.close).toHaveBeenCalled();
  });

  it('offers a link when the popup is blocked, and an expired claim fails', async () => {
    const t = deps({ open: () => null, get: async () => ({ ok: false, status: 404, data: {} }) });
    const done = signIn(t.d);
    const failed = expect(done).rejects.toThrow(EXPIRED);
    await vi.advanceTimersByTimeAsync(2000);
    await failed;
    expect(t.statuses[0][0]).toBe(BLOCKED_STATUS);
    expect(t.statuses[0][1]).toMatch(/^https:\/\/coach\.test\/pages\/login\.html\?tile=C1/);
  });

  it('gives up after five minutes', async () => {
    const t = deps();
    const failed = expect(signIn(t.d)).rejects.toThrow(NOT_FINISHED);
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    await failed;
  });
});

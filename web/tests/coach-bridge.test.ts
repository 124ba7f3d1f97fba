// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import {
  createEmbedClient,
  createTileBridge,
  pageEventFor,
  type CoachCommands,
  type MessageSource,
} from '../src/coach/bridge';
import { notepadBlock, readNotes, sendNowFailure, withNotepad, writeNotes, forgetSent } from '../src/coach/notepad';
import { ACCOUNT_KEY, writeKey } from '../src/storage';
import { TEST_ACCOUNT } from './helpers';

const ORIGIN = 'http://127.0.0.1:4100';

function setup(overrides: Partial<CoachCommands> = {}) {
  const calls: [string, ...unknown[]][] = [];
  const rec =
    (name: string, result: unknown) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      return Promise.resolve(result);
    };
  const commands: CoachCommands = {
    voiceKeys: rec('voice_keys', { transcribe: true, speak: false, picovoiceKey: 'x' }),
    klymeProbe: rec('klyme_probe', '1.0.0 (fake)'),
    klymeStart: rec('klyme_start', null),
    klymeSend: rec('klyme_send', 'the reply'),
    klymeStop: rec('klyme_stop', null),
    voiceTranscribe: rec('voice_transcribe', 'heard'),
    voiceSpeak: rec('voice_speak', 'QUJD'),
    ...overrides,
  };
  const posted: { msg: any; origin: string }[] = [];
  const frame: MessageSource = { postMessage: (msg, origin) => posted.push({ msg, origin }) };
  const states: unknown[] = [];
  const started = vi.fn();
  const bridge = createTileBridge({
    id: 'tile-7',
    pageOrigin: ORIGIN,
    frame: () => frame,
    commands,
    prepareSend: (t) => 'NOTE\n' + t,
    onStart: started,
    onState: (s) => states.push(s),
  });
  const ask = async (method: string, params: unknown, from: Partial<{ origin: string; source: unknown }> = {}) => {
    const took = bridge.onMessage({
      data: { klyme: true, rpc: 1, method, params },
      origin: from.origin ?? ORIGIN,
      source: 'source' in from ? from.source : frame,
    });
    await new Promise((r) => setTimeout(r, 0));
    return { took, reply: posted.at(-1) };
  };
  return { calls, posted, frame, bridge, ask, states, started };
}

describe('coach tile bridge: request kinds', () => {
  it.each([
    ['hello', {}, { ok: true, result: { transcribe: true, speak: false } }, [['voice_keys']]],
    ['probe', {}, { ok: true, result: '1.0.0 (fake)' }, [['klyme_probe']]],
    ['start', { id: 'other', options: { model: 'm', systemPrompt: 'p' } }, { ok: true, result: null }, [['klyme_start', 'tile-7', { model: 'm', systemPrompt: 'p' }]]],
    ['start', { id: 'other' }, { ok: true, result: null }, [['klyme_start', 'tile-7', {}]]],
    ['send', { id: 'someone-else', text: 'hi' }, { ok: true, result: 'the reply' }, [['klyme_send', 'tile-7', 'NOTE\nhi']]],
    ['stop', { id: 'x' }, { ok: true, result: null }, [['klyme_stop', 'tile-7']]],
    ['close', {}, { ok: true, result: null }, [['klyme_stop', 'tile-7']]],
    ['transcribe', { audio: [1, 2, 300] }, { ok: true, result: 'heard' }, [['voice_transcribe', [1, 2, 44]]]],
    ['speak', { text: 'say this' }, { ok: true, result: 'QUJD' }, [['voice_speak', 'say this', null]]],
    ['dance', {}, { ok: false, error: 'The canvas does not know how to "dance".' }, []],
  ])('%s %j', async (method, params, reply, expected) => {
    const s = setup();
    const { took, reply: r } = await s.ask(method, params);
    expect(took).toBe(true);
    expect(r?.origin).toBe(ORIGIN);
    expect(r?.msg).toEqual({ klyme: true, rpc: 1, ...reply });
    expect(s.calls).toEqual(expected);
  });

  it('a start forgets the notepad the conversation held', async () => {
    const s = setup();
    await s.ask('start', {});
    expect(s.started).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a failing command answers with its message', { klymeSend: () => Promise.reject('This coach has not been started.') }, 'send', 'This coach has not been started.'],
    ['an Error answers with its message', { klymeProbe: () => Promise.reject(new Error('no claude here')) }, 'probe', 'no claude here'],
  ])('%s', async (_n, over, method, error) => {
    const s = setup(over as Partial<CoachCommands>);
    const { reply } = await s.ask(method, { text: 'x' });
    expect(reply?.msg).toEqual({ klyme: true, rpc: 1, ok: false, error });
  });

  it('hello counts a failing voice_keys as neither', async () => {
    const s = setup({ voiceKeys: () => Promise.reject('HTTP 401') });
    const { reply } = await s.ask('hello', {});
    expect(reply?.msg.result).toEqual({ transcribe: false, speak: false });
  });
});

describe('coach tile bridge: who is answered', () => {
  it.each([
    ['another origin', { origin: 'http://127.0.0.1:4999' }],
    ['an opaque origin', { origin: 'null' }],
    ['another window', { source: { postMessage() {} } }],
    ['no window', { source: null }],
  ])('a request from %s gets nothing and runs nothing', async (_n, from) => {
    const s = setup();
    const { took } = await s.ask('send', { text: 'rm -rf' }, from);
    expect(took).toBe(false);
    expect(s.posted).toEqual([]);
    expect(s.calls).toEqual([]);
  });

  it.each([
    ['no marker', { rpc: 1, method: 'probe' }],
    ['a false marker', { klyme: 'yes', rpc: 1, method: 'probe' }],
    ['no number', { klyme: true, rpc: '1', method: 'probe' }],
    ['not an object', 'probe'],
  ])('%s is ignored', async (_n, data) => {
    const s = setup();
    expect(s.bridge.onMessage({ data, origin: ORIGIN, source: s.frame })).toBe(false);
    await new Promise((r) => setTimeout(r, 0));
    expect(s.calls).toEqual([]);
  });

  it('a page origin that cannot be addressed is never answered, nor posted to with "*"', async () => {
    const posted: unknown[] = [];
    const frame = { postMessage: (...a: unknown[]) => posted.push(a) };
    const b = createTileBridge({ id: 'a', pageOrigin: 'null', frame: () => frame, commands: {} as CoachCommands });
    expect(b.onMessage({ data: { klyme: true, rpc: 1, method: 'probe' }, origin: 'null', source: frame })).toBe(false);
    b.forward('delta', 'x');
    expect(posted).toEqual([]);
  });

  it('tilestate from the frame reaches onState; from elsewhere it does not', () => {
    const s = setup();
    const data = { klyme: true, event: 'tilestate', payload: { state: 'thinking', detail: 'd' } };
    s.bridge.onMessage({ data, origin: 'http://evil.test', source: s.frame });
    s.bridge.onMessage({ data, origin: ORIGIN, source: s.frame });
    expect(s.states).toEqual([{ state: 'thinking', detail: 'd' }]);
  });

  it('a reply that completes after the tile closed is not posted', async () => {
    let finish: (v: unknown) => void = () => {};
    const s = setup({ klymeSend: () => new Promise((r) => (finish = r)) });
    s.bridge.onMessage({ data: { klyme: true, rpc: 4, method: 'send', params: { text: 'x' } }, origin: ORIGIN, source: s.frame });
    s.bridge.close();
    finish('late');
    await new Promise((r) => setTimeout(r, 0));
    expect(s.posted).toEqual([]);
  });

  it('events go to the page origin only', () => {
    const s = setup();
    s.bridge.forward('delta', 'Hel');
    expect(s.posted).toEqual([{ msg: { klyme: true, event: 'delta', payload: 'Hel' }, origin: ORIGIN }]);
  });
});

describe('back-end events for the page', () => {
  it.each([
    ['klyme-delta', { id: 't', text: 'Hi' }, { event: 'delta', payload: 'Hi' }],
    ['klyme-state', { id: 't', state: 'thinking', detail: '' }, { event: 'state', payload: { id: 't', state: 'thinking', detail: '' } }],
    ['klyme-delta', { id: 'other', text: 'Hi' }, null],
    ['klyme-other', { id: 't' }, null],
    ['klyme-delta', null, null],
  ])('%s %j', (name, payload, out) => {
    expect(pageEventFor(name, payload, 't')).toEqual(out);
  });
});

describe('embed transport calls (page side)', () => {
  function client() {
    const timers: { fn: () => void; ms: number }[] = [];
    const sent: any[] = [];
    const host: MessageSource = { postMessage: (msg, origin) => sent.push({ msg, origin }) };
    const events: unknown[] = [];
    const c = createEmbedClient({
      host,
      hostOrigin: ORIGIN,
      setTimer: (fn, ms) => timers.push({ fn, ms }),
      clearTimer: () => {},
      onEvent: (e, p) => events.push([e, p]),
    });
    const reply = (data: unknown, origin = ORIGIN, source: unknown = host) => c.onMessage({ data, origin, source });
    return { c, timers, sent, reply, events, host };
  }

  it('numbers calls from 1 and matches replies by number', async () => {
    const t = client();
    const a = t.c.call('probe');
    const b = t.c.call('send', { text: 'x' });
    expect(t.sent.map((s) => [s.msg.rpc, s.msg.method, s.origin])).toEqual([[1, 'probe', ORIGIN], [2, 'send', ORIGIN]]);
    t.reply({ klyme: true, rpc: 2, ok: true, result: 'two' });
    t.reply({ klyme: true, rpc: 1, ok: false, error: '' });
    await expect(b).resolves.toBe('two');
    await expect(a).rejects.toThrow('The launcher refused that.');
  });

  it('no reply within 120 s fails, and the late reply is dropped', async () => {
    const t = client();
    const p = t.c.call('send');
    expect(t.timers[0].ms).toBe(120_000);
    t.timers[0].fn();
    await expect(p).rejects.toThrow('The launcher did not answer.');
    t.reply({ klyme: true, rpc: 1, ok: true, result: 'late' });
    expect(t.c.pending()).toBe(0);
  });

  it.each([
    ['another origin', 'http://evil.test', 'host'],
    ['another window', ORIGIN, 'other'],
  ])('a reply from %s is ignored', async (_n, origin, src) => {
    const t = client();
    const p = t.c.call('probe');
    t.reply({ klyme: true, rpc: 1, ok: true, result: 'forged' }, origin, src === 'host' ? t.host : {});
    expect(t.c.pending()).toBe(1);
    t.reply({ klyme: true, rpc: 1, ok: true, result: 'real' });
    await expect(p).resolves.toBe('real');
  });

  it('events reach the page', () => {
    const t = client();
    t.reply({ klyme: true, event: 'delta', payload: 'Hi' });
    expect(t.events).toEqual([['delta', 'Hi']]);
  });
});

describe('notepad', () => {
  it('goes with the next message once, and again after an edit or a fresh start', () => {
    localStorage.clear();
    localStorage.setItem(ACCOUNT_KEY, TEST_ACCOUNT);
    writeNotes('klyme', '  plan: ship it  ');
    const first = withNotepad('c1', 'klyme', 'Klyme', 'hello');
    expect(first).toBe(notepadBlock('  plan: ship it  ', 'Klyme') + '\nhello');
    expect(first.startsWith('<notepad agent="Klyme">\nplan: ship it\n</notepad>\n\n')).toBe(true);
    expect(withNotepad('c1', 'klyme', 'Klyme', 'again')).toBe('again');
    writeNotes('klyme', 'plan: ship it today');
    expect(withNotepad('c1', 'klyme', 'Klyme', 'x')).toContain('ship it today');
    forgetSent('c1');
    expect(withNotepad('c1', 'klyme', 'Klyme', 'y')).toContain('<notepad');
  });

  it.each([
    ['blank', '   ', ''],
    ['too long', 'a'.repeat(20_005), 'a'.repeat(20_000)],
  ])('a %s notepad is stored as %#', (_n, text, stored) => {
    localStorage.clear();
    localStorage.setItem(ACCOUNT_KEY, TEST_ACCOUNT);
    // The built-in coach: notes are kept only for an agent that exists.
    writeNotes('klyme', text);
    expect(readNotes('klyme')).toBe(stored);
    expect(withNotepad('c9', 'klyme', undefined, 'm')).toBe(stored ? notepadBlock(stored) + '\nm' : 'm');
  });

  it('ignores a stored value that is not an object of texts', () => {
    writeKey('qv.agentNotes.v1', JSON.stringify({ a: 1, b: 'kept' }));
    expect(readNotes('a')).toBe('');
    expect(readNotes('b')).toBe('kept');
    writeKey('qv.agentNotes.v1', '[1]');
    expect(readNotes('0')).toBe('');
  });

  it.each([
    ['This coach has not been started.', "Ada isn't up yet — give the tile a moment, or say something to it first."],
    ['This coach is NOT RUNNING.', "Ada isn't up yet — give the tile a moment, or say something to it first."],
    ['x'.repeat(300), 'x'.repeat(200)],
  ])('send-now failure %#', (err, shown) => {
    expect(sendNowFailure(err, 'Ada')).toBe(shown);
  });
});

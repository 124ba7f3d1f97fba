import { describe, expect, it } from 'vitest';
import {
  AtGate,
  FLOAT_ANNOUNCE_MS,
  FLOAT_UNANSWERED_MS,
  FloatAnnouncer,
  FloatAnnouncers,
  assign,
  buildScreensPayload,
  floatPayloadText,
  isNear,
  missingScreenText,
  monitorHint,
  pruneAssignment,
  readAssignment,
  readFloatIntent,
  screensInUse,
  screensToClose,
  surfaceColumns,
  type MonitorInfo,
} from '../src/canvas/screens';
import type { CanvasTile } from '../src/canvas/tiles';

const mon = (index: number, extra: Partial<MonitorInfo> = {}): MonitorInfo => ({
  index, name: 'm' + index, x: 0, y: 0, width: 1920, height: 1080, scale: 1, primary: index === 1, open: false, ...extra,
});

describe('stored assignment', () => {
  it.each([
    ['{"a":2,"b":9}', { a: 2, b: 9 }],
    ['{"a":12,"b":"2","c":1,"d":2.5,"e":null,"f":3}', { f: 3 }],
    ['not json', {}],
    ['[2,3]', {}],
    ['null', {}],
    ['', {}],
  ])('%s', (text, want) => expect(readAssignment(text)).toEqual(want));

  it('drops tiles that are gone, only once tiles are known', () => {
    const a = { x: 2, gone: 3 };
    expect(pruneAssignment(a, [])).toBe(a);
    expect(pruneAssignment(a, ['x'])).toEqual({ x: 2 });
    const same = { x: 2 };
    expect(pruneAssignment(same, ['x', 'y'])).toBe(same);
  });

  it('screen 1 takes tiles back', () => {
    expect(assign({ a: 3 }, ['a', 'b'], 2)).toEqual({ a: 2, b: 2 });
    expect(assign({ a: 3, b: 2 }, ['a'], 1)).toEqual({ b: 2 });
  });
});

describe('moving and surfaces', () => {
  it.each([
    [5, 2, 'there is no screen 5 — this machine has 2'],
    [2, 1, 'there is only one screen on this machine'],
    [2, 2, null],
    [1, 1, null],
  ])('screen %i with %i monitors', (screen, count, want) => expect(missingScreenText(screen, count)).toBe(want));

  it('screens in use and screens to close', () => {
    const monitors = [mon(1), mon(2), mon(3)];
    expect(screensInUse({ a: 3 }, false, monitors)).toEqual([3]);
    expect(screensInUse({ a: 3 }, true, monitors)).toEqual([2, 3]);
    // The last tile leaves screen 3: its surface closes.
    expect(screensToClose([], 3)).toEqual([2, 3, 4]);
    expect(screensToClose([3], 3)).toEqual([2, 4]);
    expect(screensToClose([5], 2)).toEqual([2, 3, 4, 6]);
  });

  it('surface grid columns', () => {
    expect([0, 1, 2, 3, 4, 5, 9, 10].map(surfaceColumns)).toEqual([1, 1, 2, 2, 2, 3, 3, 4]);
  });

  it('menu hints', () => {
    expect(monitorHint(mon(1, { name: 'DP-1' }), true)).toBe('DP-1 · the main one · 1920×1080');
    expect(monitorHint(mon(2, { name: '' }), false)).toBe('monitor · 1920×1080 — select a tile first');
  });
});

describe('screens payload', () => {
  it('groups the assigned tiles by screen with their descriptors', () => {
    const tiles: CanvasTile[] = [
      { kind: 'session', key: 's1', session: { project: 'p', sid: 'a', name: 'Builder' } },
      { kind: 'web', key: 'web:1', item: { id: '1', url: 'https://x.test/', title: 'X', fromVelu: false } },
      { kind: 'doc', key: 'd', item: { id: 'd', title: 'Note', text: '# hi', fromVelu: true } },
      { kind: 'games', key: 'games:1', item: { id: '1', fromVelu: false } },
    ];
    const p = buildScreensPayload(tiles, new Map([['s1', 'Raven']]), { s1: 2, 'web:1': 2, 'games:1': 3 }, 'spaceship', null, 'web:1', 5);
    expect(p).toEqual({
      tiles: {
        '2': [
          { key: 's1', callsign: 'Raven', kind: 'session', project: 'p', sid: 'a', title: 'Builder' },
          { key: 'web:1', callsign: '', kind: 'web', title: 'X', ref: 'https://x.test/' },
        ],
        '3': [{ key: 'games:1', callsign: '', kind: 'games', title: undefined }],
      },
      theme: 'spaceship',
      background: null,
      filled: 'web:1',
      at: 5,
    });
  });
});

describe("the assistant's requests", () => {
  it('acts only on a new at, never on the first one seen', () => {
    const g = new AtGate();
    expect([g.take(1), g.take(1), g.take(2), g.take(undefined), g.take(2), g.take(3)]).toEqual([false, false, true, false, false, true]);
  });
});

describe('float protocol', () => {
  it('shows, hides after six seconds unanswered, shows again fifteen seconds later', () => {
    const a = new FloatAnnouncer();
    const steps: [number, string | null][] = [];
    for (const t of [0, 80, FLOAT_UNANSWERED_MS - 1, FLOAT_UNANSWERED_MS, FLOAT_UNANSWERED_MS + 80, FLOAT_ANNOUNCE_MS - 1, FLOAT_ANNOUNCE_MS]) {
      steps.push([t, a.tick(t)]);
    }
    expect(steps).toEqual([
      [0, 'show'],
      [80, null],
      [FLOAT_UNANSWERED_MS - 1, null],
      [FLOAT_UNANSWERED_MS, 'hide'],
      [FLOAT_UNANSWERED_MS + 80, null],
      [FLOAT_ANNOUNCE_MS - 1, null],
      [FLOAT_ANNOUNCE_MS, 'show'],
    ]);
  });

  it('a hello stops the announcing; a reset starts over', () => {
    const a = new FloatAnnouncer();
    expect(a.tick(0)).toBe('show');
    a.hello();
    expect(a.tick(FLOAT_UNANSWERED_MS)).toBe(null);
    expect(a.tick(FLOAT_ANNOUNCE_MS)).toBe(null);
    a.reset();
    expect(a.tick(FLOAT_ANNOUNCE_MS + 1)).toBe('show');
  });

  it('each float is announced until its own hello; the canvas gives its drawer away only when both are up', () => {
    const a = new FloatAnnouncers();
    expect(a.tick(0)).toEqual([
      { float: 'chat', step: 'show' },
      { float: 'hud', step: 'show' },
    ]);
    // The strip's page is up first: the drawer's float is still announced, and the canvas keeps its drawer.
    a.hello('hud');
    expect([a.alive, a.up]).toEqual([false, ['hud']]);
    expect(a.tick(FLOAT_UNANSWERED_MS)).toEqual([{ float: 'chat', step: 'hide' }]);
    expect(a.tick(FLOAT_ANNOUNCE_MS)).toEqual([{ float: 'chat', step: 'show' }]);
    a.hello('chat');
    expect([a.alive, a.up]).toEqual([true, ['chat', 'hud']]);
    expect(a.tick(FLOAT_ANNOUNCE_MS * 2)).toEqual([]);
    a.reset();
    expect([a.alive, a.up, a.tick(FLOAT_ANNOUNCE_MS * 2).length]).toEqual([false, [], 2]);
  });

  it.each([
    [{ kind: 'hello', float: 'chat' }, { kind: 'hello', float: 'chat' }],
    [{ kind: 'hello', float: 'hud' }, { kind: 'hello', float: 'hud' }],
    // A hello names its float; one that does not is no float's.
    [{ kind: 'hello' }, null],
    [{ kind: 'hello', float: 'other' }, null],
    [{ kind: 'send', text: 'hi' }, { kind: 'send', text: 'hi' }],
    [{ kind: 'send' }, null],
    [{ kind: 'menu', key: 'grid' }, { kind: 'menu', key: 'grid' }],
    [{ kind: 'menu', key: 3 }, null],
    [{ kind: 'talk', extra: 1 }, { kind: 'talk' }],
    // Mute and deafen carry the state wanted; without it there is nothing to do.
    [{ kind: 'mute', on: true }, { kind: 'mute', on: true }],
    [{ kind: 'deafen', on: false }, { kind: 'deafen', on: false }],
    [{ kind: 'deafen' }, null],
    [{ kind: 'mute', on: 'yes' }, null],
    [{ kind: 'other' }, null],
    ['hello', null],
    [null, null],
  ])('intent %j', (p, want) => expect(readFloatIntent(p)).toEqual(want));

  it('compares payloads without their time, and the near zone', () => {
    const chat = { live: true, lines: [], busy: false, thinking: '', err: null, sending: false, idle: true, voice: null, menu: [], pin: null, near: false };
    expect(floatPayloadText({ chat, hud: { voice: null, shot: null }, up: [] })).toBe(floatPayloadText({ chat: { ...chat }, hud: { voice: null, shot: null }, up: [] }));
    expect([isNear(860, 1000), isNear(859, 1000), isNear(1000, 1000)]).toEqual([true, false, true]);
  });
});

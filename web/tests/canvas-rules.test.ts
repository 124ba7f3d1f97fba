import { describe, expect, it } from 'vitest';
import { assignBirds, BIRDS, CallsignBook, fnv1a, soundsLikeAssistant } from '../src/canvas/callsigns';
import { computeLayout, focusGrid, gridColumns, placement } from '../src/canvas/layout';
import { keepClosed, keepPending, nextWake, sameKeys, settle, type PendingValue } from '../src/canvas/pending';
import { CallQueue } from '../src/canvas/queue';
import { artifactKind, buildTiles, isPageOnlyKey, localId, type CanvasTile, type VeluState } from '../src/canvas/tiles';
import { hostOf, noteFirstLine, reportTitle, tileReport, filler } from '../src/canvas/describe';

const state: VeluState = {
  velu: { project: 'hq', sid: 'v1', name: 'Velu' },
  artifacts: [
    { id: 'n1', title: 'Plan', text: '# Plan\nStep one' },
    { id: 'browser-7', text: '  example.com/x ' },
    { id: 'spotify-2', text: '   ' },
  ],
  tiles: [
    { project: 'alpha', sid: 's1', name: 'Builder' },
    { project: 'beta', sid: 's2', task: '  Gauntlet : harden it' },
    { project: '@c9', sid: 's3', name: 'Local', clientId: 'c9' },
  ],
};

describe('tile list', () => {
  it('orders the assistant, artifacts, local tiles by kind, then sessions', () => {
    const local = {
      files: [{ id: 'own-files-x-3', fromVelu: false }],
      web: [{ id: 'own-web-x-1', url: 'https://a.test', fromVelu: false }],
      library: [{ id: 'own-lib-x-2', filter: '*', fromVelu: false }],
    };
    const tiles = buildTiles(state, local);
    expect(tiles.map((t) => [t.kind, t.key])).toEqual([
      ['session', 'hq:v1'],
      ['doc', 'artifact:n1'],
      ['web', 'artifact:browser-7'],
      ['spotify', 'artifact:spotify-2'],
      ['web', 'web:own-web-x-1'],
      ['library', 'lib:own-lib-x-2'],
      ['files', 'files:own-files-x-3'],
      ['session', 'alpha:s1'],
      ['gauntlet', 'beta:s2'],
      ['session', '@c9:s3'],
    ]);
    expect(tiles[0].orchestrator).toBe(true);
    expect(tiles[2].item?.url).toBe('example.com/x');
    expect(tiles[3].item?.target).toBeUndefined();
    expect(buildTiles(state, {}, (k) => k === 'artifact:n1').some((t) => t.key === 'artifact:n1')).toBe(false);
  });

  it.each([
    ['browser-1', 'web'], ['library-x', 'library'], ['klyme-a', 'klyme'], ['agents-', 'agents'], ['system-1', 'system'],
    ['games-1', 'games'], ['diagnostics-1', 'diagnostics'], ['utilities-1', 'utilities'], ['onetrack-1', 'onetrack'],
    ['audio-1', 'audio'], ['files-1', 'files'], ['youtube-1', 'youtube'], ['spotify-1', 'spotify'], ['notes', 'doc'],
    ['browser', 'doc'],
  ])('artifact %s is a %s tile', (id, kind) => expect(artifactKind(id)).toBe(kind));

  it('marks page-only keys; files tiles go through the platform', () => {
    expect(['web:a', 'lib:a', 'yt:a', 'sp:a', 'coach:a', 'agents:a', 'system:a', 'games:a', 'diag:a', 'util:a', 'track:a', 'audio:a'].every(isPageOnlyKey)).toBe(true);
    expect(isPageOnlyKey('files:a')).toBe(false);
    expect(isPageOnlyKey('artifact:web:a')).toBe(false);
    expect(localId('youtube', 36 * 36, 4)).toBe('own-yt-100-4');
  });
});

describe('callsigns', () => {
  it('hashes with FNV-1a over UTF-16 code units', () => {
    expect(fnv1a('')).toBe(2166136261);
    expect(fnv1a('a')).toBe(0xe40c292c);
    expect(fnv1a('foobar')).toBe(0xbf9cf968);
  });

  it('gives an artifact the same name from its hash whatever else is open', () => {
    const key = 'artifact:n1';
    const want = BIRDS[fnv1a(key) % 17];
    expect(assignBirds([key], [], new Map()).get(key)).toBe(want);
    expect(assignBirds(['web:a', 'lib:b', key], [], new Map()).get(key)).toBe(want);
    // Taken by a session name: the next free one after it.
    const next = BIRDS[(fnv1a(key) + 1) % 17];
    expect(assignBirds([key], [want.toLowerCase()], new Map()).get(key)).toBe(next);
  });

  it('keeps earlier names for local tiles and leaves the eighteenth unnamed', () => {
    const keys = Array.from({ length: 18 }, (_, i) => `web:${i}`);
    const first = assignBirds(keys, [], new Map());
    expect(first.size).toBe(17);
    expect(first.get('web:0')).toBe('Eagle');
    expect(first.has('web:17')).toBe(false);
    const again = assignBirds(['web:5', 'web:new'], [], first);
    expect(again.get('web:5')).toBe(first.get('web:5'));
    expect(again.get('web:new')).toBe('Eagle');
  });

  it.each([
    ['Comms', undefined],
    ['comms', undefined],
    ['Velu', undefined],
    ['Veluu', undefined],
    ['Belu', undefined],
    ['  Builder ', 'Builder'],
    ['', undefined],
  ])('a session called %j is called %j', (name, want) => {
    const tiles: CanvasTile[] = [{ kind: 'session', key: 'p:s', session: { project: 'p', sid: 's', name } }];
    expect(new CallsignBook().update(tiles).get('p:s')).toBe(want);
  });

  it('names the assistant Comms, gauntlets Gauntlet and coaches by their name', () => {
    const tiles = buildTiles(state, { klyme: [{ id: 'c1', name: 'Coachy', fromVelu: false }] });
    const map = new CallsignBook().update(tiles);
    expect(map.get('hq:v1')).toBe('Comms');
    expect(map.get('beta:s2')).toBe('Gauntlet');
    expect(map.get('coach:c1')).toBe('Coachy');
    expect(map.get('alpha:s1')).toBe('Builder');
    expect(soundsLikeAssistant('Velo')).toBe(true);
    expect(soundsLikeAssistant('Vel')).toBe(false);
  });
});

describe('layouts', () => {
  const t = (kind: CanvasTile['kind'], key: string): CanvasTile => ({ kind, key });
  const tiles = [t('session', 'a'), t('youtube', 'b'), t('doc', 'c'), t('web', 'd')];

  it.each([
    [820, 1], [821, 2], [1000, 3], [1400, 4],
  ])('grid in %i px has %i columns', (w, cols) => expect(gridColumns(w)).toBe(cols));

  it.each([
    [1, 1, 1], [3, 3, 1], [4, 2, 2], [5, 3, 2], [10, 4, 3],
  ])('%i focused tiles: %i columns, %i rows', (n, c, r) => expect(focusGrid(n)).toEqual({ columns: c, rows: r }));

  it.each([
    // view, stage, focus -> mode, visible, dock
    ['grid', null, [], 'grid', ['a', 'b', 'c', 'd'], false],
    ['weird', null, [], 'grid', ['a', 'b', 'c', 'd'], false],
    ['grid', 'c', [], 'staged', ['c', 'a', 'b', 'd'], false],
    ['grid', 'gone', [], 'grid', ['a', 'b', 'c', 'd'], false],
    ['grid', 'c', ['b', 'gone'], 'focus', ['b'], true],
    ['compact', null, [], 'progress', [], false],
    ['compact', null, ['a'], 'focus', ['a'], true],
    ['docked', null, [], 'docked', [], true],
  ] as const)('view %s stage %s focus %j', (view, stage, focus, mode, visible, dock) => {
    const l = computeLayout({ tiles, view, stage, focus: [...focus], width: 1400 });
    expect([l.mode, l.visible, l.dock]).toEqual([mode, visible, dock]);
  });

  it('weights a YouTube column and keeps hidden media mounted', () => {
    const l = computeLayout({ tiles, view: 'grid', stage: null, focus: ['b', 'c'], width: 1400 });
    expect(l.columnTemplate).toBe('1.78fr 1fr');
    expect(placement(l, tiles[3])).toBe('offstage');
    expect(placement(l, tiles[0])).toBe('none');
    const staged = computeLayout({ tiles: [tiles[0]], view: 'grid', stage: 'a', focus: [], width: 1400 });
    expect(staged.columns).toBe(1);
    const p = computeLayout({ tiles, view: 'compact', stage: null, focus: [], width: 1400 });
    expect(tiles.map((x) => placement(p, x))).toEqual(['none', 'offstage', 'none', 'offstage']);
  });
});

describe('pending changes', () => {
  it.each([
    // entry, now, stateAt, listed -> kept
    [{ at: 0, pending: true }, 29999, 100, true, true],
    [{ at: 0, pending: true }, 30001, 100, true, false],
    [{ at: 0, pending: true }, 1000, 500, false, true], // not confirmed: still hidden
    [{ at: 1000, pending: false }, 2000, 1500, false, false], // confirmed and gone
    [{ at: 1000, pending: false }, 2000, 1500, true, true], // platform still lists it
    [{ at: 1000, pending: false }, 7001, 7000, true, false], // settled 6 s ago: shows again
    [{ at: 1000, pending: false }, 2000, 900, false, true], // no newer state yet
  ])('close entry %j at %i (state %i, listed %s) kept: %s', (e, now, stateAt, listed, kept) => {
    expect(keepClosed(e, now, stateAt, listed)).toBe(kept);
  });

  it('settles only the newest change and drops it once the platform agrees', () => {
    let e: PendingValue<string[]> | null = { value: ['a'], at: 0, pending: true, seq: 1 };
    e = { value: ['b'], at: 10, pending: true, seq: 2 };
    expect(settle(e, 1, 50)).toBe(e); // the older call returning changes nothing
    const s = settle(e, 2, 50)!;
    expect(s).toMatchObject({ pending: false, at: 50 });
    expect(keepPending(s, 60, 55, ['b'], sameKeys)).toBe(false);
    expect(keepPending(s, 60, 55, ['a'], sameKeys)).toBe(true);
    expect(keepPending(s, 60, 40, ['b'], sameKeys)).toBe(true);
    expect(keepPending(s, 6051, 40, ['a'], sameKeys)).toBe(false);
    expect(nextWake([{ at: 0, pending: true }, { at: 100, pending: false }])).toBe(6150);
    expect(sameKeys(['a', 'b'], ['b', 'a'])).toBe(true);
  });
});

describe('call queue', () => {
  it('runs calls one after another, moves on after a failure, and stops waiting after the limit', async () => {
    const timers: { fn: () => void; ms: number; live: boolean }[] = [];
    const q = new CallQueue(10000, {
      setTimeout: (fn, ms) => {
        const t = { fn, ms, live: true };
        timers.push(t);
        return t;
      },
      clearTimeout: (t) => ((t as { live: boolean }).live = false),
    });
    const order: string[] = [];
    let release!: () => void;
    const a = q.run(() => new Promise<void>((r) => ((release = r), order.push('a'))));
    const b = q.run(() => (order.push('b'), Promise.reject(new Error('x'))));
    const c = q.run(() => (order.push('c'), Promise.resolve(3)));
    await Promise.resolve();
    await Promise.resolve();
    expect(order).toEqual(['a']);
    release();
    await a;
    await expect(b).rejects.toThrow('x');
    expect(await c).toBe(3);
    expect(order).toEqual(['a', 'b', 'c']);
    // A call that never returns holds the next one for the waiting limit only.
    q.run(() => new Promise(() => {}));
    const d = q.run(() => Promise.resolve('d'));
    await new Promise((r) => setTimeout(r, 0));
    const wait = timers.filter((t) => t.live).pop()!;
    expect(wait.ms).toBe(10000);
    wait.fn();
    expect(await d).toBe('d');
  });
});

describe('descriptions', () => {
  it.each([
    ['https://www.example.com/a', 'example.com'],
    ['example.com/path', 'example.com'],
    ['mailto:x@y.z', null],
    ['', null],
  ])('host of %j is %j', (url, host) => expect(hostOf(url)).toBe(host));

  it.each([
    ['```\ncode\n```\n\n# Head\n---\n| a | b |\n> **Bold** `x` [link](http://e) _it_ #tag', 'Bold x link it tag'],
    ['- item one\n- two', 'item one'],
    ['x'.repeat(161), 'x'.repeat(157) + '…'],
    ['x'.repeat(160), 'x'.repeat(160)],
  ])('first line of a note %#', (text, want) => expect(noteFirstLine(text)).toBe(want));

  it('reports every non-session tile with its name and description', () => {
    const tiles = buildTiles(state, { web: [{ id: 'w', url: 'not a url at all '.repeat(5), fromVelu: false }] });
    const names = new Map([['artifact:n1', 'Raven']]);
    expect(tileReport(tiles, names)).toEqual([
      { key: 'artifact:n1', kind: 'doc', name: 'Raven', title: 'Plan' },
      { key: 'artifact:browser-7', kind: 'web', title: 'example.com' },
      { key: 'artifact:spotify-2', kind: 'spotify', title: 'Spotify — whatever is playing' },
      { key: 'web:w', kind: 'web', title: 'not a url at all '.repeat(5).trim().slice(0, 60) },
      { key: 'beta:s2', kind: 'gauntlet', title: 'a gauntlet run — built and critiqued until it holds' },
    ]);
    expect(reportTitle({ kind: 'youtube', key: 'yt:1', item: { id: '1', video: 'abc', fromVelu: false } })).toBe('video abc');
    expect([0, 5, 6, -7].map(filler)).toEqual(['one sec', 'checking', 'one sec', 'let me look']);
  });
});

import { backgroundStyle, clampBlur, cssUrl, readBlur, resolveBackground } from '../src/canvas/background';

describe('background', () => {
  const s: VeluState = {
    background: 'mine',
    backgrounds: [{ id: 'mine', path: '/bg/1.jpg' }, { id: 'stars', builtin: true, path: '/x' }],
  };
  it.each([
    [s, 'https://p.test', 'https://p.test/bg/1.jpg'],
    [s, null, null],
    [{ ...s, background: 'stars' }, 'https://p.test', ''],
    [{ ...s, background: 'gone' }, 'https://p.test', ''],
    [{ background: 'mine' }, 'https://p.test', null],
    [{}, 'https://p.test', null],
  ])('%j on %s', (state, base, want) => expect(resolveBackground(state as VeluState, base)).toBe(want));

  it('keeps a hostile address inside its quoted url()', () => {
    expect(cssUrl('https://a.test/x.jpg")}body{display:none}\\\n')).toBe('url("https://a.test/x.jpg\\")}body{display:none}\\\\\\a ")');
    expect(backgroundStyle('', 10)).toEqual({ backgroundImage: 'var(--img-space)', filter: 'blur(2.8000000000000003px) brightness(0.5) saturate(0.95)' });
    expect([clampBlur(140.4), clampBlur(-3), clampBlur(12.5), clampBlur('7')]).toEqual([100, 0, 13, null]);
    expect([readBlur(null), readBlur('55'), readBlur('x')]).toEqual([32, 55, 32]);
  });
});

describe('odd state from the platform', () => {
  it('reads members of the wrong type as absent', () => {
    const odd = {
      velu: { project: 1, sid: 'v', name: { x: 1 } },
      artifacts: [{ id: 'n', title: 7, text: ['x'] }, { id: 3 }, null],
      tiles: [{ project: 'a', sid: 's', name: 5, outcome: 9, task: null, startedAt: {} }, 'junk'],
      clients: 'nope',
    } as unknown as VeluState;
    const tiles = buildTiles(odd, {});
    expect(tiles.map((t) => t.key)).toEqual([':v', 'artifact:n', 'a:s']);
    expect(tiles[1].item).toMatchObject({ title: undefined, text: undefined });
    expect(tiles[2].session).toMatchObject({ name: undefined, outcome: undefined, startedAt: undefined });
    expect(tileReport(tiles, new CallsignBook().update(tiles)).map((r) => r.title)).toEqual(['a note']);
    expect(noteFirstLine(tiles[1].item?.text ?? '')).toBe('');
  });
});

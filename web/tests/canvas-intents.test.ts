import { describe, expect, it, vi } from 'vitest';
import { cellOf, gameAnswer, noTileText, runIntent, type IntentContext } from '../src/canvas/intents';
import type { CanvasOps } from '../src/canvas/ops';
import type { CanvasTile } from '../src/canvas/tiles';
import type { GamesControls, MediaControls } from '../src/tiles/types';

const TILES: CanvasTile[] = [
  { kind: 'session', key: 'alpha:s1', session: { project: 'alpha', sid: 's1', name: 'Builder' } },
  { kind: 'doc', key: 'artifact:n1', item: { id: 'n1', fromVelu: true } },
  { kind: 'youtube', key: 'yt:v1', item: { id: 'v1', fromVelu: false } },
  { kind: 'audio', key: 'audio:a1', item: { id: 'a1', fromVelu: false } },
  { kind: 'web', key: 'web:w1', item: { id: 'w1', fromVelu: false } },
  { kind: 'games', key: 'games:g1', item: { id: 'g1', fromVelu: false } },
];
const NAMES = new Map([
  ['alpha:s1', 'Builder'], ['artifact:n1', 'Raven'], ['yt:v1', 'Falcon'], ['audio:a1', 'Heron'], ['web:w1', 'Owl'], ['games:g1', 'Crane'],
]);

function rig(tiles = TILES, names = NAMES) {
  const notes: string[] = [];
  let selected: string | null = null;
  const ops = {
    tiles: () => tiles,
    callsigns: () => names,
    selected: () => selected,
    select: vi.fn((k: string | null) => (selected = k)),
    stage: vi.fn(),
    focus: vi.fn(),
    view: vi.fn(),
    close: vi.fn(),
    open: vi.fn(() => 'new'),
    note: (t: string) => notes.push(t),
    screenshot: vi.fn(),
    versionStamp: vi.fn(),
    toggleLongDistance: vi.fn(),
    toggleChat: vi.fn(),
    credits: vi.fn(),
  } satisfies CanvasOps;
  const video = { play: vi.fn(), pause: vi.fn(), seekBy: vi.fn(), volumeBy: vi.fn() } as MediaControls;
  const music = { play: vi.fn(), pause: vi.fn(), seekBy: vi.fn(), volumeBy: vi.fn(), next: vi.fn(), prev: vi.fn() } as MediaControls;
  const games = { newGame: vi.fn(() => 'ok'), play: vi.fn(() => 'taken'), flag: vi.fn(() => 'weird'), power: vi.fn(() => 'no-power') } as GamesControls;
  const ctx: IntentContext = {
    ops,
    media: new Map([['yt:v1', video], ['audio:a1', music]]),
    games: new Map([['games:g1', games]]),
    refresh: vi.fn(),
    screens: vi.fn(),
  };
  return { ops, ctx, notes, video, music, games };
}

describe('voice intents on the canvas', () => {
  it('a bird that names no tile answers with the callsigns here and moves nothing', () => {
    const { ctx, notes, ops } = rig();
    runIntent({ names: [], action: 'screen', arg: 2, unknown: ['Eagle'] }, ctx);
    expect(notes).toEqual(['No tile called Eagle here — Builder, Raven, Falcon, Heron, Owl, Crane are.']);
    expect(ctx.screens).not.toHaveBeenCalled();
    expect(ops.select).not.toHaveBeenCalled();
  });

  it.each([
    [['Eagle'], [], 'No tile called Eagle here, and nothing on this canvas is named.'],
    [['Eagle', 'Swan'], ['Raven'], 'No tile called Eagle or Swan here — Raven is.'],
    [['Eagle'], 'ABCDEFGHIJ'.split(''), 'No tile called Eagle here — A, B, C, D, E, F, G, H are.'],
  ])('no-tile answer %#', (unknown, names, want) => expect(noTileText(unknown, names)).toBe(want));

  it('a skip of 15 on a video without a next entry seeks 100 s; on music it skips ten tracks', () => {
    const { ctx, video, music } = rig();
    runIntent({ names: ['Falcon'], action: 'skip', arg: 15 }, ctx);
    expect(video.seekBy).toHaveBeenCalledWith(100);
    runIntent({ names: ['Heron'], action: 'skip', arg: 15 }, ctx);
    expect(music.next).toHaveBeenCalledTimes(10);
    runIntent({ names: ['Falcon'], action: 'rewind' }, ctx);
    expect(video.seekBy).toHaveBeenLastCalledWith(-10);
  });

  it('without a name, media goes to the selected tile only when it is a candidate', () => {
    const { ctx, video, music } = rig();
    runIntent({ names: [], action: 'pause' }, ctx);
    expect(video.pause).not.toHaveBeenCalled();
    expect(music.pause).not.toHaveBeenCalled();
    runIntent({ names: ['Falcon'], action: null }, ctx);
    runIntent({ names: [], action: 'volume-down' }, ctx);
    expect(video.volumeBy).toHaveBeenCalledWith(-10);
  });

  it('dismiss naming a session and a note closes the note but answers with the session message only', () => {
    const { ctx, notes, ops } = rig();
    runIntent({ names: ['Builder', 'Raven'], action: 'dismiss' }, ctx);
    expect(ops.close).toHaveBeenCalledWith('artifact:n1');
    expect(ops.close).not.toHaveBeenCalledWith('alpha:s1');
    expect(notes).toEqual(["Builder is an agent's terminal — voice will not close a session. Use the ✕ on the tile."]);
  });

  it('dismiss answers what it closed, and asks which tile when none is selected', () => {
    const { ctx, notes } = rig();
    runIntent({ names: [], action: 'dismiss' }, ctx);
    runIntent({ names: ['Raven', 'Owl'], action: 'dismiss' }, ctx);
    expect(notes).toEqual(['say which tile to dismiss — “Falcon, dismiss”', 'Dismissed Raven, Owl.']);
  });

  it('games answer as notes; refresh reloads the web tile; tile words focus or open', () => {
    const { ctx, notes, games, ops } = rig();
    runIntent({ names: [], action: 'cell', arg: 5 }, ctx);
    runIntent({ names: [], action: 'flag' }, ctx);
    runIntent({ names: [], action: 'power', arg: 2 }, ctx);
    runIntent({ names: [], action: 'cell', arg: 99 }, ctx);
    expect(games.play).toHaveBeenCalledWith(5);
    expect(notes).toEqual(['that square is taken — say another', 'this game has no flags', 'this game has no powers', 'that is not a square on this board']);
    runIntent({ names: [], action: 'refresh' }, ctx);
    expect(ctx.refresh).toHaveBeenCalledWith('w1');
    runIntent({ names: [], action: 'music' }, ctx);
    expect(ops.focus).toHaveBeenLastCalledWith(['audio:a1']);
    runIntent({ names: [], action: 'library' }, ctx);
    expect(ops.open).toHaveBeenCalledWith('library');
    runIntent({ names: [], action: 'gauntlet' }, ctx);
    expect(notes[notes.length - 1]).toMatch(/^No gauntlet is running — Gauntlet is a session/);
  });

  it('grid clears stage and focus and switches the view', () => {
    const { ctx, ops } = rig();
    runIntent({ names: [], action: 'grid' }, ctx);
    expect(ops.stage).toHaveBeenCalledWith(null);
    expect(ops.focus).toHaveBeenCalledWith([]);
    expect(ops.view).toHaveBeenCalledWith('grid');
  });

  it.each([
    [1, { row: 0, column: 0 }], [9, { row: 2, column: 2 }], [133, { row: 2, column: 1 }], [0, null], [10, null], [99, null],
  ])('cell %s', (n, want) => expect(cellOf(n)).toEqual(want));

  it('flag answers only ok, over, no-game, else no flags', () => {
    expect(gameAnswer('over', true)).toBe('the game is over — say “new game”');
    expect(gameAnswer('taken', true)).toBe('this game has no flags');
    expect(gameAnswer('ok', false)).toBe('');
  });
});

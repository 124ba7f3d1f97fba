import { describe, expect, it } from 'vitest';
import { cellOf } from '../src/tiles/games/cells';
import { armPower, geometry, MODES, newConquest, playConquest, veluConquest, winningCells, type ConquestState } from '../src/tiles/games/conquest';
import { chord, counter, cycleFlag, LEVELS, newBoard, readBestTimes, recordBest, reveal } from '../src/tiles/games/minesweeper';
import { seededRandom } from '../src/tiles/games/random';
import { bestTttCell, newTtt, playTtt, veluTtt, type TttState } from '../src/tiles/games/tictactoe';

describe('spoken squares on a board', () => {
  it.each([
    ['centre on Beginner', 5, 9, 9, 4 * 9 + 4],
    ['top right on Expert', 3, 16, 30, 29],
    ['bottom left on 3×3', 7, 3, 3, 6],
    ['row 1 column 2 as a code', 100 + 16 + 2, 3, 3, 5],
    ['a column past the board', 100 + 5, 3, 3, -1],
    ['a row past the board', 100 + 16 * 9, 9, 9, -1],
    ['zero names nothing', 0, 3, 3, -1],
  ])('%s', (_n, code, rows, cols, want) => {
    expect(cellOf(code, rows, cols)).toBe(want);
  });
});

// Plays every line of the person's choices against her; she must never lose.
function allGames(s: TttState, out: { lost: number; games: number }) {
  if (s.over) {
    out.games++;
    if (s.over.result === 'you') out.lost++;
    return;
  }
  if (s.turn === 'velu') return allGames(veluTtt(s), out);
  for (let i = 0; i < 9; i++) if (!s.board[i]) allGames(playTtt(s, i).state, out);
}

describe('Tic-Tac-Toe', () => {
  it('Velu never loses, whoever starts', () => {
    for (const seed of [1, 2, 3, 4, 5, 6]) {
      const out = { lost: 0, games: 0 };
      allGames(newTtt(seededRandom(seed)), out);
      expect(out.games).toBeGreaterThan(0);
      expect(out.lost).toBe(0);
    }
  });

  it('when she starts she takes the first cell', () => {
    expect(bestTttCell(Array(9).fill(''), 'X', 'O')).toBe(0);
  });

  it.each([
    ['a taken cell', (s: TttState) => ({ ...s, board: ['O', '', '', '', '', '', '', '', ''] as TttState['board'] }), 0, 'taken'],
    ['outside 0-8', (s: TttState) => s, 9, 'no-cells'],
    ['her turn', (s: TttState) => ({ ...s, turn: 'velu' as const }), 1, 'not-your-turn'],
    ['a game that is over', (s: TttState) => ({ ...s, over: { result: 'draw' as const, line: [] } }), 1, 'over'],
    ['a free cell', (s: TttState) => s, 4, 'ok'],
  ])('playing %s answers the right word', (_n, shape, cell, word) => {
    const s = shape({ board: Array(9).fill(''), you: 'X', velu: 'O', turn: 'you', over: null, hers: -1 });
    expect(playTtt(s, cell).word).toBe(word);
  });
});

function skirmish(you: 'X' | 'O', marks: Record<number, 'X' | 'O'>, extra: Partial<ConquestState> = {}): ConquestState {
  const mode = MODES[0];
  const cells = Array(mode.size * mode.size).fill('') as ConquestState['cells'];
  for (const [k, v] of Object.entries(marks)) cells[Number(k)] = v;
  return {
    mode, cells, you, velu: you === 'X' ? 'O' : 'X', turn: 'you', energy: 1, herStrikes: 1, armed: null, picked: [], over: null,
    hers: [], herWord: '', ...extra,
  };
}

describe('Conquest', () => {
  // Row 3 of a 7×7 board: the person holds columns 1-3, both ends open.
  const open3 = { 22: 'X', 23: 'X', 24: 'X' } as Record<number, 'X'>;

  it('answers a fork with her Strike, and once it is spent the person wins with the other cell', () => {
    const s = skirmish('X', { ...open3, 0: 'O', 48: 'O' }, { turn: 'velu' });
    expect(winningCells(geometry(7, 4), s.cells.slice(), 'X')).toEqual([21, 25]);
    const after = veluConquest(s);
    expect(after.herStrikes).toBe(0);
    expect(after.herWord).toBe('Velu spent her Strike — one of your marks is off the board');
    expect(after.cells.filter((c) => c === 'X').length).toBe(2);
    expect(after.turn).toBe('you');
    expect(after.energy).toBe(2);

    const spent = veluConquest(skirmish('X', { ...open3, 0: 'O', 48: 'O' }, { turn: 'velu', herStrikes: 0 }));
    const blocked = [21, 25].filter((c) => spent.cells[c] === 'O');
    expect(blocked.length).toBe(1);
    const other = blocked[0] === 21 ? 25 : 21;
    const won = playConquest(spent, other);
    expect(won.word).toBe('ok');
    expect(won.state.over?.result).toBe('you');
  });

  it('takes her own win before blocking one of the person', () => {
    const s = skirmish('X', { 0: 'X', 1: 'X', 2: 'X', 14: 'O', 15: 'O', 16: 'O' }, { turn: 'velu', herStrikes: 0 });
    expect(veluConquest(s).over?.result).toBe('velu');
  });

  it.each([
    ['power 2 with 2 energy', { energy: 2 }, [2], 'no-energy'],
    ['power 2 twice disarms', { energy: 3 }, [2, 2], 'ok'],
    ['a power that does not exist', { energy: 6 }, [7], 'no-power'],
    ['a power on her turn', { energy: 6, turn: 'velu' as const }, [1], 'not-your-turn'],
  ])('%s', (_n, extra, presses, word) => {
    let s = skirmish('X', {}, extra);
    let last = '';
    for (const p of presses) ({ word: last, state: s } = armPower(s, p));
    expect(last).toBe(word);
    if (_n.includes('twice')) expect(s.armed).toBeNull();
  });

  it.each([
    ['Strike on one of her cells', 2, [10], {}, 'ok'],
    ['Strike on an empty cell', 2, [11], {}, 'not-hers'],
    ['Swap starting with hers', 3, [10], {}, 'not-yours'],
    ['Swap: mine then mine', 3, [9, 9], {}, 'same-cell'],
    ['Double on a taken cell', 1, [9], {}, 'taken'],
    ['off the board', 1, [49], {}, 'off-board'],
  ])('%s', (_n, power, picks, _x, word) => {
    let s = armPower(skirmish('X', { 9: 'X', 10: 'O' }, { energy: 6 }), power).state;
    let last = '';
    for (const c of picks) ({ word: last, state: s } = playConquest(s, c));
    expect(last).toBe(word);
  });

  it('a Bomb on a corner clears only the cells on the board, and costs five', () => {
    const s = armPower(skirmish('X', { 0: 'O', 1: 'X', 7: 'O', 8: 'X', 2: 'O', 16: 'X' }, { energy: 6 }), 4).state;
    const { word, state } = playConquest(s, 0);
    expect(word).toBe('ok');
    expect([0, 1, 7, 8].map((c) => state.cells[c])).toEqual(['', '', '', '']);
    expect(state.cells[2]).toBe('O');
    expect(state.cells[16]).toBe('X');
    expect(state.energy).toBe(1);
    expect(state.turn).toBe('velu');
  });

  it('a new game tosses a coin and her first move lands in the centre', () => {
    const seen = new Set<string>();
    for (let seed = 1; seed < 20; seed++) {
      const s = newConquest(MODES[0], seededRandom(seed));
      seen.add(s.you);
      if (s.turn === 'velu') expect(veluConquest(s).cells[24]).toBe(s.velu);
    }
    expect(seen.size).toBe(2);
  });
});

describe('Minesweeper', () => {
  it('the first reveal is never a mine and opens its neighbours', () => {
    for (const level of LEVELS) {
      for (let seed = 1; seed <= 30; seed++) {
        const first = seed % (level.cols * level.rows);
        const b = reveal(newBoard(level.cols, level.rows, level.mines), first, seededRandom(seed));
        expect(b.phase).toBe('playing');
        expect(b.mine.filter(Boolean).length).toBe(level.mines);
        expect(b.count[first]).toBe(0);
        expect(b.revealedCount).toBeGreaterThan(1);
      }
    }
  });

  it('with too few cells left the mines avoid only the first cell', () => {
    const b = reveal(newBoard(3, 3, 7), 4, seededRandom(1));
    expect(b.mine[4]).toBe(false);
    expect(b.mine.filter(Boolean).length).toBe(7);
  });

  it('refuses a level with as many mines as cells', () => {
    expect(() => newBoard(3, 3, 9)).toThrow('more mines than cells');
  });

  it('flags cycle hidden, flagged, marked, hidden; revealed cells take no flag', () => {
    let b = newBoard(9, 9, 10);
    const seen = [];
    for (let i = 0; i < 3; i++) {
      b = cycleFlag(b, 0);
      seen.push(b.state[0] + ':' + b.flagCount);
    }
    expect(seen).toEqual(['flagged:1', 'marked:0', 'hidden:0']);
    b = reveal(b, 40, seededRandom(3));
    const open = b.state.findIndex((s) => s === 'revealed');
    expect(cycleFlag(b, open)).toBe(b);
  });

  it('a chord with the right flags opens the neighbours, with the wrong ones does nothing, on a mine loses', () => {
    let b = reveal(newBoard(9, 9, 10), 40, seededRandom(7));
    const num = b.state.findIndex((s, i) => s === 'revealed' && b.count[i] > 0);
    expect(chord(b, num)).toBe(b);
    const around = [-10, -9, -8, -1, 1, 8, 9, 10].map((d) => num + d).filter((j) => j >= 0 && j < 81 && Math.abs((j % 9) - (num % 9)) <= 1);
    for (const j of around) if (b.mine[j]) b = cycleFlag(b, j);
    const after = chord(b, num);
    expect(after.phase === 'playing' || after.phase === 'won').toBe(true);
    expect(after.revealedCount).toBeGreaterThanOrEqual(b.revealedCount);
    // A wrong flag: flag a safe hidden neighbour instead of a mine.
    let wrong = reveal(newBoard(9, 9, 10), 40, seededRandom(7));
    const mines = around.filter((j) => wrong.mine[j]);
    const safe = around.filter((j) => !wrong.mine[j] && wrong.state[j] === 'hidden');
    if (mines.length && safe.length >= mines.length) {
      for (const j of safe.slice(0, mines.length)) wrong = cycleFlag(wrong, j);
      expect(chord(wrong, num).phase).toBe('lost');
    }
  });

  it('revealing every safe cell wins and shows the mines flagged', () => {
    let b = reveal(newBoard(9, 9, 10), 0, seededRandom(11));
    for (let i = 0; i < 81; i++) if (!b.mine[i]) b = reveal(b, i, seededRandom(0));
    expect(b.phase).toBe('won');
    expect(b.state.filter((s) => s === 'flagged').length).toBe(10);
  });

  it.each([
    ['first win', {}, 50, true, 50],
    ['slower', { beginner: 40 }, 50, false, 40],
    ['faster', { beginner: 40 }, 39, true, 39],
  ])('best time: %s', (_n, before, secs, isNew, kept) => {
    const r = recordBest(before, 'beginner', secs);
    expect(r.isNew).toBe(isNew);
    expect(r.best.beginner).toBe(kept);
  });

  it('refuses a negative time and reads only safe non-negative integers', () => {
    expect(() => recordBest({}, 'beginner', -1)).toThrow('Invalid Minesweeper time');
    expect(readBestTimes('{"beginner":12,"expert":-3,"x":1.5,"y":"7"}')).toEqual({ beginner: 12 });
    expect(readBestTimes('nope')).toEqual({});
  });

  it.each([[10, '010'], [0, '000'], [-3, '-03'], [1234, '999']])('counter %i reads %s', (n, want) => {
    expect(counter(n)).toBe(want);
  });
});

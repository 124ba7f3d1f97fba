// Minesweeper: the board, the safe first reveal, flood fill with ripple distances, chords, flags and
// best times.
import type { Random } from './random';

export interface Level {
  n: number;
  id: string;
  name: string;
  blurb: string;
  cols: number;
  rows: number;
  mines: number;
}

export const LEVELS: readonly Level[] = [
  { n: 1, id: 'beginner', name: 'Beginner', blurb: '9×9 · 10 mines', cols: 9, rows: 9, mines: 10 },
  { n: 2, id: 'intermediate', name: 'Intermediate', blurb: '16×16 · 40 mines', cols: 16, rows: 16, mines: 40 },
  { n: 3, id: 'expert', name: 'Expert', blurb: '30×16 · 99 mines', cols: 30, rows: 16, mines: 99 },
];

export type Phase = 'ready' | 'playing' | 'won' | 'lost';
export type CellState = 'hidden' | 'revealed' | 'flagged' | 'marked';

export interface Board {
  cols: number;
  rows: number;
  mines: number;
  phase: Phase;
  mine: boolean[];
  count: number[];
  state: CellState[];
  revealedCount: number;
  flagCount: number;
  allowMarks: boolean;
  exploded: number;
  // The cells the last reveal opened, with their distance from where it started.
  ripple: { cell: number; distance: number }[];
}

export const RIPPLE_STEPS = 10;
export const BEST_KEY = 'ms-best-times-v1';
export const SOUND_KEY = 'ms-sound-enabled-v1';

export function newBoard(cols: number, rows: number, mines: number): Board {
  if (mines >= cols * rows) throw new Error('more mines than cells');
  const n = cols * rows;
  return {
    cols, rows, mines, phase: 'ready', mine: Array(n).fill(false), count: Array(n).fill(0), state: Array(n).fill('hidden'),
    revealedCount: 0, flagCount: 0, allowMarks: true, exploded: -1, ripple: [],
  };
}

export function neighbours(b: { cols: number; rows: number }, cell: number): number[] {
  const r = Math.floor(cell / b.cols);
  const c = cell % b.cols;
  const out: number[] = [];
  for (let dr = -1; dr <= 1; dr++) {
    for (let dc = -1; dc <= 1; dc++) {
      if (!dr && !dc) continue;
      const rr = r + dr;
      const cc = c + dc;
      if (rr >= 0 && rr < b.rows && cc >= 0 && cc < b.cols) out.push(rr * b.cols + cc);
    }
  }
  return out;
}

// Lays the mines away from the first cell and its neighbours (only away from the cell itself when
// too few cells would remain), by a partial Fisher-Yates shuffle.
export function layMines(b: Board, first: number, random: Random): Board {
  const n = b.cols * b.rows;
  const around = new Set([first, ...neighbours(b, first)]);
  let allowed: number[] = [];
  for (let i = 0; i < n; i++) if (!around.has(i)) allowed.push(i);
  if (allowed.length < b.mines) {
    allowed = [];
    for (let i = 0; i < n; i++) if (i !== first) allowed.push(i);
  }
  for (let i = 0; i < b.mines; i++) {
    const j = i + Math.floor(random() * (allowed.length - i));
    [allowed[i], allowed[j]] = [allowed[j], allowed[i]];
  }
  const mine = Array(n).fill(false);
  for (let i = 0; i < b.mines; i++) mine[allowed[i]] = true;
  const count = mine.map((_, i) => neighbours(b, i).filter((j) => mine[j]).length);
  return { ...b, mine, count, phase: 'playing' };
}

function lose(b: Board, cell: number): Board {
  return { ...b, phase: 'lost', exploded: cell };
}

function winIfDone(b: Board): Board {
  if (b.revealedCount !== b.cols * b.rows - b.mines) return b;
  const state = b.state.map((s, i) => (b.mine[i] ? 'flagged' : s)) as CellState[];
  return { ...b, state, phase: 'won', flagCount: b.mines };
}

// Opens cells breadth-first from the given starts (each at distance 0).
function flood(b: Board, starts: number[]): Board {
  const state = b.state.slice();
  let revealed = b.revealedCount;
  let flags = b.flagCount;
  const ripple: { cell: number; distance: number }[] = [];
  const queue: { cell: number; distance: number }[] = [];
  for (const s of starts) {
    if (state[s] !== 'hidden' && state[s] !== 'marked') continue;
    state[s] = 'revealed';
    revealed++;
    queue.push({ cell: s, distance: 0 });
  }
  while (queue.length) {
    const cur = queue.shift()!;
    ripple.push(cur);
    if (b.count[cur.cell] !== 0) continue;
    for (const j of neighbours(b, cur.cell)) {
      if (b.mine[j] || (state[j] !== 'hidden' && state[j] !== 'marked')) continue;
      state[j] = 'revealed';
      revealed++;
      queue.push({ cell: j, distance: cur.distance + 1 });
    }
  }
  return winIfDone({ ...b, state, revealedCount: revealed, flagCount: flags, ripple });
}

// Reveals a hidden or marked cell (laying the mines on the first reveal).
export function reveal(b: Board, cell: number, random: Random): Board {
  if (b.phase === 'won' || b.phase === 'lost') return b;
  if (b.state[cell] !== 'hidden' && b.state[cell] !== 'marked') return b;
  let cur = b.phase === 'ready' ? layMines(b, cell, random) : b;
  if (cur.mine[cell]) return lose(cur, cell);
  cur = flood(cur, [cell]);
  return cur;
}

export function flaggedAround(b: Board, cell: number): number {
  return neighbours(b, cell).filter((j) => b.state[j] === 'flagged').length;
}

// Chords on a revealed number whose flags match it: reveals its hidden and marked neighbours,
// stopping at the first mine.
export function chord(b: Board, cell: number): Board {
  if (b.phase !== 'playing' || b.state[cell] !== 'revealed' || b.count[cell] === 0) return b;
  if (flaggedAround(b, cell) !== b.count[cell]) return b;
  const targets = neighbours(b, cell).filter((j) => b.state[j] === 'hidden' || b.state[j] === 'marked');
  for (const j of targets) if (b.mine[j]) return lose(b, j);
  return targets.length ? flood(b, targets) : b;
}

// Hidden → flagged → marked ("?") → hidden; revealed cells cannot be flagged.
export function cycleFlag(b: Board, cell: number): Board {
  if (b.phase === 'won' || b.phase === 'lost') return b;
  const s = b.state[cell];
  if (s === 'revealed') return b;
  const next: CellState = s === 'hidden' ? 'flagged' : s === 'flagged' ? (b.allowMarks ? 'marked' : 'hidden') : 'hidden';
  const state = b.state.slice();
  state[cell] = next;
  const flagCount = b.flagCount + (next === 'flagged' ? 1 : 0) - (s === 'flagged' ? 1 : 0);
  return { ...b, state, flagCount, ripple: [] };
}

// How far each mine is from the one that went off, for the staggered reveal (at most 12 steps).
export function mineDelay(b: Board, cell: number): number {
  if (b.exploded < 0) return 0;
  const dr = Math.abs(Math.floor(cell / b.cols) - Math.floor(b.exploded / b.cols));
  const dc = Math.abs((cell % b.cols) - (b.exploded % b.cols));
  return Math.min(12, Math.max(dr, dc));
}

// "Mines left" and "Time": three digits, a negative count as "-" and two digits.
export function counter(n: number): string {
  if (n < 0) return '-' + String(Math.min(99, -n)).padStart(2, '0');
  return String(Math.min(999, n)).padStart(3, '0');
}

export type BestTimes = Record<string, number>;

export function readBestTimes(raw: string | null): BestTimes {
  const out: BestTimes = {};
  if (!raw) return out;
  try {
    const v = JSON.parse(raw);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
    for (const [k, t] of Object.entries(v)) if (typeof t === 'number' && Number.isSafeInteger(t) && t >= 0) out[k] = t;
  } catch {
    /* unreadable: none */
  }
  return out;
}

// Records a won game's seconds; true when it is a new best for the level.
export function recordBest(best: BestTimes, level: string, seconds: number): { best: BestTimes; isNew: boolean } {
  if (seconds < 0 || !Number.isSafeInteger(seconds)) throw new Error('Invalid Minesweeper time');
  const old = best[level];
  if (old !== undefined && old <= seconds) return { best, isNew: false };
  return { best: { ...best, [level]: seconds }, isNew: true };
}

export function minesLeft(b: Board): number {
  return b.mines - b.flagCount;
}

export function msStatus(level: Level, b: Board, armed: boolean): string {
  if (b.phase === 'won') return level.name + ' · cleared it';
  if (b.phase === 'lost') return level.name + ' · you hit a mine';
  const n = minesLeft(b);
  return level.name + ' · ' + n + ' mine' + (n === 1 ? '' : 's') + ' left' + (armed ? ' · flag armed' : '');
}

export function wrongFlags(b: Board): number {
  return b.state.filter((s, i) => s === 'flagged' && !b.mine[i]).length;
}

// Tic-Tac-Toe against Velu, who plays a full minimax and so never loses.
import type { Random } from './random';

export type Mark = 'X' | 'O';
export type Cell = Mark | '';
export type Winner = 'you' | 'velu' | 'draw';

export interface TttState {
  board: Cell[];
  you: Mark;
  velu: Mark;
  turn: 'you' | 'velu';
  over: { result: Winner; line: number[] } | null;
  hers: number;
}

export const TTT_LINES: readonly number[][] = [
  [0, 1, 2], [3, 4, 5], [6, 7, 8], [0, 3, 6], [1, 4, 7], [2, 5, 8], [0, 4, 8], [2, 4, 6],
];

export const CELL_NAMES = ['top left', 'top centre', 'top right', 'middle left', 'centre', 'middle right', 'bottom left', 'bottom centre', 'bottom right'];

// A new game: a coin decides who gets X, and X moves first (Velu at once when it is hers).
export function newTtt(random: Random): TttState {
  const youX = random() < 0.5;
  const s: TttState = { board: Array(9).fill(''), you: youX ? 'X' : 'O', velu: youX ? 'O' : 'X', turn: youX ? 'you' : 'velu', over: null, hers: -1 };
  return s;
}

function lineOf(board: Cell[], mark: Mark): number[] | null {
  for (const l of TTT_LINES) if (l.every((i) => board[i] === mark)) return l;
  return null;
}

function settle(s: TttState): TttState {
  const youLine = lineOf(s.board, s.you);
  if (youLine) return { ...s, over: { result: 'you', line: youLine } };
  const herLine = lineOf(s.board, s.velu);
  if (herLine) return { ...s, over: { result: 'velu', line: herLine } };
  if (s.board.every((c) => c)) return { ...s, over: { result: 'draw', line: [] } };
  return s;
}

// The person plays a cell (0-8). Returns the result word and the state after the move; her answer
// is a separate step (veluTtt) so the page can show her thinking.
export function playTtt(s: TttState, cell: number | undefined): { word: string; state: TttState } {
  if (s.over) return { word: 'over', state: s };
  if (cell === undefined || !Number.isInteger(cell) || cell < 0 || cell > 8) return { word: 'no-cells', state: s };
  if (s.board[cell]) return { word: 'taken', state: s };
  if (s.turn !== 'you') return { word: 'not-your-turn', state: s };
  const board = s.board.slice();
  board[cell] = s.you;
  const next = settle({ ...s, board, turn: 'velu' });
  return { word: 'ok', state: next };
}

// Score of a position for Velu after a move at `depth` (1 right after her candidate).
function minimax(board: Cell[], velu: Mark, you: Mark, herTurn: boolean, depth: number): number {
  if (lineOf(board, velu)) return 10 - depth;
  if (lineOf(board, you)) return depth - 10;
  if (board.every((c) => c)) return 0;
  let best = herTurn ? -Infinity : Infinity;
  for (let i = 0; i < 9; i++) {
    if (board[i]) continue;
    board[i] = herTurn ? velu : you;
    const v = minimax(board, velu, you, !herTurn, depth + 1);
    board[i] = '';
    best = herTurn ? Math.max(best, v) : Math.min(best, v);
  }
  return best;
}

// Her best cell: the first, in cell order, with the highest score.
export function bestTttCell(board: Cell[], velu: Mark, you: Mark): number {
  let best = -Infinity;
  let at = -1;
  const b = board.slice();
  for (let i = 0; i < 9; i++) {
    if (b[i]) continue;
    b[i] = velu;
    const v = minimax(b, velu, you, false, 1);
    b[i] = '';
    if (v > best) {
      best = v;
      at = i;
    }
  }
  return at;
}

export function veluTtt(s: TttState): TttState {
  if (s.over || s.turn !== 'velu') return s;
  const at = bestTttCell(s.board, s.velu, s.you);
  if (at < 0) return s;
  const board = s.board.slice();
  board[at] = s.velu;
  return settle({ ...s, board, turn: 'you', hers: at });
}

export function tttStatus(s: TttState): string {
  if (s.over) return s.over.result === 'you' ? 'you win' : s.over.result === 'velu' ? 'Velu wins' : 'a draw';
  return 'you are ' + s.you + ' · ' + (s.turn === 'you' ? 'your move' : 'Velu is playing');
}

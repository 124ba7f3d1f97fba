// Conquest: a gomoku-like race on a square board, with powers bought from energy, against Velu, who
// searches with alpha-beta over the few cells that matter and keeps one Strike for a fork.
import type { Random } from './random';

export type Side = 'X' | 'O';
export type Cell = Side | '';

export interface Mode {
  id: string;
  name: string;
  blurb: string;
  size: number;
  run: number;
  depth: number;
}

export const MODES: readonly Mode[] = [
  { id: 'skirmish', name: 'Skirmish', blurb: '7×7 · four in a row', size: 7, run: 4, depth: 5 },
  { id: 'frontier', name: 'Frontier', blurb: '9×9 · five in a row', size: 9, run: 5, depth: 5 },
  { id: 'siege', name: 'Siege', blurb: '9×9 · six in a row', size: 9, run: 6, depth: 4 },
];

export interface Power {
  n: number;
  id: 'double' | 'strike' | 'swap' | 'bomb';
  name: string;
  glyph: string;
  cost: number;
  picks: number;
  blurb: string;
}

export const POWERS: readonly Power[] = [
  { n: 1, id: 'double', name: 'Double', glyph: '⧉', cost: 4, picks: 2, blurb: 'Place two marks in one turn. The fork she cannot block.' },
  { n: 2, id: 'strike', name: 'Strike', glyph: '✸', cost: 3, picks: 1, blurb: 'Take one of her marks off the board.' },
  { n: 3, id: 'swap', name: 'Swap', glyph: '⇄', cost: 4, picks: 2, blurb: 'Say one of yours and one of hers — they change places.' },
  { n: 4, id: 'bomb', name: 'Bomb', glyph: '✺', cost: 5, picks: 1, blurb: 'Clear every mark in the three-by-three around a square.' },
];

export const MAX_ENERGY = 6;
export const STRIKE_WORD = 'Velu spent her Strike — one of your marks is off the board';
const LINE_VALUE = [0, 1, 14, 160, 1800, 20000];
const WIN = 1_000_000;
const ROOT_LIMIT = 12;
const DEEP_LIMIT = 7;
const NODE_LIMIT = 12000;

export interface ConquestState {
  mode: Mode;
  cells: Cell[];
  you: Side;
  velu: Side;
  turn: 'you' | 'velu';
  energy: number;
  herStrikes: number;
  armed: Power | null;
  picked: number[];
  over: { result: 'you' | 'velu' | 'draw'; line: number[] } | null;
  hers: number[];
  herWord: string;
}

// Every run of `run` cells across, down and on both diagonals, and the lines through each cell.
export interface Geometry {
  size: number;
  run: number;
  lines: number[][];
  through: number[][];
}

const geometries = new Map<string, Geometry>();

export function geometry(size: number, run: number): Geometry {
  const key = size + ':' + run;
  const known = geometries.get(key);
  if (known) return known;
  const lines: number[][] = [];
  const dirs = [[0, 1], [1, 0], [1, 1], [1, -1]];
  for (let r = 0; r < size; r++) {
    for (let c = 0; c < size; c++) {
      for (const [dr, dc] of dirs) {
        const er = r + dr * (run - 1);
        const ec = c + dc * (run - 1);
        if (er < 0 || er >= size || ec < 0 || ec >= size) continue;
        const line: number[] = [];
        for (let k = 0; k < run; k++) line.push((r + dr * k) * size + (c + dc * k));
        lines.push(line);
      }
    }
  }
  const through: number[][] = Array.from({ length: size * size }, () => []);
  lines.forEach((l, i) => l.forEach((cell) => through[cell].push(i)));
  const g = { size, run, lines, through };
  geometries.set(key, g);
  return g;
}

const other = (s: Side): Side => (s === 'X' ? 'O' : 'X');
const lineValue = (n: number): number => LINE_VALUE[Math.min(n, LINE_VALUE.length - 1)];

export function newConquest(mode: Mode, random: Random): ConquestState {
  const youX = random() < 0.5;
  return {
    mode, cells: Array(mode.size * mode.size).fill(''), you: youX ? 'X' : 'O', velu: youX ? 'O' : 'X', turn: youX ? 'you' : 'velu',
    energy: 1, herStrikes: 1, armed: null, picked: [], over: null, hers: [], herWord: '',
  };
}

// A complete line of one side, or null.
export function completeLine(g: Geometry, cells: Cell[], side: Side): number[] | null {
  for (const l of g.lines) if (l.every((i) => cells[i] === side)) return l;
  return null;
}

// The board's value for `side`: every line holding marks of one side only counts, the opponent's
// a quarter heavier; a complete line decides at once.
export function boardValue(g: Geometry, cells: Cell[], side: Side): number {
  let v = 0;
  for (const l of g.lines) {
    let own = 0;
    let opp = 0;
    for (const i of l) {
      if (cells[i] === side) own++;
      else if (cells[i]) opp++;
    }
    if (own && opp) continue;
    if (own >= g.run) return WIN;
    if (opp >= g.run) return -WIN;
    if (own) v += lineValue(own);
    else if (opp) v -= lineValue(opp) * 1.25;
  }
  return v;
}

// What a cell is worth to `side`: over the lines through it without an opponent mark, the value of
// one more own mark in each.
export function cellValue(g: Geometry, cells: Cell[], cell: number, side: Side): number {
  let v = 0;
  for (const li of g.through[cell]) {
    let own = 0;
    let blocked = false;
    for (const i of g.lines[li]) {
      if (cells[i] === side) own++;
      else if (cells[i]) {
        blocked = true;
        break;
      }
    }
    if (!blocked) v += lineValue(own + 1);
  }
  return v;
}

// Empty cells near the marks, in the order found, cut to `limit` by their worth to both sides.
export function candidates(g: Geometry, cells: Cell[], distance: number, limit: number, mover: Side): number[] {
  const { size } = g;
  const seen = new Set<number>();
  const found: number[] = [];
  let any = false;
  for (let i = 0; i < cells.length; i++) {
    if (!cells[i]) continue;
    any = true;
    const r = Math.floor(i / size);
    const c = i % size;
    for (let rr = r - distance; rr <= r + distance; rr++) {
      for (let cc = c - distance; cc <= c + distance; cc++) {
        if (rr < 0 || rr >= size || cc < 0 || cc >= size) continue;
        const j = rr * size + cc;
        if (cells[j] || seen.has(j)) continue;
        seen.add(j);
        found.push(j);
      }
    }
  }
  if (!any) {
    const mid = Math.floor((size - 1) / 2);
    return [mid * size + mid];
  }
  if (found.length <= limit) return found;
  const opp = other(mover);
  const scored = found.map((cell, order) => ({ cell, order, v: cellValue(g, cells, cell, mover) + 1.25 * cellValue(g, cells, cell, opp) }));
  scored.sort((a, b) => b.v - a.v || a.order - b.order);
  return scored.slice(0, limit).map((s) => s.cell);
}

// Empty cells that would complete a line for `side` at once, in cell order.
export function winningCells(g: Geometry, cells: Cell[], side: Side): number[] {
  const out: number[] = [];
  for (let i = 0; i < cells.length; i++) {
    if (cells[i]) continue;
    cells[i] = side;
    const wins = g.through[i].some((li) => g.lines[li].every((j) => cells[j] === side));
    cells[i] = '';
    if (wins) out.push(i);
  }
  return out;
}

function wonWith(g: Geometry, cells: Cell[], cell: number, side: Side): boolean {
  return g.through[cell].some((li) => g.lines[li].every((j) => cells[j] === side));
}

function settle(s: ConquestState): ConquestState {
  const g = geometry(s.mode.size, s.mode.run);
  const mine = completeLine(g, s.cells, s.you);
  if (mine) return { ...s, over: { result: 'you', line: mine }, armed: null, picked: [] };
  const hers = completeLine(g, s.cells, s.velu);
  if (hers) return { ...s, over: { result: 'velu', line: hers }, armed: null, picked: [] };
  if (s.cells.every((c) => c)) return { ...s, over: { result: 'draw', line: [] }, armed: null, picked: [] };
  return s;
}

// Arms power n, or disarms it when it is the one armed.
export function armPower(s: ConquestState, n: number | undefined): { word: string; state: ConquestState } {
  const p = POWERS.find((x) => x.n === n);
  if (s.over) return { word: 'over', state: s };
  if (s.turn !== 'you') return { word: 'not-your-turn', state: s };
  if (!p) return { word: 'no-power', state: s };
  if (s.armed?.n === p.n) return { word: 'ok', state: { ...s, armed: null, picked: [] } };
  if (s.energy < p.cost) return { word: 'no-energy', state: s };
  return { word: 'ok', state: { ...s, armed: p, picked: [] } };
}

// The person plays a cell: a mark, or a pick of the armed power (which acts once it has its cells).
export function playConquest(s: ConquestState, cell: number | undefined): { word: string; state: ConquestState } {
  if (s.over) return { word: 'over', state: s };
  if (s.turn !== 'you') return { word: 'not-your-turn', state: s };
  if (cell === undefined || !Number.isInteger(cell)) return { word: 'no-cells', state: s };
  if (cell < 0 || cell >= s.cells.length) return { word: 'off-board', state: s };
  const p = s.armed;
  if (!p) {
    if (s.cells[cell]) return { word: 'taken', state: s };
    const cells = s.cells.slice();
    cells[cell] = s.you;
    return { word: 'ok', state: settle({ ...s, cells, turn: 'velu', hers: [], herWord: '' }) };
  }
  if (s.picked.includes(cell)) return { word: 'same-cell', state: s };
  const v = s.cells[cell];
  if (p.id === 'strike' && v !== s.velu) return { word: 'not-hers', state: s };
  if (p.id === 'swap' && s.picked.length === 0 && v !== s.you) return { word: 'not-yours', state: s };
  if (p.id === 'swap' && s.picked.length === 1 && v !== s.velu) return { word: 'not-hers', state: s };
  if (p.id === 'double' && v) return { word: 'taken', state: s };
  const picked = [...s.picked, cell];
  if (picked.length < p.picks) return { word: 'ok', state: { ...s, picked } };
  const cells = s.cells.slice();
  const size = s.mode.size;
  if (p.id === 'double') for (const c of picked) cells[c] = s.you;
  else if (p.id === 'strike') cells[picked[0]] = '';
  else if (p.id === 'swap') {
    cells[picked[0]] = s.velu;
    cells[picked[1]] = s.you;
  } else {
    const r = Math.floor(cell / size);
    const c = cell % size;
    for (let rr = r - 1; rr <= r + 1; rr++) for (let cc = c - 1; cc <= c + 1; cc++) if (rr >= 0 && rr < size && cc >= 0 && cc < size) cells[rr * size + cc] = '';
  }
  return { word: 'ok', state: settle({ ...s, cells, energy: s.energy - p.cost, armed: null, picked: [], turn: 'velu', hers: [], herWord: '' }) };
}

// Her search: alpha-beta to the mode's depth over a handful of near cells, with a node budget.
function search(g: Geometry, cells: Cell[], velu: Side, depth: number): number {
  const you = other(velu);
  let nodes = 0;
  const ab = (left: number, mover: Side, alpha: number, beta: number): number => {
    nodes++;
    if (left <= 0 || nodes >= NODE_LIMIT) return boardValue(g, cells, velu);
    const cands = candidates(g, cells, 1, DEEP_LIMIT, mover);
    if (!cands.length || cells.every((c) => c)) return boardValue(g, cells, velu);
    const maximizing = mover === velu;
    let best = maximizing ? -Infinity : Infinity;
    for (const c of cands) {
      cells[c] = mover;
      let v: number;
      if (wonWith(g, cells, c, mover)) v = maximizing ? WIN + left : -(WIN + left);
      else v = ab(left - 1, other(mover), alpha, beta);
      cells[c] = '';
      if (maximizing) {
        best = Math.max(best, v);
        alpha = Math.max(alpha, v);
      } else {
        best = Math.min(best, v);
        beta = Math.min(beta, v);
      }
      if (beta <= alpha) break;
    }
    return best;
  };
  const roots = candidates(g, cells, 2, ROOT_LIMIT, velu);
  let bestCell = -1;
  let bestValue = -Infinity;
  for (const c of roots) {
    cells[c] = velu;
    const v = wonWith(g, cells, c, velu) ? WIN + depth : ab(depth - 1, you, -Infinity, Infinity);
    cells[c] = '';
    if (v > bestValue) {
      bestValue = v;
      bestCell = c;
    }
  }
  return bestCell;
}

function passBack(s: ConquestState): ConquestState {
  if (s.over) return s;
  return { ...s, turn: 'you', energy: Math.min(MAX_ENERGY, s.energy + 1) };
}

// Velu's turn.
export function veluConquest(s: ConquestState): ConquestState {
  if (s.over || s.turn !== 'velu') return s;
  const g = geometry(s.mode.size, s.mode.run);
  const work = s.cells.slice();
  const threats = winningCells(g, work, s.you);
  if (threats.length >= 2 && s.herStrikes > 0) {
    let best = -Infinity;
    let at = -1;
    for (let i = 0; i < work.length; i++) {
      if (work[i] !== s.you) continue;
      work[i] = '';
      const v = boardValue(g, work, s.velu);
      work[i] = s.you;
      if (v > best) {
        best = v;
        at = i;
      }
    }
    if (at >= 0) {
      const cells = s.cells.slice();
      cells[at] = '';
      return passBack({ ...s, cells, herStrikes: s.herStrikes - 1, hers: [at], herWord: STRIKE_WORD });
    }
  }
  let move = winningCells(g, work, s.velu)[0] ?? threats[0] ?? -1;
  if (move < 0) move = search(g, work, s.velu, s.mode.depth);
  if (move < 0) move = work.findIndex((c) => !c);
  if (move < 0) return settle(s);
  const cells = s.cells.slice();
  cells[move] = s.velu;
  return passBack(settle({ ...s, cells, hers: [move], herWord: '' }));
}

const plural = (n: number, word: string) => n + ' ' + word + (n === 1 ? '' : 's');

export function conquestStatus(s: ConquestState): string {
  if (s.over) return s.over.result === 'you' ? 'you win' : s.over.result === 'velu' ? 'Velu wins' : 'a draw';
  if (s.armed) return s.armed.name + ' armed · say ' + plural(s.armed.picks - s.picked.length, 'more square');
  if (s.turn === 'velu') return 'Velu is playing';
  return 'you are ' + s.you + ' · your move · ' + s.energy + '⚡';
}

// What to say next, as a hint line.
export function conquestHint(s: ConquestState): string {
  if (s.turn === 'velu' && !s.over) return s.herWord || 'Velu is playing…';
  const p = s.armed;
  if (p) {
    let first: string;
    if (p.id === 'swap') first = s.picked.length ? 'now say one of HERS' : 'say one of YOUR squares';
    else if (p.id === 'strike') first = 'say one of HER squares';
    else if (p.id === 'bomb') first = 'say the middle of the blast';
    else first = 'say ' + plural(p.picks - s.picked.length, 'more square');
    return first + '. Say “power ' + p.n + '” again to put it back.';
  }
  return 'Say a square — “row four column six”, “top left”, “centre” — “power one” arms a power.';
}

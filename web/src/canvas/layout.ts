// Which tiles are visible and where, for each of the canvas's views.
import type { CanvasTile } from './tiles';

export type LayoutMode = 'grid' | 'staged' | 'focus' | 'progress' | 'docked';

export const GRID_MIN_COLUMN = 320;
export const GRID_MIN_ROW = 150;
export const GRID_GAP = 12;
export const NARROW_GRID = 820;
export const NARROW_DOCK = 720;
export const DOCK_WIDTH = 168;
export const SOLO_MAX_WIDTH = 1440;
export const YOUTUBE_WEIGHT = 1.78;

// Tiles that stay mounted off screen while hidden, so playback and page state survive.
export const KEEP_MOUNTED = new Set(['web', 'youtube', 'spotify', 'audio']);

export interface LayoutInput {
  tiles: CanvasTile[];
  view: string | undefined; // the shown view: the pending view, else the state's
  stage: string | null; // the local stage, else the state's
  focus: string[]; // the local, pending or state focus
  width: number;
}

export interface Layout {
  mode: LayoutMode;
  visible: string[]; // keys drawn as panes, in order
  staged: string | null;
  focus: string[];
  dock: boolean;
  dockStrip: boolean; // the dock as a horizontal strip in narrow windows
  columns: number;
  rows: number;
  columnTemplate: string;
  rowTemplate: string;
}

export function gridColumns(width: number): number {
  if (width <= NARROW_GRID) return 1;
  return Math.max(1, Math.floor((width + GRID_GAP) / (GRID_MIN_COLUMN + GRID_GAP)));
}

export function focusGrid(count: number): { columns: number; rows: number } {
  if (count <= 0) return { columns: 1, rows: 1 };
  const columns = count <= 3 ? count : Math.ceil(Math.sqrt(count));
  return { columns, rows: Math.ceil(count / columns) };
}

export function computeLayout(input: LayoutInput): Layout {
  const exists = new Set(input.tiles.map((t) => t.key));
  const focus = input.focus.filter((k) => exists.has(k));
  const staged = input.stage && exists.has(input.stage) ? input.stage : null;
  const view = input.view === 'compact' || input.view === 'docked' ? input.view : 'grid';
  const dockStrip = input.width <= NARROW_DOCK;
  const base = { staged, focus, dockStrip };

  if (focus.length > 0) {
    const focused = input.tiles.filter((t) => focus.includes(t.key));
    const { columns, rows } = focusGrid(focused.length);
    const weights = Array.from({ length: columns }, (_, c) =>
      focused.some((t, i) => i % columns === c && t.kind === 'youtube') ? `${YOUTUBE_WEIGHT}fr` : '1fr');
    return {
      ...base,
      mode: 'focus',
      visible: focused.map((t) => t.key),
      dock: true,
      columns,
      rows,
      columnTemplate: weights.join(' '),
      rowTemplate: `repeat(${rows}, minmax(0, 1fr))`,
    };
  }
  if (view === 'compact') {
    return { ...base, mode: 'progress', visible: [], dock: false, columns: 0, rows: 0, columnTemplate: '', rowTemplate: '' };
  }
  if (view === 'docked') {
    return { ...base, mode: 'docked', visible: [], dock: true, columns: 0, rows: 0, columnTemplate: '', rowTemplate: '' };
  }
  if (staged) {
    const others = input.tiles.filter((t) => t.key !== staged).map((t) => t.key);
    const columns = others.length ? 2 : 1;
    return {
      ...base,
      mode: 'staged',
      visible: [staged, ...others],
      dock: false,
      columns,
      rows: Math.max(1, others.length),
      columnTemplate: others.length ? 'minmax(0, 1fr) max(240px, 22%)' : 'minmax(0, 1fr)',
      rowTemplate: `repeat(${Math.max(1, others.length)}, minmax(0, 1fr))`,
    };
  }
  const columns = gridColumns(input.width);
  return {
    ...base,
    mode: 'grid',
    visible: input.tiles.map((t) => t.key),
    dock: false,
    columns,
    rows: Math.ceil(input.tiles.length / columns),
    columnTemplate: `repeat(${columns}, minmax(${columns === 1 ? 0 : GRID_MIN_COLUMN}px, 1fr))`,
    rowTemplate: '',
  };
}

// How a tile is rendered: a pane, a pane kept off screen, or not at all.
export function placement(layout: Layout, tile: CanvasTile): 'pane' | 'offstage' | 'none' {
  if (layout.mode === 'progress') return KEEP_MOUNTED.has(tile.kind) ? 'offstage' : 'none';
  if (layout.visible.includes(tile.key)) return 'pane';
  return KEEP_MOUNTED.has(tile.kind) ? 'offstage' : 'none';
}

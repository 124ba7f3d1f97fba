// Rubber-band selection on empty space of the list or grid; near or past the top and bottom
// edges the view scrolls on each frame and the band grows with it.
import { useState } from 'react';
import { GRID_PAD } from './GridView';
import { bandScroll, intersects } from './navigation';
import { ROW_H } from './rows';
import type { Entry } from './rules';
import type { GridLayout } from './virtual';

export function useBand({ container, list, rows, rowSlots, grid, selected, setSelected }: {
  container: React.RefObject<HTMLDivElement>;
  // The list view (rows by slot), else the grid (cells by its layout).
  list: boolean;
  rows: Entry[];
  rowSlots: React.MutableRefObject<number[]>;
  grid: React.MutableRefObject<GridLayout | null>;
  selected: string[];
  setSelected(paths: string[]): void;
}) {
  const [band, setBand] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);

  const startBand = (ev: React.PointerEvent<HTMLDivElement>) => {
    const el = container.current;
    if (ev.button !== 0 || !el || (ev.target as HTMLElement).closest('.files-row, button, input, a, textarea, select')) return;
    const box = el.getBoundingClientRect();
    const keep = ev.ctrlKey || ev.metaKey || ev.shiftKey ? selected.slice() : [];
    if (!keep.length) setSelected([]);
    const x0 = ev.clientX - box.left + el.scrollLeft;
    const y0 = ev.clientY - box.top + el.scrollTop;
    let px = ev.clientX;
    let py = ev.clientY;
    let raf = 0;
    const update = () => {
      const b = el.getBoundingClientRect();
      const x1 = px - b.left + el.scrollLeft;
      const y1 = py - b.top + el.scrollTop;
      setBand({ x0, y0, x1, y1 });
      const rect = { left: Math.min(x0, x1), right: Math.max(x0, x1), top: Math.min(y0, y1), bottom: Math.max(y0, y1) };
      const hit = new Set(keep);
      if (list) {
        // Rows are laid out by slot; those outside the drawn window are computed, not measured.
        rows.forEach((r, i) => {
          const top = (rowSlots.current[i] ?? i) * ROW_H;
          if (intersects(rect, { left: 0, right: el.scrollWidth, top, bottom: top + ROW_H })) hit.add(r.path);
        });
      } else {
        // Cells are placed by the grid's layout; those outside the drawn part are computed too.
        const g = grid.current;
        if (g) {
          for (const line of g.lines) {
            for (let i = line.first; i < line.last; i++) {
              const left = GRID_PAD + (i - line.first) * g.pitch;
              const top = GRID_PAD + line.top;
              if (rows[i] && intersects(rect, { left, top, right: left + g.cellW, bottom: top + line.height })) hit.add(rows[i].path);
            }
          }
        }
      }
      setSelected([...hit]);
    };
    const tick = () => {
      const b = el.getBoundingClientRect();
      const dy = bandScroll(py, b.top, b.bottom);
      if (dy) {
        el.scrollTop += dy;
        update();
      }
      raf = requestAnimationFrame(tick);
    };
    const move = (e: PointerEvent) => {
      px = e.clientX;
      py = e.clientY;
      update();
    };
    const up = () => {
      cancelAnimationFrame(raf);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      setBand(null);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    raf = requestAnimationFrame(tick);
    ev.preventDefault();
  };

  return { band, startBand };
}

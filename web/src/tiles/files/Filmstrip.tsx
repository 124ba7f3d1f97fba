// The gallery's filmstrip: a thumbnail of every row in one scrolling line. Only the thumbnails in
// and near view exist (fixed pitch, placed by arithmetic), so a folder of thousands of items asks
// for a screenful of thumbnails, not for all of them.
import { memo, useLayoutEffect, useRef, useState } from 'react';
import type { FileProvider } from './provider';
import { Thumb } from './Preview';
import { shownName, type Entry } from './rules';
import { useScrollFollow } from './useScrollFollow';
import { nearestScroll, windowRange } from './virtual';

// A thumbnail of 40 pixels with 2 pixels of padding on each side, and 4 pixels between thumbnails.
export const FILM_THUMB = 40;
export const FILM_PITCH = FILM_THUMB + 2 * 2 + 4;

export interface FilmstripProps {
  provider: FileProvider;
  rows: Entry[];
  focus: number;
  showExt: boolean;
  selected: string[];
  onFocus(i: number): void;
  onOpenRow(e: Entry): void;
}

export const Filmstrip = memo(function Filmstrip({ provider, rows, focus, showExt, selected, onFocus, onOpenRow }: FilmstripProps) {
  const strip = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ left: 0, width: 0 });
  const seen = useRef(0);

  useScrollFollow(
    strip,
    (el) => {
      const left = el.scrollLeft;
      const width = el.clientWidth;
      seen.current = left;
      setView((v) => (v.left === left && v.width === width ? v : { left, width }));
    },
    [],
  );

  // The focused thumbnail is scrolled into view at its nearest edge whenever focus moves.
  useLayoutEffect(() => {
    const el = strip.current;
    if (!el || focus < 0 || focus >= rows.length) return;
    const at = seen.current;
    const to = nearestScroll(at, view.width || el.clientWidth, focus * FILM_PITCH, focus * FILM_PITCH + FILM_PITCH - 4);
    if (to !== at) {
      el.scrollLeft = to;
      seen.current = el.scrollLeft;
      setView((v) => ({ ...v, left: seen.current }));
    }
    // Only a move of the focus (or a new set of rows) scrolls.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focus, rows]);

  const chosen = new Set(selected);
  const { first, last } = windowRange(view.left, view.width || 800, rows.length, FILM_PITCH);
  const cells: React.ReactNode[] = [];
  for (let i = first; i < last; i++) {
    const r = rows[i];
    cells.push(
      <div
        key={r.path}
        role="option"
        data-path={r.path}
        aria-selected={chosen.has(r.path)}
        aria-posinset={i + 1}
        aria-setsize={rows.length}
        className={'files-film' + (i === focus ? ' focused' : '') + (chosen.has(r.path) ? ' selected' : '')}
        style={{ left: i * FILM_PITCH }}
        title={shownName(r.name, r.dir, showExt)}
        onClick={() => onFocus(i)}
        onDoubleClick={() => onOpenRow(r)}
      >
        <Thumb provider={provider} entry={r} size={FILM_THUMB} />
      </div>,
    );
  }
  return (
    <div className="files-filmstrip" ref={strip} role="listbox" aria-label="Filmstrip">
      <div className="files-film-track" style={{ width: Math.max(0, rows.length * FILM_PITCH - 4) }}>{cells}</div>
    </div>
  );
});

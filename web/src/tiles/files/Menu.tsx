// The files tile's pop-up menus (item, background, tab, history, sibling folders, arrange, columns,
// Recycle Bin): where one opens and how it draws. A menu closes on a choice, a click outside it
// (the tile's own click handler) and Escape.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { fitMenu, type MenuPlace } from './menuPlace';

// An entry with `checked` is a switch and shows whether it is on.
export type MenuItem = { label: string; run?: () => void; disabled?: boolean; danger?: boolean; swatch?: string; checked?: boolean } | 'sep';
// Where the pointer was when the menu was asked for, and its entries.
export interface MenuState { x: number; y: number; items: MenuItem[] }

export function placeMenu(x: number, y: number, items: MenuItem[]): MenuState {
  return { x, y, items };
}

export function MenuView({ menu, onClose }: { menu: MenuState; onClose(): void }) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<MenuPlace | null>(null);
  // Placed by its own drawn size, before it is first painted: drawn at the pointer, measured, then
  // moved where it fits. The move is made relative to where it was drawn, so a menu inside a box
  // that positions it (rather than the window) lands where it should all the same.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.left = `${menu.x}px`;
    el.style.top = `${menu.y}px`;
    el.style.maxHeight = '';
    const r = el.getBoundingClientRect();
    const fit = fitMenu(menu.x, menu.y, r.width, r.height, window.innerWidth, window.innerHeight);
    setPlace({ left: fit.left + menu.x - r.left, top: fit.top + menu.y - r.top, maxHeight: fit.maxHeight });
  }, [menu]);
  // The keyboard focus stays where it was when the menu opened (on the rows), so Escape is heard
  // on the window, ahead of the tile's own keys and anything around the tile.
  useEffect(() => {
    const key = (ev: KeyboardEvent) => {
      if (ev.key !== 'Escape') return;
      ev.preventDefault();
      ev.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [onClose]);
  const style: React.CSSProperties = place
    ? { left: place.left, top: place.top, ...(place.maxHeight !== null ? { maxHeight: place.maxHeight, overflowY: 'auto' } : {}) }
    : { left: menu.x, top: menu.y, visibility: 'hidden' };
  return (
    <div ref={box} className="files-menu" role="menu" style={style} onClick={(ev) => ev.stopPropagation()}>
      {menu.items.map((m, i) => m === 'sep' ? <hr key={i} /> : (
        <button key={i} role={m.checked === undefined ? 'menuitem' : 'menuitemcheckbox'} aria-checked={m.checked} disabled={m.disabled}
          className={m.danger ? 'danger' : ''} onClick={() => { onClose(); m.run?.(); }}>
          {m.checked !== undefined && <span className="files-check" aria-hidden>{m.checked ? '✓' : ''}</span>}
          {m.swatch && <span className="files-dot" style={{ background: m.swatch }} />}{m.label}
        </button>
      ))}
    </div>
  );
}

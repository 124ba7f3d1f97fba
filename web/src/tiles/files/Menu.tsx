// The files tile's pop-up menus (item, background, tab, history, sibling folders, arrange, columns,
// Recycle Bin): where one opens and how it draws. A menu closes on a choice, a click outside it
// (the tile's own click handler) and Escape.
import { useEffect } from 'react';

export type MenuItem = { label: string; run?: () => void; disabled?: boolean; danger?: boolean; swatch?: string } | 'sep';
export interface MenuState { x: number; y: number; items: MenuItem[] }

export function placeMenu(x: number, y: number, items: MenuItem[]): MenuState {
  return {
    x: Math.min(x, window.innerWidth - 190),
    y: Math.min(y, window.innerHeight - 8 - 28 * items.length),
    items,
  };
}

export function MenuView({ menu, onClose }: { menu: MenuState; onClose(): void }) {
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
  return (
    <div className="files-menu" role="menu" style={{ left: menu.x, top: menu.y }} onClick={(ev) => ev.stopPropagation()}>
      {menu.items.map((m, i) => m === 'sep' ? <hr key={i} /> : (
        <button key={i} role="menuitem" disabled={m.disabled} className={m.danger ? 'danger' : ''}
          onClick={() => { onClose(); m.run?.(); }}>
          {m.swatch && <span className="files-dot" style={{ background: m.swatch }} />}{m.label}
        </button>
      ))}
    </div>
  );
}

// The files tile's pop-up menus (item, background, tab, history, sibling folders, arrange, columns):
// where one opens and how it draws.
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
  return (
    <div className="files-menu" role="menu" style={{ left: menu.x, top: menu.y }} onClick={(ev) => ev.stopPropagation()}
      onKeyDown={(ev) => ev.key === 'Escape' && onClose()}>
      {menu.items.map((m, i) => m === 'sep' ? <hr key={i} /> : (
        <button key={i} role="menuitem" disabled={m.disabled} className={m.danger ? 'danger' : ''}
          onClick={() => { onClose(); m.run?.(); }}>
          {m.swatch && <span className="files-dot" style={{ background: m.swatch }} />}{m.label}
        </button>
      ))}
    </div>
  );
}

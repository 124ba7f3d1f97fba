import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { hasItems, type MenuEntry } from './menu';

// The hamburger menu at the end of the drawer's side strip. Its panel is drawn in the document's
// body: the drawer is moved with a transform, which would make it the frame of the panel's fixed
// position and put the panel far from its button.
export function CanvasMenu({ entries, onOpenChange }: { entries: MenuEntry[]; onOpenChange?: (open: boolean) => void }) {
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState<{ top?: number; bottom?: number; right: number; maxHeight: number } | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const panel = useRef<HTMLDivElement | null>(null);
  // The first item takes the keyboard once the panel is placed and shown: a hidden panel's items
  // cannot take it.
  const focusFirst = useRef(false);

  useEffect(() => onOpenChange?.(open), [open]);

  const place = () => {
    const b = button.current?.getBoundingClientRect();
    if (!b) return;
    const h = panel.current?.scrollHeight ?? 300;
    const below = window.innerHeight - b.bottom - 6 - 8;
    const above = b.top - 6 - 8;
    const right = Math.max(8, window.innerWidth - b.right);
    // Below when it fits there; otherwise on the side with more room, scrolling if it must.
    const next = h > below && above > below
      ? { bottom: window.innerHeight - b.top + 6, right, maxHeight: Math.max(120, above) }
      : { top: b.bottom + 6, right, maxHeight: Math.max(120, below) };
    setPos((p) => (p && p.top === next.top && p.bottom === next.bottom && p.right === next.right && p.maxHeight === next.maxHeight ? p : next));
  };

  useLayoutEffect(() => {
    if (!open) {
      setPos(null);
      return;
    }
    focusFirst.current = true;
    place();
    const onMove = () => place();
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!panel.current?.contains(t) && !button.current?.contains(t)) setOpen(false);
    };
    window.addEventListener('resize', onMove);
    window.addEventListener('scroll', onMove, true);
    document.addEventListener('mousedown', onDown);
    // The drawer around the button changes height while the menu is open (a note comes or goes,
    // the voice HUD's clearance changes) and moves the button with it: the panel follows. The
    // clearance is the drawer's padding, which only its border box shows.
    const sizes = new ResizeObserver(onMove);
    const around = button.current?.closest('.chat-drawer, .drawer-panel') ?? button.current?.parentElement;
    if (around) sizes.observe(around, { box: 'border-box' });
    if (panel.current) sizes.observe(panel.current, { box: 'border-box' });
    return () => {
      sizes.disconnect();
      window.removeEventListener('resize', onMove);
      window.removeEventListener('scroll', onMove, true);
      document.removeEventListener('mousedown', onDown);
    };
  }, [open]);

  useLayoutEffect(() => {
    if (!open || !pos || !focusFirst.current) return;
    focusFirst.current = false;
    panel.current?.querySelector<HTMLElement>('[role^="menuitem"]')?.focus();
  }, [open, pos]);

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'Tab') setOpen(false);
    else if (e.key === 'Escape') {
      setOpen(false);
      button.current?.focus();
    } else if (!moveMenuFocus(panel.current, e.key)) return;
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div className="canvas-menu">
      <button ref={button} className="ghost menu-btn" aria-label="Canvas menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        ☰
      </button>
      {open
        ? createPortal(
            <div ref={panel} className="menu-panel" role="menu" style={pos ?? { visibility: 'hidden' }} onKeyDown={onKey}>
              <MenuItems entries={entries} onPick={() => setOpen(false)} />
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}

// The entries of a menu panel: separators, headings, plain and radio items; a pick closes the
// menu (onPick) before the entry runs.
// Moves the focus among a menu panel's items for the arrow keys, Home and End; false for any
// other key.
export function moveMenuFocus(panel: HTMLElement | null, key: string): boolean {
  const items = Array.from(panel?.querySelectorAll<HTMLElement>('[role^="menuitem"]') ?? []);
  const at = items.indexOf(document.activeElement as HTMLElement);
  const go = (i: number) => items[(i + items.length) % items.length]?.focus();
  if (key === 'ArrowDown') go(at + 1);
  else if (key === 'ArrowUp') go(at - 1);
  else if (key === 'Home') go(0);
  else if (key === 'End') go(items.length - 1);
  else return false;
  return true;
}

export function MenuItems({ entries, onPick }: { entries: MenuEntry[]; onPick: () => void }) {
  return (
    <>
      {!hasItems(entries) ? <div className="muted small">Nothing to do here yet</div> : null}
      {entries.map((e) => {
        if (e.kind === 'sep') return <hr key={e.key} className="menu-sep" />;
        if (e.kind === 'heading') return <div key={e.key} className="menu-heading">{e.label}</div>;
        const radio = e.checked !== undefined;
        return (
          <button
            key={e.key}
            className="menu-item"
            role={radio ? 'menuitemradio' : 'menuitem'}
            aria-checked={radio ? e.checked : undefined}
            title={e.hint}
            onClick={() => {
              onPick();
              e.run();
            }}
          >
            {radio ? <span className="menu-check">{e.checked ? '✓' : ''}</span> : null}
            <span className="menu-label">{e.label}</span>
            {e.hint ? <span className="menu-hint muted small">{e.hint}</span> : null}
          </button>
        );
      })}
    </>
  );
}

// Every modal dialog of the pages. It is drawn in a layer of its own at the end of the document
// body, whatever opened it: inside a tile it would share the tile's stacking, under the chat
// drawer, the dock or a tile in full screen. A click on the backdrop and Escape close it (only the
// topmost one).
//
// The topmost dialog owns the keyboard: it takes the focus when it opens, Tab and Shift+Tab go
// round inside it, and everything else in the body is inert, so no key reaches a tile behind it
// (a terminal's textarea above all, which would send what the person typed to an agent). When it
// closes the focus goes back to where it was.
import { useEffect, useLayoutEffect, useRef, type FormEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import './modal.css';

export interface ModalProps {
  label: string;
  // The dialog's own classes, after "modal dialog".
  className?: string;
  // Without it, neither the backdrop nor Escape closes the dialog.
  onClose?: () => void;
  // The dialog is a form, submitted with this.
  onSubmit?: () => void;
  // Where the keyboard goes when the dialog closes, instead of where it was when it opened: a tile
  // whose dialog was opened from a control that may be gone or disabled by then.
  returnFocus?: () => HTMLElement | null;
  children: ReactNode;
}

interface Open {
  layer: HTMLElement | null;
}

const open: Open[] = [];
// The Escape keys a dialog closed on. The dialog may be gone before a listener after it hears the
// same key (the page can redraw between two listeners of one key press), so the key itself tells.
const used = new WeakSet<Event>();
// The body's children this module made inert, so that it frees only those.
const madeInert = new Set<Element>();

// While a dialog is open, Escape is its own: the page's other Escape keys (leaving full screen,
// a focus or Background only, closing the drawer, a popover, a maximized video) leave it alone,
// and so they do the Escape that closed a dialog.
export function modalOpen(e?: Event): boolean {
  return open.length > 0 || (!!e && used.has(e));
}

const FOCUSABLE =
  'a[href], area[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), iframe, [contenteditable=""], [contenteditable="true"], [tabindex]';

// What Tab can reach inside the dialog, in order.
export function tabStops(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => {
    if (el.tabIndex < 0 || el.closest('[inert]')) return false;
    if (el.hidden || el.getAttribute('aria-hidden') === 'true') return false;
    // Drawn elements only: a closed section or a display:none field is no stop.
    const drawn = (el as HTMLElement & { checkVisibility?: () => boolean }).checkVisibility;
    return typeof drawn === 'function' ? drawn.call(el) : true;
  });
}

// Everything in the body but the topmost dialog's layer is inert; with no dialog, nothing is.
function applyInert() {
  const top = open[open.length - 1]?.layer ?? null;
  for (const el of Array.from(document.body.children)) {
    if (top && el !== top) {
      if (!el.hasAttribute('inert')) {
        el.setAttribute('inert', '');
        madeInert.add(el);
      }
    } else if (madeInert.has(el)) {
      el.removeAttribute('inert');
      madeInert.delete(el);
    }
  }
  for (const el of Array.from(madeInert)) {
    if (!el.isConnected || !top) {
      el.removeAttribute('inert');
      madeInert.delete(el);
    }
  }
}

// A field to type into when the dialog asks for one first; otherwise the dialog itself. Never a
// button: a dialog opened by a key press (Enter in a name field) would otherwise have the rest of
// that very key (its keypress) click the button that just took the focus.
function focusInside(box: HTMLElement) {
  const autofocus = box.querySelector<HTMLElement>('[autofocus], [data-autofocus]');
  const first = tabStops(box)[0];
  const field = first && first.matches('input:not([type="button"]):not([type="submit"]):not([type="checkbox"]):not([type="radio"]), textarea, select') ? first : null;
  (autofocus ?? field ?? box).focus({ preventScroll: true });
}

export function Modal({ label, className, onClose, onSubmit, returnFocus, children }: ModalProps) {
  const me = useRef<Open>({ layer: null });
  const layer = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLElement | null>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const back = useRef(returnFocus);
  back.current = returnFocus;

  // Before the browser paints: the tiles behind turn inert in the same frame the dialog appears,
  // so no key pressed in between reaches them.
  useLayoutEffect(() => {
    const id = me.current;
    id.layer = layer.current;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    open.push(id);
    applyInert();
    if (box.current && !box.current.contains(document.activeElement)) focusInside(box.current);
    // Elements the page adds to the body later (another portal, a menu) are behind the dialog too.
    const watch = new MutationObserver(() => applyInert());
    watch.observe(document.body, { childList: true });
    return () => {
      watch.disconnect();
      const wasTop = open[open.length - 1] === id;
      open.splice(open.indexOf(id), 1);
      applyInert();
      if (!wasTop) return;
      const below = open[open.length - 1];
      const to = back.current?.() ?? before;
      if (to && to.isConnected && !to.closest('[inert]')) to.focus({ preventScroll: true });
      else if (below?.layer) {
        const b = below.layer.querySelector<HTMLElement>('[role="dialog"]');
        if (b) focusInside(b);
      }
    };
  }, []);

  useEffect(() => {
    const id = me.current;
    const key = (e: KeyboardEvent) => {
      if (open[open.length - 1] !== id) return;
      if (e.key === 'Escape') {
        // Whatever inside had the focus: a field that keeps an Escape for itself stops it before
        // it gets here.
        if (used.has(e) || !close.current) return;
        e.preventDefault();
        used.add(e);
        close.current();
        return;
      }
      if (e.key !== 'Tab' || !box.current) return;
      const stops = tabStops(box.current);
      e.preventDefault();
      if (!stops.length) {
        box.current.focus({ preventScroll: true });
        return;
      }
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at < 0 || at === stops.length - 1 ? 0 : at + 1;
      stops[next].focus({ preventScroll: true });
    };
    // A key pressed while the focus sits on the page itself (nothing focused) still belongs here.
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  }, []);

  const classes = 'modal dialog' + (className ? ' ' + className : '');
  const setBox = (el: HTMLElement | null) => {
    box.current = el;
  };
  const body = onSubmit ? (
    <form
      ref={setBox}
      className={classes}
      role="dialog"
      aria-modal="true"
      aria-label={label}
      tabIndex={-1}
      onSubmit={(e: FormEvent) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
    </form>
  ) : (
    <div ref={setBox} className={classes} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1}>
      {children}
    </div>
  );
  return createPortal(
    <div ref={layer} className="modal-backdrop dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close.current?.()}>
      {body}
    </div>,
    document.body,
  );
}

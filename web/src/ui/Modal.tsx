// Every modal dialog of the pages. It is drawn in a layer of its own at the end of the document
// body, whatever opened it: inside a tile it would share the tile's stacking, under the chat
// drawer, the dock or a tile in full screen. A click on the backdrop and Escape close it (only the
// topmost one, and not when a field inside used Escape for itself).
import { useEffect, useRef, type FormEvent, type ReactNode } from 'react';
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
  children: ReactNode;
}

const open: object[] = [];
// The Escape keys a dialog closed on. The dialog may be gone before a listener after it hears the
// same key (the page can redraw between two listeners of one key press), so the key itself tells.
const used = new WeakSet<Event>();

// While a dialog is open, Escape is its own: the page's other Escape keys (leaving full screen,
// a focus or Background only, closing the drawer, a popover, a maximized video) leave it alone,
// and so they do the Escape that closed a dialog.
export function modalOpen(e?: Event): boolean {
  return open.length > 0 || (!!e && used.has(e));
}

export function Modal({ label, className, onClose, onSubmit, children }: ModalProps) {
  const me = useRef({});
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const id = me.current;
    open.push(id);
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || open[open.length - 1] !== id || !close.current) return;
      e.preventDefault();
      used.add(e);
      close.current();
    };
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('keydown', key);
      open.splice(open.indexOf(id), 1);
    };
  }, []);

  const classes = 'modal dialog' + (className ? ' ' + className : '');
  const body = onSubmit ? (
    <form
      className={classes}
      role="dialog"
      aria-modal="true"
      aria-label={label}
      onSubmit={(e: FormEvent) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
    </form>
  ) : (
    <div className={classes} role="dialog" aria-modal="true" aria-label={label}>
      {children}
    </div>
  );
  return createPortal(
    <div className="modal-backdrop dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close.current?.()}>
      {body}
    </div>,
    document.body,
  );
}

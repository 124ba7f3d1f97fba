// The dialogs of the files tile, each drawn by the pages' one Modal (over the whole window, not
// inside the tile, where the chat drawer or a full-screen tile would cover it), and the short list
// of names some of them show under their question.
import { createContext, useContext, useEffect, useRef, type ReactNode, type RefObject } from 'react';
import { Modal } from '../../ui/Modal';
import { namesShown } from './rules';

// The file manager a dialog belongs to: the dialog is drawn outside it, so it cannot find it by
// looking up the page.
export const ManagerHome = createContext<RefObject<HTMLElement> | null>(null);

// A dialog takes the keyboard when it opens (unless a field of its own already did), so that Escape
// and Tab reach it whatever opened it (a menu, a key, a button), and when it closes hands it to its
// file manager, so the tile's keys work at once: not to the control that opened it, which may be
// gone or disabled by then (the Paste button after a cut is pasted), leaving the keys nowhere.
// Only a field the dialog's own action opened (a rename) keeps the keyboard.
export function Dialog({ label, className, children, onClose }: {
  label: string;
  className?: string;
  children: ReactNode;
  onClose(): void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const home = useContext(ManagerHome);
  const homeEl = useRef<HTMLElement | null>(null);
  homeEl.current = home?.current ?? null;
  useEffect(() => {
    const el = box.current;
    if (el && !el.contains(document.activeElement)) el.focus({ preventScroll: true });
  }, []);
  return (
    <Modal label={label} className={'files-dialog' + (className ? ' ' + className : '')} onClose={onClose} returnFocus={() => homeEl.current}>
      <div className="files-dialog-body" ref={box} tabIndex={-1}>
        {children}
      </div>
    </Modal>
  );
}

// The first names, and "…and {n} more" beyond them.
export function NameList({ names }: { names: string[] }) {
  const { shown, more } = namesShown(names);
  return (
    <ul className="files-names">
      {shown.map((n) => <li key={n}>{n}</li>)}
      {more && <li>{more}</li>}
    </ul>
  );
}

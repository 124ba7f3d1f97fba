// The dialog frame every dialog of the files tile shares, and the short list of names some of them
// show under their question.
import { useEffect, useRef } from 'react';
import { namesShown } from './rules';

// Escape closes it. It takes the keyboard when it opens (unless a field of its own already did), so
// that Escape reaches it whatever opened it (a menu, a key, a button), and hands it back to what had
// it, or else to the file manager around it, when it closes.
export function Dialog({ children, onClose }: { children: React.ReactNode; onClose(): void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const before = document.activeElement as HTMLElement | null;
    const home = el.closest<HTMLElement>('.files-manager');
    if (!el.contains(document.activeElement)) el.focus();
    return () => {
      const now = document.activeElement;
      if (now && now !== document.body && now.isConnected) return;
      (before?.isConnected && before !== document.body ? before : home)?.focus();
    };
  }, []);
  return (
    <div className="files-dialog-back" onClick={onClose}>
      <div className="files-dialog" role="dialog" ref={box} tabIndex={-1} onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          // The dialog's keys are its own, not the file manager's around it.
          e.stopPropagation();
          if (e.key === 'Escape') onClose();
        }}>
        {children}
      </div>
    </div>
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

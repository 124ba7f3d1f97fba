// The dialog frame every dialog of the files tile shares, and the short list of names some of them
// show under their question.
import { namesShown } from './rules';

export function Dialog({ children, onClose }: { children: React.ReactNode; onClose(): void }) {
  return (
    <div className="files-dialog-back" onClick={onClose}>
      <div className="files-dialog" role="dialog" onClick={(e) => e.stopPropagation()}>{children}</div>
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

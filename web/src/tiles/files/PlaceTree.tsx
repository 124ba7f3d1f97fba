// A sidebar place as a tree: its caret lists the place's folders the first time, a branch opens
// by itself when the folder on show lies inside it, and the folder on show is marked.
import { memo, useEffect, useState } from 'react';
import { cannotRead, listFolder, listOpts, readFailed, type Read } from './listing';
import { failureText } from './errors';
import type { FileProvider } from './provider';
import type { Entry } from './rules';

export const TREE_LIMIT = 1000;

const within = (dir: string | null, path: string) => !!dir && (dir === path || dir.startsWith(path.endsWith('/') ? path : path + '/'));

export const PlaceTree = memo(function PlaceTree({ provider, label, path, current, showHidden, onOpen, depth = 0, extra }: {
  provider: FileProvider;
  label: string;
  path: string;
  current: string | null;
  showHidden: boolean;
  onOpen(path: string): void;
  depth?: number;
  // Shown after the place's name (a drive's eject button).
  extra?: React.ReactNode;
}) {
  const [kids, setKids] = useState<Read<Entry> | null>(null);
  const [open, setOpen] = useState(false);

  // A branch read once stays as it was read; one that could not be read is read again when asked.
  const load = () => {
    if (kids !== null && !readFailed(kids)) return;
    setKids('loading');
    listFolder(provider, path, listOpts(showHidden, TREE_LIMIT)).then(
      (l) => setKids(l.folders),
      (e: unknown) => setKids({ failed: failureText(e) }),
    );
  };

  // A branch holding the folder on show opens by itself (the place itself stays as it is).
  useEffect(() => {
    if (current && current !== path && within(current, path)) {
      setOpen(true);
      load();
    }
    // Follows the folder on show.
  }, [current]);

  // A branch read and holding no folder has nothing to open; one that could not be read says so.
  const empty = Array.isArray(kids) && kids.length === 0;
  const failed = readFailed(kids ?? undefined) ? (kids as { failed: string }).failed : null;
  return (
    <div className="files-tree">
      <div className={'files-place' + (current === path ? ' current' : '')} style={{ paddingLeft: depth * 12 }}>
        <button className={'files-tree-caret' + (empty ? ' empty' : '')} aria-label={failed !== null ? 'Try again' : open ? 'Collapse' : 'Expand'} disabled={empty}
          title={failed !== null ? cannotRead(failed) : undefined}
          onClick={() => {
            load();
            setOpen((o) => failed !== null || !o);
          }}>
          {kids === 'loading' ? '…' : failed !== null ? '!' : open ? '▾' : '▸'}
        </button>
        <button className="link" onClick={() => onOpen(path)}>{label}</button>
        {extra}
      </div>
      {open && failed !== null && <div className="files-tree-failed small" style={{ paddingLeft: (depth + 1) * 12 }}>{cannotRead(failed)}</div>}
      {open && Array.isArray(kids) &&
        kids.map((k) => (
          // A branch off the way to the folder on show is told of no folder at all, so that moving
          // between folders redraws only the branches along the way, not every listed folder.
          <PlaceTree key={k.path} provider={provider} label={k.name} path={k.path} current={within(current, k.path) ? current : null}
            showHidden={showHidden} onOpen={onOpen} depth={depth + 1} />
        ))}
    </div>
  );
});

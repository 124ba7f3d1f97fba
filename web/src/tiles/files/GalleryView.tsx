// The gallery view: the focused item's large preview, a filmstrip of every row and its details.
import { useEffect, useRef, useState } from 'react';
import type { FileProvider } from './provider';
import { Preview, Thumb } from './Preview';
import { formatDate, formatSize, kindDescription, shownName, type Entry } from './rules';

export function GalleryView({ provider, rows, focus, showExt, selected, onFocus, onOpenRow }: {
  provider: FileProvider;
  rows: Entry[];
  focus: number;
  showExt: boolean;
  selected: string[];
  onFocus(i: number): void;
  onOpenRow(e: Entry): void;
}) {
  const strip = useRef<HTMLDivElement>(null);
  const e = rows[focus] ?? null;
  const chosen = new Set(selected);
  // The focused item's size, kept with its path so a late one never shows against another.
  const [dims, setDims] = useState<{ path: string; text: string } | null>(null);
  useEffect(() => {
    const cell = strip.current?.children[focus] as HTMLElement | undefined;
    cell?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [focus]);
  if (!rows.length) return <div className="files-gallery empty muted">Nothing in this folder.</div>;
  return (
    <div className="files-gallery">
      <div className="files-gallery-stage">
        {e ? <Preview provider={provider} entry={e} onDimensions={(text) => setDims(text ? { path: e.path, text } : null)} /> : <div className="muted">Select an item to preview it</div>}
      </div>
      <div className="files-gallery-meta" aria-label="Details">
        {e ? (
          <dl>
            <dt>Name</dt>
            <dd>{e.name}</dd>
            <dt>Kind</dt>
            <dd>{kindDescription(e)}</dd>
            <dt>Dimensions</dt>
            <dd className="files-gallery-dimensions">{dims && dims.path === e.path ? dims.text : '—'}</dd>
            {!e.dir && (
              <>
                <dt>Size</dt>
                <dd>{formatSize(e.size)}</dd>
              </>
            )}
            <dt>Modified</dt>
            <dd>{formatDate(e.modifiedAt)}</dd>
            <dt>Created</dt>
            <dd>{formatDate(e.createdAt)}</dd>
            <dt>Last opened</dt>
            <dd>{formatDate(e.accessedAt)}</dd>
          </dl>
        ) : (
          <div className="muted">Nothing selected</div>
        )}
      </div>
      <div className="files-filmstrip" ref={strip} role="listbox" aria-label="Filmstrip">
        {rows.map((r, i) => (
          <div
            key={r.path}
            role="option"
            data-path={r.path}
            aria-selected={chosen.has(r.path)}
            className={'files-film' + (i === focus ? ' focused' : '') + (chosen.has(r.path) ? ' selected' : '')}
            title={shownName(r.name, r.dir, showExt)}
            onClick={() => onFocus(i)}
            onDoubleClick={() => onOpenRow(r)}
          >
            <Thumb provider={provider} entry={r} size={40} />
          </div>
        ))}
      </div>
    </div>
  );
}

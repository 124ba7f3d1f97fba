// The gallery view: the focused item's large preview, a filmstrip of every row and its details.
import { useState } from 'react';
import { Preview } from './Preview';
import { Filmstrip, type FilmstripProps } from './Filmstrip';
import { RenameField } from './rows';
import { cannotRead } from './listing';
import { formatDate, formatSize, shownName, type Entry } from './rules';
import { kindDescription } from './kinds';
import { readable } from './paths';

// An item with no preview shows its thumbnail or glyph this large on the gallery's stage.
const GALLERY_GLYPH = 220;

// The gallery takes what its filmstrip takes, and the field of a rename (drawn as the item's name in
// its details).
export function GalleryView({ provider, rows, shown, focus, showExt, selected, onFocus, onOpenRow, onRetry, renaming, onRenamed }: FilmstripProps & {
  // Whether the rows are the folder on show's, read; or why it could not be read.
  shown: true | 'loading' | { failed: string };
  onRetry(): void;
  renaming: string | null;
  onRenamed(e: Entry, typed: string | null): void;
}) {
  const e = rows[focus] ?? null;
  // The focused item's size, kept with its path so a late one never shows against another.
  const [dims, setDims] = useState<{ path: string; text: string } | null>(null);
  if (!rows.length) {
    if (shown === 'loading') return <div className="files-gallery empty muted">Loading…</div>;
    if (shown !== true) {
      return (
        <div className="files-gallery empty">
          {cannotRead(shown.failed)} <button className="link" onClick={onRetry}>Try again</button>
        </div>
      );
    }
    return <div className="files-gallery empty muted">Nothing in this folder.</div>;
  }
  return (
    <div className="files-gallery">
      <div className="files-gallery-stage">
        {e ? <Preview provider={provider} entry={e} glyph={GALLERY_GLYPH} onDimensions={(text) => setDims(text ? { path: e.path, text } : null)} /> : <div className="muted">Select an item to preview it</div>}
      </div>
      <div className="files-gallery-meta" aria-label="Details">
        {e ? (
          <dl>
            <dt>Name</dt>
            <dd>{renaming === e.path ? <RenameField key={e.path} initial={shownName(e.name, e.dir, showExt)} onDone={(v) => onRenamed(e, v)} /> : readable(e.name)}</dd>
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
      <Filmstrip provider={provider} rows={rows} focus={focus} showExt={showExt} selected={selected} onFocus={onFocus} onOpenRow={onOpenRow} />
    </div>
  );
}

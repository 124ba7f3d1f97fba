// Quick look: one file's preview in a dialog, stepping through a set of files with the arrows.
import { useEffect, useRef, useState } from 'react';
import { Modal } from '../../ui/Modal';
import type { FileProvider } from './provider';
import { quickLookBox } from './media';
import { Preview } from './Preview';
import { formatSize, type Entry } from './rules';
import { previewKind } from './kinds';
import { readable } from './paths';

export function QuickLook({ provider, set, start, onFocus, onClose }: {
  provider: FileProvider;
  // The files to step through, and the one shown first.
  set: Entry[];
  start: number;
  onFocus(e: Entry): void;
  onClose(): void;
}) {
  const [i, setI] = useState(start);
  const [full, setFull] = useState(false);
  const entry = set[i] ?? set[0];
  // The size of the file on show, kept with its path so a late one never shows against another.
  const [dims, setDims] = useState<{ path: string; text: string } | null>(null);

  // Keys count from the frame after the dialog opened, so the Space that opened it does not close
  // it again; from then on every key counts, also the one right after leaving full screen.
  const listening = useRef(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => (listening.current = true));
    return () => cancelAnimationFrame(frame);
  }, []);
  useEffect(() => {
    const key = (ev: KeyboardEvent) => {
      if (!listening.current) return;
      if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        if (document.fullscreenElement) void document.exitFullscreen?.();
        else if (full) setFull(false);
        else onClose();
      } else if (ev.key === ' ') {
        ev.preventDefault();
        ev.stopPropagation();
        onClose();
      } else if (set.length > 1 && (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight')) {
        ev.preventDefault();
        ev.stopPropagation();
        setI((n) => (n + (ev.key === 'ArrowRight' ? 1 : -1) + set.length) % set.length);
      }
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [set.length, full, onClose]);

  useEffect(() => {
    if (entry) onFocus(entry);
    // Follow the file on show only.
  }, [entry]);

  if (!entry) return null;
  // In full screen the dialog fills the window (the style sheet sizes it).
  const style = full ? undefined : quickLookBox(previewKind(entry));
  const shownDims = dims && dims.path === entry.path ? dims.text : null;
  const step = (d: number) => setI((n) => (n + d + set.length) % set.length);
  return (
    <Modal label="Quick look" className={'files-dialog files-quicklook' + (full ? ' full' : '')} onClose={onClose}>
      <div className="files-quicklook-frame" style={style}
        onDoubleClick={(ev) => {
          if (!(ev.target as HTMLElement).closest('img, video')) return;
          // The dialog's full screen, not the player's own.
          ev.preventDefault();
          setFull((f) => !f);
        }}>
        <div className="files-quicklook-bar">
          {set.length > 1 && <button title="Previous (←)" onClick={() => step(-1)}>‹</button>}
          <strong className="files-quicklook-name">{readable(entry.name)}</strong>
          {set.length > 1 && <button title="Next (→)" onClick={() => step(1)}>›</button>}
          <span className="files-spacer" />
          <button title={full ? 'Exit full screen' : 'Full screen'} onClick={() => setFull((f) => !f)}>{full ? '⤡' : '⤢'}</button>
        </div>
        <div className="files-quicklook-body">
          <Preview provider={provider} entry={entry} ownFullScreen
            onDimensions={(text) => setDims(text ? { path: entry.path, text } : null)} />
        </div>
        <div className="files-quicklook-foot">
          <span className="muted small files-quicklook-size">
            {formatSize(entry.size)}{shownDims ? ` · ${shownDims}` : ''}
          </span>
          <button onClick={onClose}>Close (Space/Esc)</button>
        </div>
      </div>
    </Modal>
  );
}

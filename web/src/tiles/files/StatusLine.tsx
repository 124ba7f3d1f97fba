// What the tile tells the person about itself: the upload and status lines under the toolbar, a
// drop's progress, the error banner and the status bar.
import { formatSize, items } from './rules';
import { progressLine, progressShare, progressTitle, type DropProgress } from './uploads';
import type { BannerKind } from './errors';
import { readable } from './paths';

// "{n} item(s)", what is selected and its size, the free space, and whether the listing was cut.
export function statusBarText(s: { rows: number; selected: number; selectedBytes: number; free: number | null; readOnly: boolean; truncated: boolean }): string {
  return (
    items(s.rows) +
    (s.selected ? ` · ${s.selected} selected` : '') +
    (s.selectedBytes > 0 ? ` (${formatSize(s.selectedBytes)})` : '') +
    (s.free != null && !s.readOnly ? ` · ${formatSize(s.free)} free` : '') +
    (s.truncated ? ' · more than shown' : '')
  );
}

export function MessageLines({ upload, status }: { upload: string; status: string }) {
  return (
    <>
      {upload && <div className="files-upload-line" role="status">{upload}</div>}
      {status && <div className="files-status-line">{status}</div>}
    </>
  );
}

export function DropProgressBlock({ progress, onCancel }: { progress: DropProgress; onCancel(): void }) {
  return (
    <div className="files-progress">
      <div>{progressTitle(progress)}</div>
      <div className="bar"><div style={{ width: `${Math.round(progressShare(progress) * 100)}%` }} /></div>
      <div className="small">{progressLine(progress, Date.now())}</div>
      <button onClick={onCancel}>Cancel</button>
    </div>
  );
}

export function ErrorBanner({ error, knownFolder, retry }: {
  error: { kind: BannerKind; text: string; detail?: string; retry?: string };
  // Reads again a folder whose listing failed.
  retry(path: string): void;
  // Opens a known folder, for an error about a folder that cannot be found.
  knownFolder: (() => void) | null;
}) {
  return (
    <div className={'files-error ' + error.kind} role="alert">
      {error.kind === 'denied' ? '🔒 ' : error.kind === 'other' ? '⚠ ' : ''}{readable(error.text)}
      {error.detail && <div className="files-error-detail">{readable(error.detail)}</div>}
      {error.retry && error.kind !== 'missing' && <button className="link" onClick={() => retry(error.retry!)}>Try again</button>}
      {error.kind === 'missing' && knownFolder && <button className="link" onClick={knownFolder}>Go to a known folder</button>}
    </div>
  );
}

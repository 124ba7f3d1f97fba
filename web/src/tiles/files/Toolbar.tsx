// The toolbar: new folder, paste and upload, the sort keys, arranging, the icon size, the four
// views and the preview pane's switch.
import type { MouseEvent as RMouseEvent } from 'react';
import type { MenuItem } from './Menu';
import { ARRANGE_LABELS, type Arrange } from './navigation';
import type { View } from './rows';
import type { SortKey } from './rules';

const SORT_LABEL: Record<SortKey, string> = { name: 'Name', modified: 'Date Modified', size: 'Size', type: 'Type', created: 'Date Created', opened: 'Date Last Opened' };
const RO_TITLE = 'This filesystem is read-only from here';

export function Toolbar(p: {
  readOnly: boolean;
  // A folder is on show, for the actions that make something in it.
  hasFolder: boolean;
  // Names waiting on the in-page clipboard.
  clipNames: string[];
  uploading: boolean;
  sortKey: SortKey;
  sortDesc: boolean;
  arrange: Arrange;
  view: View;
  gridSize: number;
  previewOn: boolean;
  onNewFolder(): void;
  onPaste(): void;
  onUpload(): void;
  onSort(k: SortKey): void;
  onArrange(a: Arrange): void;
  onGridSize(n: number): void;
  onView(v: View): void;
  onPreview(): void;
  openMenu(ev: RMouseEvent, items: MenuItem[]): void;
}) {
  const ro = p.readOnly;
  return (
    <div className="files-toolbar">
      <button title={ro ? RO_TITLE : 'New Folder'} disabled={ro || !p.hasFolder} onClick={p.onNewFolder}>New Folder</button>
      <button title={ro ? RO_TITLE : p.clipNames.length ? 'Paste ' + p.clipNames.join(', ') : 'Nothing to paste'}
        disabled={ro || !p.clipNames.length || !p.hasFolder} onClick={p.onPaste}>Paste</button>
      <button title={ro ? RO_TITLE : 'Add a file to this folder'} disabled={ro || p.uploading || !p.hasFolder} onClick={p.onUpload}>
        {p.uploading ? 'adding…' : 'Upload'}
      </button>
      <span className="files-spacer" />
      {(['name', 'modified', 'size', 'type'] as SortKey[]).map((k) => (
        <button key={k} className={p.sortKey === k ? 'on' : ''} onClick={() => p.onSort(k)}>
          {SORT_LABEL[k]}{p.sortKey === k ? (p.sortDesc ? ' ↓' : ' ↑') : ''}
        </button>
      ))}
      <button title={`Arrange by — currently ${ARRANGE_LABELS[p.arrange]}`} onClick={(ev) => p.openMenu(ev, (Object.keys(ARRANGE_LABELS) as Arrange[]).map((a) => ({
        label: (a === p.arrange ? '✓ ' : '') + ARRANGE_LABELS[a], run: () => p.onArrange(a),
      })))}>⊞</button>
      {p.view === 'grid' && (
        <input type="range" aria-label="Icon size" title="Icon size" min={48} max={160} step={4} value={p.gridSize}
          onChange={(ev) => p.onGridSize(Number(ev.target.value))} />
      )}
      <button className={p.view === 'list' ? 'on' : ''} title="List view" onClick={() => p.onView('list')}>☰</button>
      <button className={p.view === 'grid' ? 'on' : ''} title="Icon grid view" onClick={() => p.onView('grid')}>▦</button>
      <button className={p.view === 'columns' ? 'on' : ''} title="Column view — browse a folder's whole ancestry at once, Finder-style" onClick={() => p.onView('columns')}>▥</button>
      <button className={p.view === 'gallery' ? 'on' : ''} title="Gallery view — one large preview at a time with a filmstrip and metadata, Finder-style" onClick={() => p.onView('gallery')}>▣</button>
      {p.view !== 'gallery' && (
        <button className={p.previewOn ? 'on' : ''} title="Toggle the live preview pane (Alt+P)" onClick={p.onPreview}>◉</button>
      )}
    </div>
  );
}

// The list view's header: Name and the chosen columns, each sorting by itself when clicked,
// reordered by dragging one header onto another and resized from its left edge.
import { useState, type MouseEvent as RMouseEvent } from 'react';
import { formatDate, formatSize, type Entry, type SortKey } from './rules';
import { kindDescription } from './kinds';

export type Column = 'modified' | 'size' | 'type' | 'created' | 'opened';

export const COLUMN_LABEL: Record<Column, string> = {
  modified: 'Date Modified',
  size: 'Size',
  type: 'Type',
  created: 'Date Created',
  opened: 'Date Last Opened',
};

export interface Columns {
  order: Column[];
  shown: Set<Column>;
  width: Record<Column, number>;
}

export const defaultColumns = (): Columns => ({
  order: ['modified', 'size', 'type', 'created', 'opened'],
  shown: new Set<Column>(['modified', 'size', 'type']),
  width: { modified: 88, size: 88, type: 88, created: 140, opened: 140 },
});

export const COLUMN_MIN = 48;
export const COLUMN_MAX = 220;

// Width after dragging the resizer at the column's left edge by dx pixels.
export const resized = (start: number, dx: number) => Math.max(COLUMN_MIN, Math.min(COLUMN_MAX, start - dx));

// `from` placed before `to`.
export function reorder(order: Column[], from: Column, to: Column): Column[] {
  if (from === to) return order;
  const rest = order.filter((c) => c !== from);
  rest.splice(rest.indexOf(to), 0, from);
  return rest;
}

export function cellText(c: Column, e: Entry): string {
  switch (c) {
    case 'modified':
      return formatDate(e.modifiedAt);
    case 'created':
      return formatDate(e.createdAt);
    case 'opened':
      return formatDate(e.accessedAt);
    case 'size':
      return e.dir ? '' : formatSize(e.size);
    case 'type':
      return kindDescription(e);
  }
}

const COLUMN_DRAG = 'application/x-quorvane-column';

export function ListHeader({ columns, onColumns, sortKey, sortDesc, onSort, onMenu }: {
  columns: Columns;
  onColumns(c: Columns): void;
  sortKey: SortKey;
  sortDesc: boolean;
  onSort(k: SortKey): void;
  onMenu(ev: RMouseEvent, items: { label: string; run(): void }[]): void;
}) {
  const [dragging, setDragging] = useState<Column | null>(null);
  const mark = (k: SortKey) => (sortKey === k ? (sortDesc ? ' ▾' : ' ▴') : '');
  const shown = columns.order.filter((c) => columns.shown.has(c));

  const resize = (ev: React.PointerEvent, c: Column) => {
    ev.preventDefault();
    ev.stopPropagation();
    const x0 = ev.clientX;
    const w0 = columns.width[c];
    const move = (e: PointerEvent) => onColumns({ ...columns, width: { ...columns.width, [c]: resized(w0, e.clientX - x0) } });
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  return (
    <div className="files-list-head" role="row">
      <button className="files-head-name" title="Sort by Name" onClick={() => onSort('name')}>
        Name{mark('name')}
      </button>
      {shown.map((c) => (
        <div
          key={c}
          className={'files-head-cell' + (dragging === c ? ' dragging' : '')}
          style={{ width: columns.width[c] }}
          draggable
          title={`Drag to reorder — ${COLUMN_LABEL[c]}`}
          onDragStart={(ev) => {
            ev.dataTransfer.setData(COLUMN_DRAG, c);
            setDragging(c);
          }}
          onDragEnd={() => setDragging(null)}
          onDragOver={(ev) => {
            if (ev.dataTransfer.types.includes(COLUMN_DRAG)) ev.preventDefault();
          }}
          onDrop={(ev) => {
            const from = ev.dataTransfer.getData(COLUMN_DRAG) as Column;
            if (!from) return;
            ev.preventDefault();
            onColumns({ ...columns, order: reorder(columns.order, from, c) });
          }}
        >
          <span className="files-resizer" title={`Drag to resize ${COLUMN_LABEL[c]}`} onPointerDown={(ev) => resize(ev, c)} />
          <button title={`Sort by ${COLUMN_LABEL[c]}`} onClick={() => onSort(c)}>
            {COLUMN_LABEL[c]}
            {mark(c)}
          </button>
        </div>
      ))}
      <button
        className="files-head-columns"
        title="Choose columns"
        onClick={(ev) =>
          onMenu(
            ev,
            columns.order.map((c) => ({
              label: (columns.shown.has(c) ? '☑ ' : '☐ ') + COLUMN_LABEL[c],
              run: () => {
                const next = new Set(columns.shown);
                if (next.has(c)) next.delete(c);
                else next.add(c);
                onColumns({ ...columns, shown: next });
              },
            })),
          )
        }
      >
        ⋮ Columns
      </button>
    </div>
  );
}

// The tabs above the navigation bar, each with its own folder and history, and their menu. A tab
// dragged onto another is placed before it; dragged onto the strip's end, it goes last.
import { useState, type DragEvent, type MouseEvent as RMouseEvent } from 'react';
import type { MenuItem } from './Menu';
import type { Tab } from './NavBar';
import { lastComponent } from './paths';

const TAB_DRAG = 'application/x-quorvane-tab';

export function TabStrip({ tabs, current, choose, newTab, closeTab, keepOnly, move, openMenu }: {
  tabs: Tab[];
  current: number;
  choose(id: number): void;
  // A new tab on the folder given, else on the folder on show.
  newTab(from?: string): void;
  closeTab(id: number): void;
  keepOnly(t: Tab): void;
  // Moves a tab before another, or to the end (null).
  move(id: number, before: number | null): void;
  openMenu(ev: RMouseEvent, items: MenuItem[]): void;
}) {
  const [dragging, setDragging] = useState<number | null>(null);
  const accept = (ev: DragEvent) => {
    if (!ev.dataTransfer.types.includes(TAB_DRAG)) return;
    ev.preventDefault();
    ev.dataTransfer.dropEffect = 'move';
  };
  const dropBefore = (ev: DragEvent, before: number | null) => {
    const id = Number(ev.dataTransfer.getData(TAB_DRAG));
    if (!ev.dataTransfer.types.includes(TAB_DRAG) || !Number.isInteger(id)) return;
    ev.preventDefault();
    ev.stopPropagation();
    setDragging(null);
    move(id, before);
  };
  return (
    <div className="files-tabs" role="tablist">
      {tabs.map((t) => (
        <div key={t.id} role="tab" aria-selected={t.id === current}
          className={'files-tab' + (t.id === current ? ' current' : '') + (t.id === dragging ? ' dragging' : '')}
          draggable
          onDragStart={(ev) => {
            ev.dataTransfer.setData(TAB_DRAG, String(t.id));
            ev.dataTransfer.effectAllowed = 'move';
            setDragging(t.id);
          }}
          onDragEnd={() => setDragging(null)}
          onDragOver={accept}
          onDrop={(ev) => dropBefore(ev, t.id)}
          onClick={() => choose(t.id)}
          onAuxClick={(ev) => ev.button === 1 && closeTab(t.id)}
          onContextMenu={(ev) => { ev.preventDefault(); ev.stopPropagation(); openMenu(ev, [
            { label: 'New tab', run: () => newTab() },
            { label: 'Duplicate tab', run: () => newTab(t.history[t.pos]) },
            { label: 'Close tab', disabled: tabs.length < 2, run: () => closeTab(t.id) },
            { label: 'Close other tabs', disabled: tabs.length < 2, run: () => keepOnly(t) },
          ]); }}>
          {lastComponent(t.history[t.pos]) || t.history[t.pos]}
          {tabs.length > 1 && <button className="x" title="Close tab" onClick={(ev) => { ev.stopPropagation(); closeTab(t.id); }}>×</button>}
        </div>
      ))}
      <button title="New tab (Ctrl+T)" onClick={() => newTab()}>+</button>
      <div className="files-tab-end" aria-hidden onDragOver={accept} onDrop={(ev) => dropBefore(ev, null)} />
    </div>
  );
}

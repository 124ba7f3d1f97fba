// The tabs above the navigation bar, each with its own folder and history, and their menu.
import type { MouseEvent as RMouseEvent } from 'react';
import type { MenuItem } from './Menu';
import type { Tab } from './NavBar';
import { lastComponent } from './rules';

export function TabStrip({ tabs, current, choose, newTab, closeTab, keepOnly, openMenu }: {
  tabs: Tab[];
  current: number;
  choose(id: number): void;
  // A new tab on the folder given, else on the folder on show.
  newTab(from?: string): void;
  closeTab(id: number): void;
  keepOnly(t: Tab): void;
  openMenu(ev: RMouseEvent, items: MenuItem[]): void;
}) {
  return (
    <div className="files-tabs" role="tablist">
      {tabs.map((t) => (
        <div key={t.id} role="tab" aria-selected={t.id === current} className={'files-tab' + (t.id === current ? ' current' : '')}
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
    </div>
  );
}

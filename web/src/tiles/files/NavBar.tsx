// The navigation bar: Back, Forward and their history menus, Up, the address as crumbs or as a
// field with suggestions, each crumb's menu of the folders beside it, and the search box.
import { useEffect, useRef, useState, type MouseEvent as RMouseEvent } from 'react';
import { placeMenu, type MenuItem, type MenuState } from './Menu';
import { crumbs, historyMenus, suggestionBase, suggestions, SUGGEST_LIMIT, SUGGEST_MS } from './navigation';
import { listFolder, listOpts } from './listing';
import { lastComponent, readable } from './paths';
import type { FileProvider } from './provider';
import { handBack } from './rows';

// A crumb's menu lists this many of the folders beside it.
const SIBLING_LIMIT = 500;

export interface Tab { id: number; dir: string; history: string[]; pos: number }

export function NavBar({ provider, tab, dir, hasParent, busy, ready, showHidden, editAddress, setEditAddress, query, setQuery, open, step, jump, up, openMenu, setMenu }: {
  provider: FileProvider;
  tab: Tab | null;
  dir: string | null;
  hasParent: boolean;
  busy: boolean;
  ready: boolean;
  showHidden: boolean;
  // The address field's text while it is open, else null.
  editAddress: string | null;
  setEditAddress(v: string | null): void;
  query: string;
  setQuery(q: string): void;
  open(path: string): void;
  step(d: number): void;
  jump(pos: number): void;
  up(): void;
  openMenu(ev: RMouseEvent, items: MenuItem[]): void;
  setMenu: React.Dispatch<React.SetStateAction<MenuState | null>>;
}) {
  const [suggested, setSuggested] = useState<{ name: string; path: string }[]>([]);

  // The folders beside a crumb, for its caret's menu; the current one marked.
  const siblingMenu = async (ev: RMouseEvent, parent: string, current: string) => {
    ev.stopPropagation();
    const x = ev.clientX;
    const y = ev.clientY;
    setMenu(placeMenu(x, y, [{ label: 'loading…', disabled: true }]));
    const folders = await listFolder(provider, parent, listOpts(showHidden, SIBLING_LIMIT)).then((l) => l.folders, () => []);
    // Only while the menu still waits for this answer.
    setMenu((m) => {
      const waiting = m?.items.length === 1 && m.items[0] !== 'sep' && m.items[0].label === 'loading…';
      if (!waiting) return m;
      return placeMenu(x, y, folders.length
        ? folders.map((f) => ({ label: (f.path === current ? '✓ ' : '') + f.name, run: () => open(f.path) }))
        : [{ label: 'no sibling folders', disabled: true }]);
    });
  };

  // Suggestions while an address is typed: folders of the typed parent starting with the rest.
  useEffect(() => {
    setSuggested((s) => (s.length ? [] : s));
    if (editAddress === null) return;
    const base = suggestionBase(editAddress);
    if (!base) return;
    let gone = false;
    const t = setTimeout(() => {
      listFolder(provider, base.dir, listOpts(showHidden, SUGGEST_LIMIT)).then(
        (l) => !gone && setSuggested(suggestions(l.folders, base.prefix)),
        () => undefined,
      );
    }, SUGGEST_MS);
    return () => {
      gone = true;
      clearTimeout(t);
    };
    // Follows the typed text only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editAddress]);

  return (
    <div className="files-nav">
      <button title="Back" disabled={!tab || tab.pos === 0} onClick={() => step(-1)}>←</button>
      <button className="caret" title="Recent locations" disabled={!tab || tab.pos === 0}
        onClick={(ev) => tab && openMenu(ev, historyMenus(tab.history, tab.pos).back.map((h) => ({ label: lastComponent(h.path) || h.path, run: () => jump(h.index) })))}>▾</button>
      <button title="Forward" disabled={!tab || tab.pos >= tab.history.length - 1} onClick={() => step(1)}>→</button>
      <button className="caret" title="Forward locations" disabled={!tab || tab.pos >= tab.history.length - 1}
        onClick={(ev) => tab && openMenu(ev, historyMenus(tab.history, tab.pos).forward.map((h) => ({ label: lastComponent(h.path) || h.path, run: () => jump(h.index) })))}>▾</button>
      <button title="Up" disabled={!hasParent} onClick={up}>↑</button>
      {editAddress !== null ? <AddressField text={editAddress} dir={dir} setText={setEditAddress} open={open} /> : null}
      {editAddress !== null ? (
        suggested.length > 0 && (
          <div className="files-suggest" role="listbox">
            {suggested.map((f) => (
              <button key={f.path} role="option" aria-selected={false} onMouseDown={(ev) => { ev.preventDefault(); setEditAddress(null); open(f.path); }}>{readable(f.name)}</button>
            ))}
          </div>
        )
      ) : (
        <div className="files-crumbs" onDoubleClick={() => setEditAddress(dir ?? '')}>
          {!dir ? <span className="muted">{busy || !ready ? 'opening…' : 'nowhere yet'}</span> : crumbs(dir).map((c, k, all) => (
            <span key={c.path} className="files-crumb">
              <button className="link" onClick={() => open(c.path)}>{readable(c.label)}</button>
              {k > 0 && (
                <button className="caret" title={`Jump to a folder next to "${readable(c.label)}"`}
                  onClick={(ev) => void siblingMenu(ev, all[k - 1].path, c.path)}>›</button>
              )}
            </span>
          ))}
        </div>
      )}
      <button title="Type a path to jump to it (Ctrl+L)" onClick={() => setEditAddress(dir ?? '')}>✎</button>
      <input className="files-search" type="search" value={query} onChange={(ev) => setQuery(ev.target.value)}
        placeholder="Search — try kind:pdf, size:>10mb, date:week…" aria-label="Search"
        title="Type-in filters (finding #6), same idea as Explorer's search-box operators: kind:/type: (e.g. kind:pdf), size: (size:>10mb, size:<1gb), datemodified:/date: (date:today, date:week, date:>2024-01-01). Combine with plain text for a name match too." />
    </div>
  );
}

// The address field: Enter or leaving it opens the trimmed text, Escape closes it; Enter and Escape
// hand the keyboard back to the tile. The window
// losing the keyboard (another window coming forward) is not leaving the field: it stays open with
// what was typed, and when the window comes back the typing goes on where it was, the text not
// selected again as it was when the field opened.
function AddressField({ text, dir, setText, open }: {
  text: string;
  dir: string | null;
  setText(v: string | null): void;
  open(path: string): void;
}) {
  const selected = useRef(false);
  // Done by a key: the blur of handing the keyboard back opens nothing more.
  const done = useRef(false);
  return (
    <input className="files-address" autoFocus value={text} aria-label="Address"
      onFocus={(ev) => {
        if (selected.current) return;
        selected.current = true;
        ev.target.select();
      }}
      onChange={(ev) => setText(ev.target.value)}
      onKeyDown={(ev) => {
        if (ev.key !== 'Enter' && ev.key !== 'Escape') return;
        done.current = true;
        const t = text.trim();
        setText(null);
        if (ev.key === 'Enter' && t) open(t);
        handBack(ev.currentTarget);
      }}
      onBlur={() => {
        if (done.current || !document.hasFocus()) return;
        const t = text.trim();
        setText(null);
        if (t && t !== dir) open(t);
      }} />
  );
}

// The Recycle Bin panel: what was deleted, restorable by button, menu or dragging onto a folder.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { MenuView, placeMenu, type MenuState } from './Menu';
import type { FileProvider } from './provider';
import { formatSize, items } from './rules';
import { parentOf, readable } from './paths';
import { TRASH_TYPE } from './dragData';
import { bannerLine, classifyError } from './errors';

interface TrashItem { id: string; name: string; originalPath: string; size: number; deletedAtMs: number; dir: boolean }
type Col = 'name' | 'originalPath' | 'deletedAtMs' | 'size';

export function TrashPanel(p: { provider: FileProvider; onStatus(t: string): void; onOpenFolder(path: string): void; onChanged(): void }) {
  const [list, setList] = useState<TrashItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The Recycle Bin could not be read (what it holds is not known).
  const [unread, setUnread] = useState(false);
  const [sel, setSel] = useState<string[]>([]);
  const [col, setCol] = useState<Col>('deletedAtMs');
  const [desc, setDesc] = useState(true);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);

  // Reads the Recycle Bin afresh; answers what it holds now (null when it could not be read).
  const load = useCallback(async (): Promise<TrashItem[] | null> => {
    setList(null);
    setError(null);
    setUnread(false);
    try {
      const l: TrashItem[] = (await p.provider.call('filesListTrash')) ?? [];
      setList(l);
      setSel((s) => s.filter((id) => l.some((i) => i.id === id)));
      return l;
    } catch (e) {
      // Not read is not empty: the panel says what failed and offers to read it again.
      setError(bannerLine(classifyError(e)));
      setList(null);
      setUnread(true);
      return null;
    }
  }, [p.provider]);
  useEffect(() => void load(), [load]);

  const sorted = useMemo(() => {
    const l = [...(list ?? [])];
    const cmp = (a: TrashItem, b: TrashItem) =>
      col === 'name' || col === 'originalPath'
        ? a[col].localeCompare(b[col], undefined, { sensitivity: 'base' })
        : a[col] - b[col];
    l.sort((a, b) => (desc ? -cmp(a, b) : cmp(a, b)));
    return l;
  }, [list, col, desc]);

  // Restores or purges, then reads the Recycle Bin again whatever happened: an action that failed
  // part-way (one name taken among several) has still done the rest, which is told as done, and its
  // failure is shown beside it.
  const change = async (op: 'filesRestoreTrash' | 'filesDeleteTrashItems', ids: string[], done: string) => {
    if (!ids.length) return;
    p.onStatus('');
    let failure: unknown = null;
    await p.provider.call(op, ids).catch((e: unknown) => void (failure = e ?? 'failed'));
    const now = await load();
    const gone = now ? ids.filter((id) => !now.some((i) => i.id === id)).length : failure === null ? ids.length : 0;
    if (gone) {
      p.onStatus(gone === 1 ? done : `${done} ${gone} items`);
      if (op === 'filesRestoreTrash') p.onChanged();
    }
    if (failure !== null) setError(bannerLine(classifyError(failure)));
  };
  const restore = (ids: string[]) => change('filesRestoreTrash', ids, 'Restored');
  const purge = (ids: string[]) => change('filesDeleteTrashItems', ids, 'Deleted');
  const head = (c: Col, label: string) => (
    <th onClick={() => { if (c === col) setDesc((d) => !d); else { setCol(c); setDesc(false); } }}>{label}</th>
  );
  const all = !!list?.length && sel.length === list.length;
  const rowMenu = (x: number, y: number, ids: string[]) => placeMenu(x, y, [
    { label: ids.length === 1 ? 'Restore' : `Restore (${ids.length} items)`, run: () => void restore(ids) },
    {
      label: 'Open file location', disabled: ids.length !== 1,
      run: () => {
        const it = list?.find((x) => x.id === ids[0]);
        if (it) p.onOpenFolder(parentOf(it.originalPath));
      },
    },
    { label: ids.length === 1 ? 'Delete permanently' : `Delete permanently (${ids.length} items)`, run: () => void purge(ids) },
  ]);

  return (
    <div className="files-trash" onClick={() => setMenu(null)}>
      <div className="files-toolbar">
        <button onClick={() => setSel(all ? [] : (list ?? []).map((i) => i.id))}>{all ? 'Deselect all' : 'Select all'}</button>
        <button disabled={!sel.length} onClick={() => void restore(sel)}>Restore</button>
        <button disabled={!sel.length} onClick={() => void purge(sel)}>Delete permanently</button>
        <button title="Refresh" onClick={() => void load()}>↻</button>
        <span className="muted">{list ? (list.length ? items(list.length) : '') : ''}</span>
      </div>
      {error && (
        <div className="files-error" role="alert">
          {error}
          {unread && <> <button className="link" onClick={() => void load()}>Try again</button></>}
        </div>
      )}
      {!list ? (unread ? null : <div className="muted">Loading…</div>) : !list.length ? <div className="muted">Recycle Bin is empty</div> : (
        <table className="files-trash-table">
          <thead><tr><th />{head('name', 'Name')}{head('originalPath', 'Original Location')}{head('deletedAtMs', 'Date Deleted')}{head('size', 'Size')}<th /></tr></thead>
          <tbody>
            {sorted.map((i) => (
              <tr key={i.id} data-id={i.id} className={sel.includes(i.id) ? 'selected' : ''} draggable
                onDragStart={(e) => e.dataTransfer.setData(TRASH_TYPE, JSON.stringify(sel.includes(i.id) ? sel : [i.id]))}
                onClick={(e) => setSel((s) => (e.shiftKey || e.ctrlKey || e.metaKey ? (s.includes(i.id) ? s.filter((x) => x !== i.id) : [...s, i.id]) : [i.id]))}
                onContextMenu={(e) => { e.preventDefault(); e.stopPropagation(); const ids = sel.includes(i.id) ? sel : [i.id]; if (!sel.includes(i.id)) setSel([i.id]); setMenu(rowMenu(e.clientX, e.clientY, ids)); }}>
                <td><input type="checkbox" checked={sel.includes(i.id)} onClick={(e) => e.stopPropagation()} onChange={() => setSel((s) => (s.includes(i.id) ? s.filter((x) => x !== i.id) : [...s, i.id]))} /></td>
                <td>{i.dir ? '📁' : '📄'} {readable(i.name)}</td>
                <td>{i.originalPath}</td>
                <td>{new Date(i.deletedAtMs).toLocaleString()}</td>
                <td>{i.dir ? '' : formatSize(i.size)}</td>
                <td>
                  <button onClick={(e) => { e.stopPropagation(); void restore([i.id]); }}>Restore</button>
                  <button onClick={(e) => { e.stopPropagation(); void purge([i.id]); }}>Delete</button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {menu && <MenuView menu={menu} onClose={closeMenu} />}
    </div>
  );
}

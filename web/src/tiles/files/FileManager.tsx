// One file manager over one provider: the folder on show with its tabs and history, its rows in
// one of four views, search, the preview, the Recycle Bin panel and properties. The parts live
// beside it: the views (ListView, GridView, ColumnsView, GalleryView), the menus (Menu, menus),
// copy and paste (usePaste), the other actions (useFileActions), the keyboard (keys), dragging
// (useDragDrop, useBand), the bars (TabStrip, NavBar, Toolbar, Sidebar) and the status line.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as RMouseEvent } from 'react';
import { ColumnsView } from './ColumnsView';
import { ManagerHome } from './Dialog';
import { GalleryView } from './GalleryView';
import { GRID_PAD, GridView } from './GridView';
import { columnKey, onFilesKey } from './keys';
import { defaultColumns, ListHeader, type Columns } from './ListHeader';
import { entriesOf, listFolder, listOpts, type Read } from './listing';
import { cellWidths, ListView, listSlots, selectedEntries } from './ListView';
import { MenuView, placeMenu, type MenuItem, type MenuState } from './Menu';
import { backgroundMenuEntries, itemMenuEntries } from './menus';
import { NavBar } from './NavBar';
import { arrangeRows, crumbs, freshTypeAhead, moveTab, rangeSelection, type Arrange } from './navigation';
import { Preview } from './Preview';
import { PropertiesDialog } from './PropertiesDialog';
import type { FileProvider } from './provider';
import { QuickLook } from './QuickLook';
import { RenameField, ROW_H, type RowActs } from './rows';
import { items, plural, shownName, sortRows, type Entry, type SortKey } from './rules';
import { lastComponent } from './paths';
import { kindDescription } from './kinds';
import { matches, parseQuery } from './query';
import { bannerLine, classifyError, failureText, type Banner, type FailureContext } from './errors';
import { Sidebar } from './Sidebar';
import { DropProgressBlock, ErrorBanner, MessageLines, statusBarText } from './StatusLine';
import { pinned, recents, TAGS, tags, useStore } from './stores';
import { TabStrip } from './TabStrip';
import { Toolbar } from './Toolbar';
import { TrashPanel } from './TrashPanel';
import { useBand } from './useBand';
import { useDragDrop } from './useDragDrop';
import { useFileActions } from './useFileActions';
import { LIMIT, useFolder } from './useFolder';
import { usePaste } from './usePaste';
import { TileOps } from './undoRules';
import { cellBox, nearestScroll, type GridLayout } from './virtual';

// A folder opened in place in the list shows this many of its items.
const EXPAND_LIMIT = 500;

// Kept from redrawing when only its host redraws: with a large folder open a redraw walks every row.
export const FileManager = memo(function FileManager({ provider, onFolder }: { provider: FileProvider; onFolder(name: string): void }) {
  // The tile's operations that leave an undo record are known while they run: their working line
  // shows, and an undo asked meanwhile waits for them (see undoRules).
  const [working, setWorking] = useState<string | null>(null);
  const opsRef = useRef<TileOps | null>(null);
  if (!opsRef.current) opsRef.current = new TileOps(setWorking);
  const ops = opsRef.current;
  const tracked = useMemo(() => ops.wrap(provider), [ops, provider]);
  const call = tracked.call.bind(tracked);
  const [error, setError] = useState<Banner | null>(null);
  const [status, setStatus] = useState('');
  const [uploadLine, setUploadLine] = useState('');
  // The columns view's own choice in the folder on show (a file for the preview pane).
  const [colSel, setColSel] = useState<string | null>(null);
  const [showExt, setShowExt] = useState(false);
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<Entry[] | null>(null);
  const [tagFilter, setTagFilter] = useState<string | null>(null);
  const [trashOpen, setTrashOpen] = useState(false);
  const [previewOn, setPreviewOn] = useState(false);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [newFolder, setNewFolder] = useState(false);
  const [props, setProps] = useState<Entry[] | null>(null);
  const [editAddress, setEditAddress] = useState<string | null>(null);
  const [arrange, setArrange] = useState<Arrange>('none');
  const [columns, setColumns] = useState<Columns>(defaultColumns);
  // Folders opened in place in the list: their content, or 'loading'.
  const [expanded, setExpanded] = useState<Record<string, Read<Entry>>>({});
  const slotOf = useRef<number[]>([]);
  const acts = useRef<RowActs>(null!);
  const [look, setLook] = useState<{ set: Entry[]; start: number } | null>(null);
  const typed = useRef(freshTypeAhead());
  const slowClick = useRef<{ path: string; at: number; timer: ReturnType<typeof setTimeout> | null }>({ path: '', at: 0, timer: null });
  const rowsEl = useRef<HTMLDivElement>(null);
  const managerEl = useRef<HTMLDivElement>(null);
  // The rows' height as last measured.
  const viewHeight = useRef(0);
  // The icon grid's layout as last drawn.
  const gridLayoutRef = useRef<GridLayout | null>(null);
  const pins = useStore(pinned);
  const tagMap = useStore(tags);
  const recent = useStore(recents);

  // The folder on show, for telling a failure about it from a failure about an item in it.
  const shownDir = useRef<string | null>(null);
  const showError = useCallback((e: unknown, ctx?: FailureContext) => setError(classifyError(e, { shown: shownDir.current, ...ctx })), []);
  // An action that failed: the banner says so, and the status line no longer tells of an earlier
  // step (a copy, "Compressing…") as if it were the outcome.
  const showFailure = useCallback((e: unknown, ctx?: FailureContext) => {
    setStatus('');
    showError(e, ctx);
  }, [showError]);

  // ---- the folder on show -------------------------------------------------------------------------
  const folder = useFolder({
    provider, onFolder, setError,
    // A load's failure is about the folder it loads.
    showError: (e, path) => {
      if (!path) return showError(e);
      setError({ ...classifyError(e, { shown: path }), retry: path });
    },
    onEnter: () => {
      setTagFilter(null);
      setTrashOpen(false);
      setHits(null);
      setColSel(null);
      setExpanded({});
    },
  });
  const {
    ready, places, listing, here, busy, freeSpace, sideDir, tabs, setTabs, tabId, setTabId, tab, dir, selected, setSelected, focus, setFocus,
    anchor, scrolled, quietFocus, scrollTo, view, setView, sortKey, setSortKey, sortDesc, setSortDesc, showHidden, setShowHidden,
    setLimit, gridSize, setGridSize, open, goUp, jump, step, newTab, closeTab,
  } = folder;
  shownDir.current = dir;

  // Each reload reads the search results and the tagged rows again too: an action in the tile (a
  // delete, a rename) or F5 must not leave them listing what is no longer there.
  const [round, setRound] = useState(0);
  const reload = useCallback(() => {
    folder.reload();
    setRound((r) => r + 1);
  }, [folder.reload]);
  const reloadKeepingError = useCallback(() => {
    folder.reloadKeepingError();
    setRound((r) => r + 1);
  }, [folder.reloadKeepingError]);

  // Recursive search of every sub-folder 150 ms after the last change, only when there is name
  // text; filter tokens alone narrow the loaded rows. A reload searches again at once, keeping the
  // results on show until the new ones are in.
  const searchText = parseQuery(query).text;
  const [searching, setSearching] = useState(false);
  const [deepSearch, setDeepSearch] = useState(true);
  const searchKey = JSON.stringify([dir, searchText, deepSearch]);
  const searched = useRef('');
  // This tile's searches share one key: the back end gives up the one under way (and its queued
  // document reads) when the next one starts.
  const tileSearch = useRef(Math.random().toString(36).slice(2)).current;
  useEffect(() => {
    const fresh = searched.current !== searchKey;
    searched.current = searchKey;
    if (fresh) {
      setHits(null);
      setSearching(false);
    }
    if (!dir || !searchText || !deepSearch) return;
    let gone = false;
    const t = setTimeout(() => {
      // From here until the answer, the note says the sub-folders are being searched.
      setSearching(true);
      call('filesSearch', dir, searchText, 500, tileSearch).then(
        (r: Entry[]) => !gone && setHits(r ?? []),
        (e: unknown) => !gone && showError(e),
      ).finally(() => !gone && setSearching(false));
    }, fresh ? 150 : 0);
    return () => {
      gone = true;
      clearTimeout(t);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [searchKey, round]);

  // The tag filter: every stored path with that colour, as its properties read now; paths that
  // cannot be read are left out.
  const [tagged, setTagged] = useState<Entry[] | null>(null);
  useEffect(() => {
    setTagged(null);
    if (!tagFilter) return;
    let gone = false;
    const paths = Object.entries(tags.get()).filter(([, id]) => id === tagFilter).map(([p]) => p);
    Promise.all(paths.map((p) => call('filesProperties', p).then((r: any) => ({ ...r, name: lastComponent(p), path: p }) as Entry, () => null)))
      .then((list) => !gone && setTagged(list.filter((x): x is Entry => !!x)));
    return () => void (gone = true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tagFilter, tagMap, round]);

  // ---- rows -------------------------------------------------------------------------------------
  const sorted: Entry[] = useMemo(() => {
    let base: Entry[];
    if (tagFilter) base = tagged ?? [];
    else if (hits) base = hits;
    else base = listing ? entriesOf(listing) : [];
    if (query.trim()) {
      const q = parseQuery(query);
      base = base.filter((e) => matches(q, e, !(hits && !tagFilter)));
    }
    return sortRows(base, sortKey, sortDesc, kindDescription);
  }, [tagFilter, tagged, hits, listing, sortKey, sortDesc, query]);

  // Arranged rows: grouped, a header above each group's first row.
  const { rows, heads } = useMemo(() => {
    if (arrange === 'none') return { rows: sorted, heads: new Map<number, string>() };
    const groups = arrangeRows(sorted, arrange, {
      now: Date.now(),
      kindOf: kindDescription,
      tagOf: (p) => tags.get()[p],
      tagLabel: (id) => TAGS.find((t) => t.id === id)?.label,
    });
    const out: Entry[] = [];
    const h = new Map<number, string>();
    for (const g of groups) {
      h.set(out.length, g.label);
      out.push(...g.rows);
    }
    return { rows: out, heads: h };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sorted, arrange, tagMap]);

  const selSet = useMemo(() => new Set(selected), [selected]);

  // List slots, built once per change of rows, not on every redraw of the manager.
  const { slots, rowSlots } = useMemo(() => listSlots(rows, heads, expanded, view === 'list'), [rows, heads, expanded, view]);
  slotOf.current = rowSlots;

  // What the actions, keys, menus and drags act on: the selected rows in the order shown, rows of
  // folders opened in place among them.
  const selection = useMemo(() => selectedEntries(rows, slots, selSet), [rows, slots, selSet]);

  useEffect(() => folder.followRows(rows),
    // Runs when the rows change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [rows]);

  const tagLabel = TAGS.find((t) => t.id === tagFilter)?.label ?? 'Tagged';
  const searchNote = tagFilter ? (tagged ? `${items(tagged.length)} tagged ${tagLabel}.` : 'Finding tagged files…')
    : !query.trim() ? null
    : !deepSearch ? 'Searching this folder only.'
    : !searchText ? 'Filter tokens with no search text only narrow this folder — add a name to search every sub-folder too.'
    : searching ? 'searching every sub-folder…'
    : hits ? `${plural(hits.length, 'match', 'matches')} across every sub-folder.` : 'searching…';

  // ---- actions ----------------------------------------------------------------------------------
  const actions = useFileActions({
    provider: tracked, ops, dir: here, showExt, open, reload, reloadAfterFailure: reloadKeepingError, showError: showFailure, setStatus, setUploadLine, setRenaming,
  });
  const { act, openRow, commitRename, askDelete, undoRedo } = actions;
  // A rename starts with its item on show: the gallery shows the focused item, so the item being
  // renamed becomes the focused one there (the other views draw the field wherever they scroll).
  const startRename = (list: Entry[]) => {
    const i = list.length === 1 && view === 'gallery' ? rows.findIndex((r) => r.path === list[0].path) : -1;
    if (i >= 0) {
      setFocus(i);
      anchor.current = i;
    }
    actions.startRename(list);
  };
  const { clip, toClipboard, paste, clashDialog } = usePaste({ provider: tracked, ops, dir: here, listing, reload: reloadKeepingError, showError, setStatus });

  // A new folder's field, only while a folder is on show to make it in.
  const startNewFolder = () => void (here && setNewFolder(true));

  // ---- menus ------------------------------------------------------------------------------------
  const itemMenu = (ev: RMouseEvent, e: Entry) => {
    ev.preventDefault();
    let list = selection;
    if (!selSet.has(e.path)) {
      setSelected([e.path]);
      list = [e];
    }
    openMenu(ev, itemMenuEntries(list, {
      dir: here, places, pins, tagMap,
      act: {
        openRow: (x) => openRow(x),
        openWith: (p) => call('filesOpenWith', p).catch((x: unknown) => setStatus(String(x))),
        startRename,
        duplicate: (paths) => void act(() => call('filesDuplicate', paths)),
        toClipboard,
        copyAsPath: actions.copyAsPath,
        compress: actions.compress,
        extract: actions.extract,
        createShortcuts: (paths, dest, done) => void act(() => call('filesCreateShortcuts', paths, dest), done),
        openTerminal: (p) => call('filesOpenTerminal', p).catch(showFailure),
        info: setProps,
        askDelete,
      },
    }));
  };

  const backgroundMenu = async (ev: RMouseEvent) => {
    ev.preventDefault();
    const x = ev.clientX;
    const y = ev.clientY;
    const peek = await call('filesUndoPeek').catch(() => null);
    setMenu(placeMenu(x, y, backgroundMenuEntries({
      canPaste: !!clip.paths.length,
      peek,
      showExt,
      showHidden,
      newFolder: startNewFolder,
      newTextDocument: () => here && void act(() => call('filesDropUpload', here, 'New Text Document.txt', new Uint8Array())),
      paste: () => void paste(),
      openTerminal: () => here && call('filesOpenTerminal', here).catch(showFailure),
      undo: (ask) => void undoRedo('filesUndo', ask),
      redo: (ask) => void undoRedo('filesRedo', ask),
      sort: chooseSort,
      toggleHidden: () => setShowHidden((v) => !v),
      toggleExt: () => setShowExt((v) => !v),
      refresh: reload,
    })));
  };

  // A click that opens a menu must not reach the manager, whose clicks close menus.
  const openMenu = (ev: RMouseEvent, mi: MenuItem[]) => {
    ev.stopPropagation();
    setMenu(placeMenu(ev.clientX, ev.clientY, mi));
  };

  const chooseSort = (k: SortKey) => {
    if (k === sortKey) setSortDesc((d) => !d);
    else {
      setSortKey(k);
      setSortDesc(false);
    }
  };

  // ---- drag and drop ------------------------------------------------------------------------------
  const drag = useDragDrop({ provider: tracked, selection, open, act, dropFiles: actions.dropFiles });
  const { springing } = drag;

  // ---- keyboard -----------------------------------------------------------------------------------
  const focusTo = (i: number, extend: boolean) => {
    setFocus(i);
    if (extend) setSelected(rangeSelection(rows, anchor.current, i));
    else {
      anchor.current = i;
      if (rows[i]) setSelected([rows[i].path]);
    }
  };

  const quickLook = () => {
    const files = rows.filter((r) => !r.dir);
    const sel = selection.filter((r) => !r.dir);
    const first = sel[0] ?? (rows[focus] && !rows[focus].dir ? rows[focus] : null);
    if (!first) return;
    const set = sel.length > 1 ? sel : files;
    setLook({ set, start: Math.max(0, set.findIndex((e) => e.path === first.path)) });
  };

  const names = () => rows.map((x) => shownName(x.name, x.dir, showExt));
  const onKey = (ev: React.KeyboardEvent) => {
    // A dialog of the tile is drawn outside it, yet its keys travel through the tile's handlers:
    // they are the dialog's own.
    if (!ev.currentTarget.contains(ev.target as Node)) return;
    // A key that reaches the tile while a rename is under way found no field to take it (its item
    // is not drawn): the rename ends there, and the key does what it does.
    if (renaming && !(ev.target as HTMLElement).closest('input, textarea')) setRenaming(null);
    keys(ev);
  };
  const keys = (ev: React.KeyboardEvent) => onFilesKey(ev, {
    editing: newFolder || editAddress !== null,
    view,
    readOnly: provider.readOnly,
    rows,
    focus,
    selection,
    // Grid columns as laid out (the grid reports its layout as it draws).
    gridColumns: () => (view === 'grid' ? gridLayoutRef.current?.columns ?? 1 : 1),
    viewHeight: () => viewHeight.current || rowsEl.current?.clientHeight || 0,
    names,
    typed,
    back: () => step(-1),
    forward: () => step(1),
    up: goUp,
    togglePreview: () => setPreviewOn((v) => !v),
    newFolder: startNewFolder,
    newTab: () => newTab(),
    closeTab: () => closeTab(tabId),
    switchTab: (back) => {
      if (tabs.length < 2) return false;
      const i = tabs.findIndex((t) => t.id === tabId);
      setTabId(tabs[(i + (back ? -1 : 1) + tabs.length) % tabs.length].id);
      return true;
    },
    reload,
    editAddress: () => setEditAddress(dir ?? ''),
    duplicate: (list) => void act(() => call('filesDuplicate', list.map((e) => e.path))),
    selectAll: () => setSelected(rows.map((r) => r.path)),
    toClipboard,
    paste: () => void paste(),
    undo: () => void undoRedo('filesUndo'),
    redo: () => void undoRedo('filesRedo'),
    askDelete,
    startRename,
    info: setProps,
    openRow: (e) => openRow(e),
    quickLook,
    focusTo,
    columnKey: (key) => columnKey(key, {
      rows,
      chosen: colSel,
      choose: (i) => {
        const e = rows[i];
        if (!e) return;
        setColSel(e.path);
        setFocus(i);
        setSelected([e.path]);
      },
      open: (p) => open(p),
      up: goUp,
      openRow: (e) => openRow(e),
      names,
      typed,
    }),
  });

  const closeLook = useCallback(() => setLook(null), []);
  const closeMenu = useCallback(() => setMenu(null), []);

  const toggleExpand = (path: string) => {
    if (expanded[path] !== undefined) {
      setExpanded((x) => {
        const next = { ...x };
        for (const k of Object.keys(next)) if (k === path || k.startsWith(path + '/')) delete next[k];
        return next;
      });
      return;
    }
    expand(path);
  };
  const expand = (path: string) => {
    setExpanded((x) => ({ ...x, [path]: 'loading' }));
    listFolder(provider, path, listOpts(showHidden, EXPAND_LIMIT, sortKey, sortDesc)).then(
      (l) => setExpanded((x) => (x[path] === 'loading' ? { ...x, [path]: entriesOf(l) } : x)),
      (e: unknown) => setExpanded((x) => (x[path] === 'loading' ? { ...x, [path]: { failed: failureText(e) } } : x)),
    );
  };

  // The focused row is scrolled into view at its nearest edge whenever focus moves.
  useEffect(() => {
    const el = rowsEl.current;
    const quiet = quietFocus.current === focus;
    quietFocus.current = null;
    if (!el || quiet) return;
    if (view === 'list') {
      // From the scroll position as last seen and the list's height, without asking the page to
      // lay itself out.
      const top = (slotOf.current[focus] ?? focus) * ROW_H;
      const at = scrolled.current;
      const height = viewHeight.current || el.clientHeight;
      if (top < at) el.scrollTop = top;
      else if (top + ROW_H > at + height) el.scrollTop = top + ROW_H - height;
    } else if (view === 'grid') {
      const g = gridLayoutRef.current;
      const box = g ? cellBox(g, focus) : null;
      if (box) {
        const at = scrolled.current;
        const to = nearestScroll(at, viewHeight.current || el.clientHeight, GRID_PAD + box.top, GRID_PAD + box.bottom);
        if (to !== at) el.scrollTop = to;
      }
    }
    // Only a move of the focus scrolls.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focus]);

  const { band, startBand } = useBand({ container: rowsEl, list: view === 'list', rows, rowSlots: slotOf, grid: gridLayoutRef, selected, setSelected });

  // ---- drawing ------------------------------------------------------------------------------------
  if (ready && !places.length && !dir && !error) {
    return <div className="files-empty">Nothing to browse on this machine — no Home, no Documents, no drives this app can see.</div>;
  }

  const ro = provider.readOnly;
  const statusBar = statusBarText({
    rows: rows.length,
    selected: selected.length,
    selectedBytes: selection.filter((e) => !e.dir).reduce((s, e) => s + e.size, 0),
    free: freeSpace,
    readOnly: ro,
    truncated: !!listing?.truncated,
  });

  // Whether the rows are the folder on show's, read, or why it could not be read: an empty folder is
  // told only of a folder that was read.
  const shown: true | 'loading' | { failed: string } = here ? true : error?.retry && error.retry === dir ? { failed: bannerLine(error) } : 'loading';
  const focused = rows[focus] ?? null;
  const previewed = view === 'columns' ? rows.find((r) => r.path === colSel) ?? null : focused;

  const clickRow = (ev: RMouseEvent, e: Entry, i: number) => {
    setFocus(i);
    if (ev.ctrlKey || ev.metaKey) {
      anchor.current = i;
      setSelected((s) => (s.includes(e.path) ? s.filter((p) => p !== e.path) : [...s, e.path]));
      return;
    }
    if (ev.shiftKey) {
      setSelected(rangeSelection(rows, anchor.current, i));
      return;
    }
    // A second plain click on the only selected row, within 900 ms, renames it 350 ms later
    // unless a double-click opens it first.
    const sc = slowClick.current;
    const now = Date.now();
    if (selected.length === 1 && selected[0] === e.path && sc.path === e.path && now - sc.at < 900 && !provider.readOnly) {
      if (sc.timer) clearTimeout(sc.timer);
      sc.timer = setTimeout(() => {
        sc.timer = null;
        setRenaming(e.path);
      }, 350);
    }
    slowClick.current = { ...slowClick.current, path: e.path, at: now };
    anchor.current = i;
    setSelected([e.path]);
  };
  const cancelSlowClick = () => {
    if (slowClick.current.timer) clearTimeout(slowClick.current.timer);
    slowClick.current = { path: '', at: 0, timer: null };
  };

  // What the rows call back, through one stable reference so that a row redraws only when its own
  // entry or state changes (scrolling a long list then draws only the rows coming into view).
  acts.current = {
    click: clickRow,
    open: (e) => {
      cancelSlowClick();
      openRow(e);
    },
    menu: itemMenu,
    dragStart: drag.dragStart,
    over: drag.overFolder,
    leave: drag.leaveFolder,
    drop: drag.dropOnFolder,
    toggle: toggleExpand,
    retryExpand: expand,
    renamed: (e, v) => (v === null ? setRenaming(null) : commitRename(e, v)),
    selectChild: (path) => setSelected([path]),
    openChild: (e) => openRow(e),
  };

  // The new folder's field is done: made with the typed name, or nothing when it was left empty or
  // cancelled.
  const makeFolder = (v: string | null) => {
    setNewFolder(false);
    const name = v?.trim();
    if (name && here) void act(() => call('filesMkdir', here, name));
  };

  return (
    <ManagerHome.Provider value={managerEl}>
    <div
      ref={managerEl}
      className={'files-manager' + (drag.dropping ? ' dropping' : '')}
      tabIndex={0}
      onKeyDown={onKey}
      onClick={() => setMenu(null)}
      {...drag.tileDrop}
    >
      <Sidebar provider={provider} places={places} pins={pins} recent={recent} tagMap={tagMap} current={sideDir} trashOpen={trashOpen}
        showHidden={showHidden} onOpen={open} onTrash={() => setTrashOpen(true)}
        onTag={(id) => { setTrashOpen(false); setTagFilter((f) => (f === id ? null : id)); }}
        onEject={async (p) => {
          const home = places.find((q) => q.label === 'Home');
          if (dir?.startsWith(p.path) && home) open(home.path);
          try { await call('filesEjectDrive', p.path); setStatus(`Ejected ${p.label}`); } catch (e) { showFailure(e); }
        }} />

      <main className="files-main">
        <TabStrip tabs={tabs} current={tabId} choose={setTabId} newTab={newTab} closeTab={closeTab}
          keepOnly={(t) => { setTabs([t]); setTabId(t.id); }} move={(id, before) => setTabs((ts) => moveTab(ts, id, before))} openMenu={openMenu} />

        <NavBar provider={provider} tab={tab} dir={dir} hasParent={!!listing?.parent} busy={busy} ready={ready} showHidden={showHidden}
          editAddress={editAddress} setEditAddress={setEditAddress} query={query} setQuery={setQuery}
          open={open} step={step} jump={jump} up={goUp} openMenu={openMenu} setMenu={setMenu} />

        <Toolbar readOnly={ro} hasFolder={!!here} clipNames={clip.paths.length ? clip.names : []} uploading={actions.uploading}
          sortKey={sortKey} sortDesc={sortDesc} arrange={arrange} view={view} gridSize={gridSize} previewOn={previewOn}
          onNewFolder={startNewFolder} onPaste={() => void paste()} onUpload={() => void actions.upload()} onSort={chooseSort}
          onArrange={setArrange} onGridSize={setGridSize} onView={setView} onPreview={() => setPreviewOn((v) => !v)} openMenu={openMenu} />
        <MessageLines upload={uploadLine} status={working ?? status} />
        {searchNote && (
          <div className="files-search-note">
            {searchNote}
            {tagFilter && <button className="link" onClick={() => setTagFilter(null)}>Back to this folder</button>}
          </div>
        )}
        {!tagFilter && query.trim() && (
          <div className="files-search-scope">
            <button className="link" onClick={() => setDeepSearch((d) => !d)}>
              {deepSearch ? 'Search this folder only' : 'Search every sub-folder too'}
            </button>
            {!deepSearch && listing?.truncated && (
              <div className="files-search-warning">
                This folder holds more than is loaded — search is only checking what's shown below, not the whole folder.{' '}
                <button className="link" onClick={() => setLimit((l) => l + LIMIT)}>Load more</button>
              </div>
            )}
          </div>
        )}
        {actions.progress && <DropProgressBlock progress={actions.progress} onCancel={actions.cancelDrop} />}
        {error && <ErrorBanner error={error} knownFolder={places[0] ? () => open(places[0].path) : null} retry={(p) => (p === dir ? reload() : open(p))} />}

        {!trashOpen && view === 'list' && (
          <ListHeader columns={columns} onColumns={setColumns} sortKey={sortKey} sortDesc={sortDesc} onSort={chooseSort}
            onMenu={(ev, mi) => openMenu(ev, mi)} />
        )}
        {!trashOpen && newFolder && (
          <div className="files-row editing files-new-folder">
            <RenameField initial="New Folder" onDone={makeFolder} />
          </div>
        )}
        {trashOpen ? (
          <TrashPanel provider={provider} onStatus={setStatus} onOpenFolder={(p) => open(p)} onChanged={reload} />
        ) : (
          <div className="files-body">
            {view === 'columns' && dir && (
              <ColumnsView provider={provider} trail={crumbs(dir).map((c) => c.path)} rows={rows} shown={shown} onRetry={reload} showHidden={showHidden} showExt={showExt}
                selected={colSel} renaming={renaming} onRenamed={acts.current.renamed}
                onOpen={(p) => open(p)} onOpenRow={(e) => openRow(e)}
                onSelect={(e) => { setColSel(e.path); const i = rows.indexOf(e); if (i >= 0) setFocus(i); setSelected([e.path]); }} />
            )}
            {view === 'gallery' && (
              <GalleryView provider={provider} rows={rows} shown={shown} onRetry={reload} focus={focus} showExt={showExt} selected={selected}
                renaming={renaming} onRenamed={acts.current.renamed}
                onFocus={(i) => { setFocus(i); anchor.current = i; setSelected([rows[i].path]); }} onOpenRow={(e) => openRow(e)} />
            )}
            {(view === 'list' || view === 'grid') && (
            <div className={'files-rows ' + view} ref={rowsEl} role="grid" aria-label="Files" style={cellWidths(columns)}
              onScroll={(ev) => void (scrolled.current = ev.currentTarget.scrollTop)}
              onContextMenu={(ev) => void backgroundMenu(ev)}
              onWheel={(ev) => {
                if (view !== 'grid' || !ev.ctrlKey) return;
                ev.preventDefault();
                setGridSize((g) => Math.max(48, Math.min(160, g + (ev.deltaY < 0 ? 4 : -4))));
              }}
              onPointerDown={startBand}>
              {band && (
                <div className="files-band" style={{
                  left: Math.min(band.x0, band.x1), top: Math.min(band.y0, band.y1),
                  width: Math.abs(band.x1 - band.x0), height: Math.abs(band.y1 - band.y0),
                }} />
              )}
              {view === 'list' ? (
                <ListView container={rowsEl} rows={rows} slots={slots} scrollTo={scrollTo} height={viewHeight} position={scrolled}
                  selSet={selSet} focus={focus} springing={springing} renaming={renaming} showExt={showExt} columns={columns}
                  tagMap={tagMap} expanded={expanded} provider={provider} acts={acts} />
              ) : (
                <GridView container={rowsEl} rows={rows} heads={heads} cell={gridSize} scrollTo={scrollTo} height={viewHeight} position={scrolled}
                  layout={gridLayoutRef} selSet={selSet} focus={focus} springing={springing} renaming={renaming} showExt={showExt}
                  tagMap={tagMap} provider={provider} acts={acts} />
              )}
              {listing?.truncated && !hits && !tagFilter && (
                <div className="files-more">That folder holds more than this shows.{' '}
                  <button className="link" onClick={() => setLimit((l) => l + LIMIT)}>Load more</button>
                </div>
              )}
            </div>
            )}
            {(view === 'columns' || (previewOn && view !== 'gallery')) && (
              <div className="files-preview-pane">
                {previewed ? <Preview provider={provider} entry={previewed} /> : <div className="muted">Select an item to preview it</div>}
              </div>
            )}
          </div>
        )}
        <div className="files-statusbar">{statusBar}</div>
      </main>

      {menu && <MenuView menu={menu} onClose={closeMenu} />}
      {actions.confirmDialog}
      {clashDialog}
      {actions.batchDialog}

      {look && (
        <QuickLook provider={provider} set={look.set} start={look.start}
          onFocus={(e) => { const i = rows.findIndex((r) => r.path === e.path); if (i >= 0) setFocus(i); }}
          onClose={closeLook} />
      )}

      {props && <PropertiesDialog provider={provider} entries={props} onClose={() => setProps(null)} onChanged={reload} onStatus={setStatus} />}
    </div>
    </ManagerHome.Provider>
  );
});

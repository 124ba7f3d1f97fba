// One file manager over one provider: the folder on show with its tabs and history, its rows in
// one of four views, search, the preview, the Recycle Bin panel and properties. The parts live
// beside it: the views (ListView, GridView, ColumnsView, GalleryView), the menus (Menu, menus),
// copy and paste (usePaste), the other actions (useFileActions), the keyboard (keys), dragging
// (useDragDrop, useBand), the bars (TabStrip, NavBar, Toolbar, Sidebar) and the status line.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as RMouseEvent } from 'react';
import { flushSync } from 'react-dom';
import { afterPaint } from './afterPaint';
import { ColumnsView } from './ColumnsView';
import { GalleryView } from './GalleryView';
import { GRID_PAD, GridView } from './GridView';
import { columnKey, onFilesKey } from './keys';
import { defaultColumns, ListHeader, type Columns } from './ListHeader';
import { cellWidths, ListView, listSlots } from './ListView';
import { MenuView, placeMenu, type MenuItem, type MenuState } from './Menu';
import { backgroundMenuEntries, itemMenuEntries } from './menus';
import { NavBar, type Tab } from './NavBar';
import { arrangeRows, crumbs, freshTypeAhead, rangeSelection, type Arrange } from './navigation';
import { Preview } from './Preview';
import { PropertiesDialog } from './PropertiesDialog';
import type { FileProvider } from './provider';
import { QuickLook } from './QuickLook';
import { RenameField, ROW_H, type RowActs, type View } from './rows';
import {
  classifyError, items, kindDescription, lastComponent, matches, parseQuery, plural, shownName, sortRows, type BannerKind, type Entry, type SortKey,
} from './rules';
import { Sidebar, type Place } from './Sidebar';
import { DropProgressBlock, ErrorBanner, MessageLines, statusBarText } from './StatusLine';
import { pinned, recents, TAGS, tags, useStore } from './stores';
import { TabStrip } from './TabStrip';
import { Toolbar } from './Toolbar';
import { TrashPanel } from './TrashPanel';
import { useBand } from './useBand';
import { useDragDrop } from './useDragDrop';
import { useFileActions } from './useFileActions';
import { usePaste } from './usePaste';
import { cellBox, nearestScroll, type GridLayout } from './virtual';

interface Listing { dir: string; parent: string | null; folders: Entry[]; files: Entry[]; truncated: boolean }
interface Remembered {
  selected: string[];
  focus: number;
  scroll: number;
  view: View;
  sortKey: SortKey;
  sortDesc: boolean;
  showHidden: boolean;
  gridSize: number;
}

const LIMIT = 2000;
// How long opening a folder waits for its listing before showing the folder as loading.
const OPEN_WAIT_MS = 100;
interface ListOpts { showHidden: boolean; limit: number; sortBy: SortKey; sortDesc: boolean }
const listOpts = (showHidden: boolean, limit: number, sortBy: SortKey, sortDesc: boolean): ListOpts => ({ showHidden, limit, sortBy, sortDesc });
const listKey = (path: string, opts: ListOpts) => JSON.stringify([path, opts.showHidden, opts.limit, opts.sortBy, opts.sortDesc]);

// Kept from redrawing when only its host redraws: with a large folder open a redraw walks every row.
export const FileManager = memo(function FileManager({ provider, onFolder }: { provider: FileProvider; onFolder(name: string): void }) {
  const call = provider.call.bind(provider);
  const [ready, setReady] = useState(false);
  const [places, setPlaces] = useState<Place[]>([]);
  const [listing, setListing] = useState<Listing | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ kind: BannerKind; text: string } | null>(null);
  const [status, setStatus] = useState('');
  const [uploadLine, setUploadLine] = useState('');
  const [tabs, setTabs] = useState<Tab[]>([]);
  const [tabId, setTabId] = useState(1);
  const [selected, setSelected] = useState<string[]>([]);
  const [focus, setFocus] = useState(0);
  const [view, setView] = useState<View>('list');
  // The columns view's own choice in the folder on show (a file for the preview pane).
  const [colSel, setColSel] = useState<string | null>(null);
  const [sortKey, setSortKey] = useState<SortKey>('name');
  const [sortDesc, setSortDesc] = useState(false);
  const [showHidden, setShowHidden] = useState(false);
  const [showExt, setShowExt] = useState(false);
  const [limit, setLimit] = useState(LIMIT);
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<Entry[] | null>(null);
  const [tagFilter, setTagFilter] = useState<string | null>(null);
  const [trashOpen, setTrashOpen] = useState(false);
  const [previewOn, setPreviewOn] = useState(false);
  const [freeSpace, setFreeSpace] = useState<number | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [newFolder, setNewFolder] = useState(false);
  const [props, setProps] = useState<Entry[] | null>(null);
  const [editAddress, setEditAddress] = useState<string | null>(null);
  const [arrange, setArrange] = useState<Arrange>('none');
  const [columns, setColumns] = useState<Columns>(defaultColumns);
  // Folders opened in place in the list: their content, or 'loading'.
  const [expanded, setExpanded] = useState<Record<string, Entry[] | 'loading'>>({});
  const slotOf = useRef<number[]>([]);
  const acts = useRef<RowActs>(null!);
  const [gridSize, setGridSize] = useState(76);
  const [look, setLook] = useState<{ set: Entry[]; start: number } | null>(null);
  const anchor = useRef(0);
  const typed = useRef(freshTypeAhead());
  const slowClick = useRef<{ path: string; at: number; timer: ReturnType<typeof setTimeout> | null }>({ path: '', at: 0, timer: null });
  // The framework offers the pages no temporary folder here, so dragged-out folders carry no archive.
  const tempDir: string | null = null;
  const rowsEl = useRef<HTMLDivElement>(null);
  // The rows' scroll position as last scrolled, kept so that leaving a folder need not ask the
  // browser for it (which would lay the page out again in the middle of the change).
  const scrolled = useRef(0);
  // The rows' height as last measured.
  const viewHeight = useRef(0);
  // The icon grid's layout as last drawn.
  const gridLayoutRef = useRef<GridLayout | null>(null);
  const selectAfter = useRef<string | null>(null);
  const pins = useStore(pinned);
  const tagMap = useStore(tags);
  const recent = useStore(recents);
  const tab = tabs.find((t) => t.id === tabId) ?? null;
  const dir = tab ? tab.history[tab.pos] : null;
  // The sidebar marks the folder on show once the rows are drawn, so that entering a folder draws
  // its rows without waiting on the place trees.
  const [sideDir, setSideDir] = useState(dir);
  useEffect(() => {
    let gone = false;
    afterPaint(() => !gone && setSideDir(dir));
    return () => void (gone = true);
  }, [dir]);
  const loadSeq = useRef(0);
  // What each folder looked like when it was left: its selection, focus and scroll, and the view
  // settings in force there. Kept as long as this file manager.
  const memory = useRef(new Map<string, Remembered>());
  const restoreFor = useRef<string | null>(null);
  const pendingFocus = useRef<{ path: string; keepScroll?: boolean } | null>(null);
  // A focus index set together with a restored scroll position: that focus does not scroll.
  const quietFocus = useRef<number | null>(null);
  // Where the rows are to be scrolled when a folder is entered (its remembered position, else the
  // top); a new request each time.
  const [scrollTo, setScrollTo] = useState({ top: 0, seq: 0 });
  const leftDir = useRef<string | null>(null);

  const showError = useCallback((e: unknown) => setError(classifyError(e)), []);

  // ---- loading ----------------------------------------------------------------------------------
  // A listing asked for ahead of its load (see open).
  const asked = useRef<{ key: string; answer: Promise<Listing> } | null>(null);
  // Which folder and settings the listing on show was read with, so that the load that follows an
  // open whose answer was already taken in can see there is nothing left to load.
  const applied = useRef<string | null>(null);
  // The state as last drawn, for the work that runs outside a render (entering a folder from an
  // answer that comes in while nothing redraws).
  const latest = useRef({ selected, focus, view, sortKey, sortDesc, showHidden, gridSize });
  latest.current = { selected, focus, view, sortKey, sortDesc, showHidden, gridSize };

  // Leaving a folder remembers it; entering one that was seen before brings its settings back.
  // Runs where the folder on show changes: when an open's answer is taken in, else after the
  // change is drawn (history, tabs).
  const switchFolder = (next: string | null) => {
    const prev = leftDir.current;
    if (prev === next) return;
    const s = latest.current;
    if (prev) {
      memory.current.set(prev, {
        selected: s.selected, focus: s.focus, scroll: scrolled.current, view: s.view, sortKey: s.sortKey, sortDesc: s.sortDesc,
        showHidden: s.showHidden, gridSize: s.gridSize,
      });
    }
    leftDir.current = next;
    if (!next) return;
    restoreFor.current = next;
    const m = memory.current.get(next);
    if (m) {
      setView(m.view);
      setSortKey(m.sortKey);
      setSortDesc(m.sortDesc);
      setShowHidden(m.showHidden);
      setGridSize(m.gridSize);
    }
  };

  // Takes a folder's listing in: its rows, and the selection, focus and scroll position it comes
  // back with (see the steps of opening a folder). Called inside one batch of state changes.
  const settle = (path: string, l: Listing, key: string) => {
    const seq = loadSeq.current;
    applied.current = key;
    setBusy(false);
    setError(null);
    setListing(l);
    // The paths listed, built only when there is a selection to check against them.
    let listed: Set<string> | null = null;
    const present = {
      has(p: string) {
        if (!listed) {
          listed = new Set<string>();
          for (const e of l.folders) listed.add(e.path);
          for (const e of l.files) listed.add(e.path);
        }
        return listed.has(p);
      },
    };
    const want = selectAfter.current;
    selectAfter.current = null;
    const entering = restoreFor.current === path;
    const back = entering ? memory.current.get(path) : undefined;
    restoreFor.current = null;
    const count = l.folders.length + l.files.length;
    const focusAt = (i: number) => {
      setFocus(i);
      anchor.current = i;
      quietFocus.current = i;
    };
    const scrollBack = (top: number) => setScrollTo((s) => ({ top, seq: s.seq + 1 }));
    if (want && present.has(want)) {
      // Going up selects the folder one came from, brought into view.
      setSelected([want]);
      pendingFocus.current = { path: want };
      if (entering) scrollBack(back?.scroll ?? 0);
    } else if (back) {
      const still = back.selected.filter((p) => present.has(p));
      setSelected(still);
      if (still.length) pendingFocus.current = { path: still[0], keepScroll: true };
      else focusAt(Math.max(0, Math.min(back.focus, count - 1)));
      scrollBack(back.scroll);
    } else if (entering) {
      setSelected([]);
      focusAt(0);
      scrollBack(0);
    } else setSelected((s) => (s.length ? s.filter((p) => present.has(p)) : s));
    // The free space is for the status bar: asked once the rows are drawn, so that its answer
    // never holds them up.
    if (!provider.readOnly) {
      afterPaint(() => {
        if (seq !== loadSeq.current) return;
        call('filesVolumeFreeSpace', l.dir).then(
          (f: any) => seq === loadSeq.current && setFreeSpace(Array.isArray(f) ? f[0] : Number(f)),
          () => seq === loadSeq.current && setFreeSpace(null),
        );
      });
    }
  };

  const load = useCallback(
    async (path: string, lim = limit) => {
      const seq = ++loadSeq.current;
      setBusy(true);
      setError(null);
      try {
        const opts = listOpts(showHidden, lim, sortKey, sortDesc);
        const key = listKey(path, opts);
        const early = asked.current;
        asked.current = null;
        const l: Listing = await (early?.key === key ? early.answer : call('filesList', path, opts));
        if (seq !== loadSeq.current) return;
        // The new rows are drawn at once, in the frame the answer arrives in.
        flushSync(() => settle(path, l, key));
      } catch (e) {
        if (seq === loadSeq.current) showError(e);
      } finally {
        if (seq === loadSeq.current) setBusy(false);
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [provider, showHidden, sortKey, sortDesc, limit],
  );

  const reload = useCallback(() => {
    if (dir) void load(dir);
  }, [dir, load]);

  // Opening a folder asks for its listing at once, with the settings that will be in force there, and
  // moves to the folder when the answer is in (or after OPEN_WAIT_MS, showing it as loading): the
  // page stays idle while a large listing streams in, and the folder and its rows appear together,
  // drawn once. When the answer is late, the load that follows takes it when it asks the same.
  const inForce = useRef({ dir, showHidden, sortKey, sortDesc });
  inForce.current = { dir, showHidden, sortKey, sortDesc };
  const waiting = useRef<(() => void) | null>(null);
  const open = useCallback(
    (path: string, select?: string) => {
      // An earlier folder still waiting for its answer is entered first, so history keeps both.
      waiting.current?.();
      const go = () => {
        waiting.current = null;
        setTagFilter(null);
        setTrashOpen(false);
        setHits(null);
        setQuery('');
        setLimit(LIMIT);
        if (select) selectAfter.current = select;
        setColSel(null);
        setExpanded({});
        setTabs((ts) => {
          if (!ts.length) return [{ id: 1, dir: path, history: [path], pos: 0 }];
          return ts.map((t) => {
            if (t.id !== tabId) return t;
            const h = t.history.slice(0, t.pos + 1);
            if (h[h.length - 1] !== path) h.push(path);
            return { ...t, dir: path, history: h, pos: h.length - 1 };
          });
        });
      };
      const now = inForce.current;
      if (path === now.dir) return go();
      const o = memory.current.get(path) ?? now;
      const opts = listOpts(o.showHidden, LIMIT, o.sortKey, o.sortDesc);
      const key = listKey(path, opts);
      const answer: Promise<Listing> = call('filesList', path, opts);
      asked.current = { key, answer };
      const arrive = (l: Listing | null) => {
        if (waiting.current !== go) return;
        clearTimeout(timer);
        flushSync(() => {
          go();
          if (!l) return;
          // The answer is in: the folder is entered and its rows taken in in the same redraw.
          asked.current = null;
          ++loadSeq.current;
          switchFolder(path);
          settle(path, l, key);
        });
      };
      const timer = setTimeout(() => arrive(null), OPEN_WAIT_MS);
      waiting.current = go;
      answer.then(arrive, () => arrive(null));
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [tabId],
  );

  // Start: access, places, the first place.
  useEffect(() => {
    let gone = false;
    (async () => {
      try {
        const access = await call('filesAccessState');
        if (access === 'granted') {
          const ps: Place[] = (await call('filesPlaces')) ?? [];
          if (gone) return;
          setPlaces(ps);
          if (ps.length) open(ps[0].path);
        }
      } catch (e) {
        if (!gone) showError(e);
      } finally {
        if (!gone) setReady(true);
      }
    })();
    return () => void (gone = true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => switchFolder(dir),
    // Runs when the folder on show changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [dir]);

  // Each change of folder or of the listing's settings loads the folder, unless its listing is on
  // show already (an open takes its answer in itself). The tile's status follows once the rows are
  // drawn: the host redraws on it, and that work must not hold the rows up.
  useEffect(() => {
    if (!dir) return onFolder('');
    let gone = false;
    const report = () => afterPaint(() => !gone && onFolder(lastComponent(dir) || dir));
    if (applied.current === listKey(dir, listOpts(showHidden, limit, sortKey, sortDesc))) report();
    else void load(dir).finally(report);
    return () => void (gone = true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dir, load, onFolder]);

  // Recursive search of every sub-folder 150 ms after the last change, only when there is name
  // text; filter tokens alone narrow the loaded rows.
  const searchText = parseQuery(query).text;
  const [searching, setSearching] = useState(false);
  const [deepSearch, setDeepSearch] = useState(true);
  useEffect(() => {
    setHits(null);
    if (!dir || !searchText || !deepSearch) return;
    let gone = false;
    setSearching(true);
    const t = setTimeout(() => {
      call('filesSearch', dir, searchText, 500).then(
        (r: Entry[]) => !gone && setHits(r ?? []),
        (e: unknown) => !gone && showError(e),
      ).finally(() => !gone && setSearching(false));
    }, 150);
    return () => {
      gone = true;
      clearTimeout(t);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [searchText, dir, deepSearch]);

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
  }, [tagFilter, tagMap]);

  // ---- rows -------------------------------------------------------------------------------------
  const sorted: Entry[] = useMemo(() => {
    let base: Entry[];
    if (tagFilter) base = tagged ?? [];
    else if (hits) base = hits;
    else base = listing ? [...listing.folders, ...listing.files] : [];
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
  const isSelected = (r: Entry) => selSet.has(r.path);

  // List slots, built once per change of rows, not on every redraw of the manager.
  const { slots, rowSlots } = useMemo(() => listSlots(rows, heads, expanded, view === 'list'), [rows, heads, expanded, view]);
  slotOf.current = rowSlots;

  // The row a load asked to focus, once the rows are in their order. A focus that comes back with
  // a folder's scroll position leaves that position as it was.
  useEffect(() => {
    const want = pendingFocus.current;
    if (!want) return;
    pendingFocus.current = null;
    const i = Math.max(0, rows.findIndex((r) => r.path === want.path));
    if (want.keepScroll) quietFocus.current = i;
    setFocus(i);
    anchor.current = i;
  }, [rows]);

  const tagLabel = TAGS.find((t) => t.id === tagFilter)?.label ?? 'Tagged';
  const searchNote = tagFilter ? (tagged ? `${items(tagged.length)} tagged ${tagLabel}.` : 'Finding tagged files…')
    : !query.trim() ? null
    : !deepSearch ? 'Searching this folder only.'
    : !searchText ? 'Filter tokens with no search text only narrow this folder — add a name to search every sub-folder too.'
    : searching ? (hits ? 'searching every sub-folder…' : 'searching…')
    : hits ? `${plural(hits.length, 'match', 'matches')} across every sub-folder.` : 'searching…';

  const chosen = (): Entry[] => {
    const set = rows.filter(isSelected);
    if (set.length) return set;
    return rows[focus] ? [rows[focus]] : [];
  };

  // ---- actions ----------------------------------------------------------------------------------
  const actions = useFileActions({ provider, dir, showExt, open, reload, showError, setStatus, setUploadLine, setRenaming });
  const { act, openRow, commitRename, startRename, askDelete, undoRedo } = actions;
  const { clip, toClipboard, paste, clashDialog } = usePaste({ provider, dir, listing, reload, showError, setStatus });

  // ---- menus ------------------------------------------------------------------------------------
  const itemMenu = (ev: RMouseEvent, e: Entry) => {
    ev.preventDefault();
    let list = chosen();
    if (!selSet.has(e.path)) {
      setSelected([e.path]);
      list = [e];
    }
    openMenu(ev, itemMenuEntries(list, {
      dir, places, pins, tagMap,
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
        openTerminal: (p) => call('filesOpenTerminal', p).catch(showError),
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
      newFolder: () => setNewFolder(true),
      newTextDocument: () => void act(() => call('filesDropUpload', dir, 'New Text Document.txt', new Uint8Array())),
      paste: () => void paste(),
      openTerminal: () => dir && call('filesOpenTerminal', dir).catch(showError),
      undo: () => void undoRedo('filesUndo'),
      redo: () => void undoRedo('filesRedo'),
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
  const drag = useDragDrop({ provider, rows, selSet, selectedCount: selected.length, tempDir, open, act, dropFiles: actions.dropFiles });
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
    const sel = rows.filter((r) => selSet.has(r.path) && !r.dir);
    const first = sel[0] ?? (rows[focus] && !rows[focus].dir ? rows[focus] : null);
    if (!first) return;
    const set = sel.length > 1 ? sel : files;
    setLook({ set, start: Math.max(0, set.findIndex((e) => e.path === first.path)) });
  };

  const names = () => rows.map((x) => shownName(x.name, x.dir, showExt));
  const onKey = (ev: React.KeyboardEvent) => onFilesKey(ev, {
    editing: !!renaming || newFolder || editAddress !== null,
    view,
    readOnly: provider.readOnly,
    rows,
    focus,
    chosen,
    selectedRows: () => rows.filter(isSelected),
    // Grid columns as laid out (the grid reports its layout as it draws).
    gridColumns: () => (view === 'grid' ? gridLayoutRef.current?.columns ?? 1 : 1),
    viewHeight: () => viewHeight.current || rowsEl.current?.clientHeight || 0,
    names,
    typed,
    back: () => step(-1),
    forward: () => step(1),
    up: goUp,
    togglePreview: () => setPreviewOn((v) => !v),
    newFolder: () => setNewFolder(true),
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

  const goUp = () => {
    if (!listing?.parent || !dir) return;
    const from = dir;
    open(listing.parent, from);
  };
  const jump = (pos: number) => {
    if (!tab || pos < 0 || pos >= tab.history.length) return;
    setLimit(LIMIT);
    setTabs((ts) => ts.map((t) => (t.id === tabId ? { ...t, pos, dir: t.history[pos] } : t)));
  };
  const step = (d: number) => {
    if (tab) jump(tab.pos + d);
  };

  const newTab = (from?: string) => {
    const path = from ?? dir;
    if (!path) return;
    const id = Math.max(0, ...tabs.map((t) => t.id)) + 1;
    setTabs((ts) => [...ts, { id, dir: path, history: [path], pos: 0 }]);
    setTabId(id);
    setSelected([]);
  };
  const closeTab = (id: number) => {
    if (tabs.length < 2) return;
    const i = tabs.findIndex((t) => t.id === id);
    const rest = tabs.filter((t) => t.id !== id);
    setTabs(rest);
    if (id === tabId) setTabId((rest[i] ?? rest[rest.length - 1]).id);
  };

  const closeLook = useCallback(() => setLook(null), []);

  const toggleExpand = (path: string) => {
    if (expanded[path] !== undefined) {
      setExpanded((x) => {
        const next = { ...x };
        for (const k of Object.keys(next)) if (k === path || k.startsWith(path + '/')) delete next[k];
        return next;
      });
      return;
    }
    setExpanded((x) => ({ ...x, [path]: 'loading' }));
    call('filesList', path, { showHidden, limit: 500, sortBy: sortKey, sortDesc }).then(
      (l: Listing) => setExpanded((x) => (x[path] === 'loading' ? { ...x, [path]: [...(l?.folders ?? []), ...(l?.files ?? [])] } : x)),
      () => setExpanded((x) => (x[path] === 'loading' ? { ...x, [path]: [] } : x)),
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
  const selEntries = selected.length ? rows.filter(isSelected) : [];
  const statusBar = statusBarText({
    rows: rows.length,
    selected: selected.length,
    selectedBytes: selEntries.filter((e) => !e.dir).reduce((s, e) => s + e.size, 0),
    free: freeSpace,
    readOnly: ro,
    truncated: !!listing?.truncated,
  });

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
    renamed: (e, v) => (v === null ? setRenaming(null) : commitRename(e, v)),
    selectChild: (path) => setSelected([path]),
    openChild: (e) => openRow(e),
  };

  return (
    <div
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
          try { await call('filesEjectDrive', p.path); setStatus(`Ejected ${p.label}`); } catch (e) { showError(e); }
        }} />

      <main className="files-main">
        <TabStrip tabs={tabs} current={tabId} choose={setTabId} newTab={newTab} closeTab={closeTab}
          keepOnly={(t) => { setTabs([t]); setTabId(t.id); }} openMenu={openMenu} />

        <NavBar provider={provider} tab={tab} dir={dir} hasParent={!!listing?.parent} busy={busy} ready={ready} showHidden={showHidden}
          editAddress={editAddress} setEditAddress={setEditAddress} query={query} setQuery={setQuery}
          open={open} step={step} jump={jump} up={goUp} openMenu={openMenu} setMenu={setMenu} />

        <Toolbar readOnly={ro} hasFolder={!!dir} clipNames={clip.paths.length ? clip.names : []} uploading={actions.uploading}
          sortKey={sortKey} sortDesc={sortDesc} arrange={arrange} view={view} gridSize={gridSize} previewOn={previewOn}
          onNewFolder={() => setNewFolder(true)} onPaste={() => void paste()} onUpload={() => void actions.upload()} onSort={chooseSort}
          onArrange={setArrange} onGridSize={setGridSize} onView={setView} onPreview={() => setPreviewOn((v) => !v)} openMenu={openMenu} />
        <MessageLines upload={uploadLine} status={status} />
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
        {error && <ErrorBanner error={error} knownFolder={places[0] ? () => open(places[0].path) : null} />}

        {!trashOpen && view === 'list' && (
          <ListHeader columns={columns} onColumns={setColumns} sortKey={sortKey} sortDesc={sortDesc} onSort={chooseSort}
            onMenu={(ev, mi) => openMenu(ev, mi)} />
        )}
        {trashOpen ? (
          <TrashPanel provider={provider} onStatus={setStatus} onOpenFolder={(p) => open(p)} onChanged={reload} />
        ) : (
          <div className="files-body">
            {view === 'columns' && dir && (
              <ColumnsView provider={provider} trail={crumbs(dir).map((c) => c.path)} rows={rows} showHidden={showHidden} showExt={showExt}
                selected={colSel} onOpen={(p) => open(p)} onOpenRow={(e) => openRow(e)}
                onSelect={(e) => { setColSel(e.path); const i = rows.indexOf(e); if (i >= 0) setFocus(i); setSelected([e.path]); }} />
            )}
            {view === 'gallery' && (
              <GalleryView provider={provider} rows={rows} focus={focus} showExt={showExt} selected={selected}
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
              {newFolder && (
                <div className="files-row editing">
                  <RenameField initial="New Folder" onDone={(v) => {
                    setNewFolder(false);
                    const name = v?.trim();
                    if (name && dir) void act(() => call('filesMkdir', dir, name));
                  }} />
                </div>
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

      {menu && <MenuView menu={menu} onClose={() => setMenu(null)} />}
      {actions.confirmDialog}
      {clashDialog}
      {actions.batchDialog}

      {look && (
        <QuickLook provider={provider} set={look.set} start={look.start}
          onFocus={(e) => { const i = rows.findIndex((r) => r.path === e.path); if (i >= 0) setFocus(i); }}
          onClose={closeLook} />
      )}

      {props && <PropertiesDialog provider={provider} entries={props} onClose={() => setProps(null)} onChanged={reload} />}
    </div>
  );
});

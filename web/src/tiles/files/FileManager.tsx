// One file manager over one provider: sidebar, tabs, navigation, rows in list or grid, search,
// preview, the Recycle Bin panel, properties, menus and every action that changes files.
import { Fragment, memo, useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent as RMouseEvent } from 'react';
import { flushSync } from 'react-dom';
import type { FileProvider } from './provider';
import {
  classifyError, clashQuestion, matches, parseQuery, deleteQuestion, dragOutData, DROP_MAX_BYTES, engineReadsDownloadUrl, extensionChanged,
  FILES_TYPE, formatSize, iconKind, items, wantsThumbnail, kindDescription, lastComponent, namesShown, PIN_TYPE, plural,
  planPaste, progressLine, progressShare, progressTitle, renameTarget, shownName, sortRows, TRASH_TYPE, tooBigToDrop,
  uploadSummary, type ClashChoice, type DropProgress, type Entry, type SortKey,
} from './rules';
import {
  addRecent, clipboard, movePin, pin, pinned, recents, setTag, TAGS, tags, unpin, useStore, type Clip,
} from './stores';
import { Preview, Thumb } from './Preview';
import { QuickLook } from './QuickLook';
import { cellText, defaultColumns, ListHeader, type Columns } from './ListHeader';
import { ColumnsView } from './ColumnsView';
import { GalleryView } from './GalleryView';
import { PlaceTree } from './PlaceTree';
import {
  ARRANGE_LABELS, arrangeRows, bandScroll, freshTypeAhead, historyMenus, intersects, moveFocus, rangeSelection, suggestionBase, suggestions,
  SUGGEST_LIMIT, SUGGEST_MS, typeAhead, type Arrange,
} from './navigation';
import { TrashPanel } from './TrashPanel';
import { cellBox, gridLayout, linesInView, nearestScroll, OVERSCAN, poolSize, windowRange, type GridLayout } from './virtual';
import { PropertiesDialog } from './PropertiesDialog';
import { useAskedScroll, useScrollFollow } from './useScrollFollow';

interface Listing { dir: string; parent: string | null; folders: Entry[]; files: Entry[]; truncated: boolean }
interface Place { label: string; path: string; kind: 'folder' | 'drive'; removable?: boolean }
interface Tab { id: number; dir: string; history: string[]; pos: number }
type View = 'list' | 'grid' | 'columns' | 'gallery';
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
type MenuItem = { label: string; run?: () => void; disabled?: boolean; danger?: boolean; swatch?: string } | 'sep';
interface Menu { x: number; y: number; items: MenuItem[] }

const LIMIT = 2000;
// How long opening a folder waits for its listing before showing the folder as loading.
const OPEN_WAIT_MS = 100;
interface ListOpts { showHidden: boolean; limit: number; sortBy: SortKey; sortDesc: boolean }
const listOpts = (showHidden: boolean, limit: number, sortBy: SortKey, sortDesc: boolean): ListOpts => ({ showHidden, limit, sortBy, sortDesc });
const listKey = (path: string, opts: ListOpts) => JSON.stringify([path, opts.showHidden, opts.limit, opts.sortBy, opts.sortDesc]);

// Runs `fn` once the page has drawn its next frame: for work whose result can wait a frame and
// that would otherwise hold up the drawing of what the person is waiting for.
function afterPaint(fn: () => void) {
  requestAnimationFrame(() => setTimeout(fn, 0));
}
const ASK_FIRST = ['exe', 'msi', 'bat', 'cmd', 'sh', 'ps1', 'scr', 'appimage', 'app'];
const ROW_H = 26;

// A cut list already pasted once: the desktop clipboard may still hold it (it cannot be emptied
// from here), but pasting it a second time would move files that are no longer there.
let pastedCut: string | null = null;

// Kept from redrawing when only its host redraws: with a large folder open a redraw walks every row.
export const FileManager = memo(function FileManager({ provider, onFolder }: { provider: FileProvider; onFolder(name: string): void }) {
  const call = provider.call.bind(provider);
  const [ready, setReady] = useState(false);
  const [places, setPlaces] = useState<Place[]>([]);
  const [listing, setListing] = useState<Listing | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ kind: string; text: string } | null>(null);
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
  const [menu, setMenu] = useState<Menu | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [newFolder, setNewFolder] = useState(false);
  const [confirm, setConfirm] = useState<{ text: string; list?: string[]; ok: string; run: () => void } | null>(null);
  const [clash, setClash] = useState<{ names: string[]; run: (c: ClashChoice) => void } | null>(null);
  const [batch, setBatch] = useState<{ entries: Entry[]; base: string } | null>(null);
  const [props, setProps] = useState<Entry[] | null>(null);
  const [progress, setProgress] = useState<DropProgress | null>(null);
  const [dropping, setDropping] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [editAddress, setEditAddress] = useState<string | null>(null);
  const [arrange, setArrange] = useState<Arrange>('none');
  const [columns, setColumns] = useState<Columns>(defaultColumns);
  // Folders opened in place in the list: their content, or 'loading'.
  const [expanded, setExpanded] = useState<Record<string, Entry[] | 'loading'>>({});
  const slotOf = useRef<number[]>([]);
  const acts = useRef<RowActs>(null!);
  const osWrite = useRef<Promise<unknown>>(Promise.resolve());
  const [gridSize, setGridSize] = useState(76);
  const [look, setLook] = useState<{ set: Entry[]; start: number } | null>(null);
  const [suggested, setSuggested] = useState<{ name: string; path: string }[]>([]);
  const [band, setBand] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  const anchor = useRef(0);
  const typed = useRef(freshTypeAhead());
  const slowClick = useRef<{ path: string; at: number; timer: ReturnType<typeof setTimeout> | null }>({ path: '', at: 0, timer: null });
  // The framework offers the pages no temporary folder here, so dragged-out folders carry no archive.
  const tempDir: string | null = null;
  const cancelDrop = useRef(false);
  const rowsEl = useRef<HTMLDivElement>(null);
  // The rows' scroll position as last scrolled, kept so that leaving a folder need not ask the
  // browser for it (which would lay the page out again in the middle of the change).
  const scrolled = useRef(0);
  // The rows' height as last measured.
  const viewHeight = useRef(0);
  // The icon grid's layout as last drawn.
  const gridLayoutRef = useRef<GridLayout | null>(null);
  const selectAfter = useRef<string | null>(null);
  const clip = useStore(clipboard);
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
  }, [sorted, arrange, tagMap]);

  const selSet = useMemo(() => new Set(selected), [selected]);
  const isSelected = (r: Entry) => selSet.has(r.path);

  // List slots: a header takes a row's height above its group's first row, and an expanded folder's
  // content follows its row. Built once per change of rows, not on every redraw of the manager.
  const { slots, rowSlots } = useMemo((): { slots: Slot[] | null; rowSlots: number[] } => {
    // Without headers or open folders each row is its own slot: nothing to build for a large folder.
    if (!heads.size && (view !== 'list' || !Object.keys(expanded).length)) return { slots: null, rowSlots: [] };
    const out: Slot[] = [];
    const at: number[] = [];
    const inside = (path: string, level: number) => {
      const got = expanded[path];
      if (got === undefined) return;
      if (got === 'loading') out.push({ note: 'Loading…', level, key: path });
      else if (!got.length) out.push({ note: 'Empty', level, key: path });
      else
        for (const c of got) {
          out.push({ child: c, level });
          if (c.dir) inside(c.path, level + 1);
        }
    };
    rows.forEach((e, i) => {
      const h = heads.get(i);
      if (h !== undefined) out.push({ head: h });
      at.push(out.length);
      out.push({ i });
      if (e.dir && view === 'list') inside(e.path, 1);
    });
    return { slots: out, rowSlots: at };
  }, [rows, heads, expanded, view]);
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
  const act = async (fn: () => Promise<unknown>, after?: string) => {
    try {
      await fn();
      if (after) setStatus(after);
      reload();
    } catch (e) {
      showError(e);
    }
  };

  const openRow = (e: Entry, force = false) => {
    if (e.dir) return open(e.path);
    const ext = e.name.includes('.') ? e.name.slice(e.name.lastIndexOf('.') + 1).toLowerCase() : '';
    if (!force && ASK_FIRST.includes(ext)) {
      setConfirm({
        text: `Open "${e.name}"? This launches it with your system's default handler.`,
        ok: 'Open',
        run: () => openRow(e, true),
      });
      return;
    }
    addRecent(e.path, e.name);
    call('filesOpen', e.path).catch(showError);
  };

  const commitRename = (e: Entry, typed: string) => {
    setRenaming(null);
    const target = renameTarget(e.name, typed, !showExt, e.dir);
    if (!target || target === e.name) return;
    const go = () => act(() => call('filesRename', e.path, target));
    if (!e.dir && extensionChanged(e.name, target)) {
      setConfirm({
        text: 'If you change a file name extension, the file might become unusable. Are you sure you want to change it?',
        ok: 'Yes',
        run: go,
      });
    } else void go();
  };

  const startRename = (list: Entry[]) => {
    if (!list.length || provider.readOnly) return;
    if (list.length === 1) setRenaming(list[0].path);
    else setBatch({ entries: list, base: shownName(list[0].name, list[0].dir, false) });
  };

  const askDelete = (list: Entry[], permanent: boolean) => {
    if (!list.length) return;
    const names = list.map((e) => e.name);
    setConfirm({
      text: deleteQuestion(names, permanent),
      list: names.length > 1 ? names : undefined,
      ok: permanent ? 'Delete permanently' : 'Move to Recycle Bin',
      run: () => act(() => call(permanent ? 'filesDeletePermanent' : 'filesDelete', list.map((e) => e.path))),
    });
  };

  const toClipboard = (list: Entry[], cut: boolean) => {
    if (!list.length) return;
    clipboard.set({ paths: list.map((e) => e.path), names: list.map((e) => e.name), cut });
    pastedCut = null;
    setStatus(`${cut ? 'Cut' : 'Copied'} ${items(list.length)}`);
    osWrite.current = call('filesOsClipboardWrite', list.map((e) => e.path), cut).catch(() => undefined);
  };

  const paste = async () => {
    if (!dir || !listing) return;
    let src: Clip | null = null;
    // A copy or cut made a moment ago must reach the desktop clipboard before it is read back,
    // or the paste would take whatever was there before.
    await osWrite.current;
    const os = await call('filesOsClipboardRead').catch(() => null);
    if (Array.isArray(os) && Array.isArray(os[0]) && os[0].length) {
      const key = JSON.stringify(os[0]);
      if (!(os[1] && key === pastedCut)) src = { paths: os[0], names: os[0].map(lastComponent), cut: !!os[1] };
    }
    if (!src && clip.paths.length) src = clip;
    if (!src) return;
    const from = src;
    const input = { paths: from.paths, cut: from.cut, destDir: listing.dir, rows: [...listing.folders, ...listing.files] };
    const run = async (choice: ClashChoice | null) => {
      setClash(null);
      const plan = planPaste(input, choice);
      try {
        if (plan.trash.length) await call('filesDelete', plan.trash);
        if (plan.paste.length) await call(from.cut ? 'filesMove' : 'filesCopy', plan.paste, listing.dir);
        if (from.cut) {
          pastedCut = JSON.stringify(from.paths);
          const c = clipboard.get();
          if (c.cut && JSON.stringify(c.paths) === pastedCut) clipboard.set({ paths: [], names: [], cut: false });
        }
      } catch (e) {
        showError(e);
      }
      reload();
    };
    const first = planPaste(input, null);
    if (first.clashes.length) setClash({ names: first.clashes, run: (c) => void run(c) });
    else await run(null);
  };

  const upload = async () => {
    if (!dir) return;
    setUploading(true);
    try {
      const r = await call('filesUpload', dir);
      if (r) {
        const saved: unknown[] = r.saved ?? [];
        const skipped: string[] = (r.skipped ?? []).map(String);
        setUploadLine(uploadSummary(saved.length, skipped));
        if (saved.length) reload();
      }
    } catch (e) {
      setUploadLine(String(e));
    } finally {
      setUploading(false);
    }
  };

  const dropFiles = async (files: File[]) => {
    if (!dir || !files.length) return;
    cancelDrop.current = false;
    const skipped: string[] = [];
    let added = 0;
    const p: DropProgress = {
      total: files.length, done: 0, bytesDone: 0, bytesTotal: files.reduce((s, f) => s + f.size, 0),
      name: files[0].name, startedAt: Date.now(),
    };
    setProgress({ ...p });
    for (let i = 0; i < files.length; i++) {
      if (cancelDrop.current) {
        skipped.push(`…and ${files.length - i} more — cancelled`);
        break;
      }
      const f = files[i];
      p.name = f.name;
      setProgress({ ...p });
      if (f.size > DROP_MAX_BYTES) {
        skipped.push(tooBigToDrop(f.name));
      } else {
        try {
          const bytes = new Uint8Array(await f.arrayBuffer());
          await call('filesDropUpload', dir, f.name, bytes);
          added++;
        } catch (e) {
          skipped.push(`${f.name} — ${String(e instanceof Error ? e.message : e)}`);
        }
      }
      p.done++;
      p.bytesDone += f.size;
      setProgress({ ...p });
    }
    setProgress(null);
    setUploadLine(uploadSummary(added, skipped));
    if (added) reload();
  };

  const undoRedo = async (which: 'filesUndo' | 'filesRedo') => {
    try {
      const r = await call(which);
      setStatus(r?.message ?? '');
      if (r?.dir && r.dir !== dir) open(r.dir);
      else reload();
    } catch (e) {
      setStatus(String(e));
    }
  };

  const copyAsPath = (list: Entry[]) => {
    const text = list.map((e) => e.path).join('\n');
    navigator.clipboard?.writeText(text).then(
      () => setStatus(list.length === 1 ? 'Copied path' : `Copied ${list.length} paths`),
      () => setStatus('Could not access the clipboard'),
    ) ?? setStatus('Could not access the clipboard');
  };

  // ---- menus ------------------------------------------------------------------------------------
  const itemMenu = (ev: RMouseEvent, e: Entry) => {
    ev.preventDefault();
    let list = chosen();
    if (!selSet.has(e.path)) {
      setSelected([e.path]);
      list = [e];
    }
    const single = list.length === 1;
    const desktop = places.find((p) => p.label === 'Desktop');
    const allZip = list.every((x) => !x.dir && x.name.toLowerCase().endsWith('.zip'));
    const isPinned = single && pins.some((p) => p.path === list[0].path);
    const paths = list.map((x) => x.path);
    const mi: MenuItem[] = [
      { label: 'Open', disabled: !single, run: () => openRow(list[0]) },
      { label: 'Open with…', disabled: !(single && !list[0].dir), run: () => call('filesOpenWith', list[0].path).catch((x: unknown) => setStatus(String(x))) },
      { label: single ? 'Rename' : 'Rename… (batch)', run: () => startRename(list) },
      { label: 'Duplicate', run: () => act(() => call('filesDuplicate', paths)) },
      'sep',
      { label: 'Cut', run: () => toClipboard(list, true) },
      { label: 'Copy', run: () => toClipboard(list, false) },
      { label: 'Copy as path', run: () => copyAsPath(list) },
      'sep',
      { label: 'Compress to Zip', run: () => { setStatus('Compressing…'); void act(() => call('filesCompress', paths, dir), 'Created zip archive'); } },
      ...(allZip
        ? [{ label: 'Extract All…', run: () => { setStatus('Extracting…'); void act(async () => { for (const p of paths) await call('filesExtractZip', p, dir); }, 'Extracted archive'); } }]
        : []),
      { label: 'Create shortcut', run: () => act(() => call('filesCreateShortcuts', paths, dir), paths.length === 1 ? 'Created shortcut' : `Created ${paths.length} shortcuts`) },
      {
        label: 'Send to > Desktop (create shortcut)', disabled: !desktop,
        run: () => desktop && act(() => call('filesCreateShortcuts', paths, desktop.path), paths.length === 1 ? 'Created shortcut on Desktop' : `Created ${paths.length} shortcuts on Desktop`),
      },
      ...(single && list[0].dir ? [{ label: 'Open in Terminal', run: () => call('filesOpenTerminal', list[0].path).catch(showError) }] : []),
      {
        label: isPinned ? 'Remove from Quick access' : 'Pin to Quick access', disabled: !(single && list[0].dir),
        run: () => (isPinned ? unpin(list[0].path) : pin(list[0].path, list[0].name)),
      },
      'sep',
      ...TAGS.map((t) => ({ label: `Tag: ${t.label}`, swatch: t.color, run: () => setTag(paths, t.id) })),
      { label: 'Clear color tag', disabled: !paths.some((p) => tagMap[p]), run: () => setTag(paths, null) },
      'sep',
      { label: single ? 'Get Info' : `Get Info (${list.length} items)`, run: () => setProps(list) },
      { label: 'Delete', danger: true, run: () => askDelete(list, false) },
    ];
    openMenu(ev, mi);
  };

  const backgroundMenu = async (ev: RMouseEvent) => {
    ev.preventDefault();
    const x = ev.clientX;
    const y = ev.clientY;
    const peek = await call('filesUndoPeek').catch(() => null);
    const sortBy = (k: SortKey) => () => chooseSort(k);
    const mi: MenuItem[] = [
      { label: 'New Folder', run: () => setNewFolder(true) },
      { label: 'New Text Document', run: () => act(() => call('filesDropUpload', dir, 'New Text Document.txt', new Uint8Array())) },
      { label: 'Paste', disabled: !clip.paths.length, run: () => void paste() },
      { label: 'Open in Terminal', run: () => dir && call('filesOpenTerminal', dir).catch(showError) },
      ...(peek?.undo ? [{ label: `Undo ${peek.undo}`, run: () => void undoRedo('filesUndo') }] : []),
      ...(peek?.redo ? [{ label: `Redo ${peek.redo}`, run: () => void undoRedo('filesRedo') }] : []),
      'sep',
      { label: 'Sort by Name', run: sortBy('name') },
      { label: 'Sort by Date Modified', run: sortBy('modified') },
      { label: 'Sort by Size', run: sortBy('size') },
      { label: 'Sort by Type', run: sortBy('type') },
      { label: 'Show hidden items', run: () => setShowHidden((v) => !v) },
      { label: showExt ? 'Hide extensions' : 'Show extensions', run: () => setShowExt((v) => !v) },
      { label: 'Refresh', run: reload },
    ];
    setMenu(place(x, y, mi));
  };

  const place = (x: number, y: number, mi: MenuItem[]): Menu => ({
    x: Math.min(x, window.innerWidth - 190),
    y: Math.min(y, window.innerHeight - 8 - 28 * mi.length),
    items: mi,
  });
  // A click that opens a menu must not reach the manager, whose clicks close menus.
  const openMenu = (ev: RMouseEvent, mi: MenuItem[]) => {
    ev.stopPropagation();
    setMenu(place(ev.clientX, ev.clientY, mi));
  };

  const chooseSort = (k: SortKey) => {
    if (k === sortKey) setSortDesc((d) => !d);
    else {
      setSortKey(k);
      setSortDesc(false);
    }
  };

  // ---- drag and drop ------------------------------------------------------------------------------
  const dragStart = (ev: DragEvent, e: Entry) => {
    const list = selSet.has(e.path) && selected.length > 1 ? rows.filter(isSelected) : [e];
    const out = dragOutData(list, {
      fileAddress: provider.fileAddress,
      writable: !provider.readOnly,
      tempDir,
      downloadLines: engineReadsDownloadUrl(navigator.userAgent),
      uuid: () => crypto.randomUUID(),
    });
    for (const [type, value] of out.data) ev.dataTransfer.setData(type, value);
    ev.dataTransfer.effectAllowed = 'copyMove';
    for (const [from, to] of out.zips) call('filesZipEntryTo', from, to).catch(() => undefined);
  };

  const spring = useRef<{ path: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const [springing, setSpringing] = useState<string | null>(null);
  const overFolder = (ev: DragEvent, e: Entry) => {
    const t = ev.dataTransfer.types;
    if (!t.includes(FILES_TYPE) && !t.includes(TRASH_TYPE)) return;
    ev.preventDefault();
    ev.stopPropagation();
    ev.dataTransfer.dropEffect = ev.ctrlKey ? 'copy' : 'move';
    if (spring.current?.path !== e.path) {
      if (spring.current) clearTimeout(spring.current.timer);
      setSpringing(e.path);
      spring.current = { path: e.path, timer: setTimeout(() => { spring.current = null; setSpringing(null); open(e.path); }, 700) };
    }
  };
  const leaveFolder = () => {
    if (spring.current) clearTimeout(spring.current.timer);
    spring.current = null;
    setSpringing(null);
  };
  const dropOnFolder = (ev: DragEvent, e: Entry) => {
    leaveFolder();
    const trash = ev.dataTransfer.getData(TRASH_TYPE);
    const files = ev.dataTransfer.getData(FILES_TYPE);
    if (!trash && !files) return;
    ev.preventDefault();
    ev.stopPropagation();
    try {
      if (trash) {
        const ids: string[] = JSON.parse(trash);
        void act(() => call('filesRestoreTrash', ids), ids.length === 1 ? 'Restored' : `Restored ${ids.length} items`);
        return;
      }
      const paths = (JSON.parse(files) as string[]).filter((p) => p !== e.path);
      if (paths.length) void act(() => call(ev.ctrlKey ? 'filesCopy' : 'filesMove', paths, e.path));
    } catch {
      /* not our data */
    }
  };

  const dropOnTile = (ev: DragEvent) => {
    setDropping(false);
    if (!ev.dataTransfer.files?.length || provider.readOnly) return;
    ev.preventDefault();
    void dropFiles(Array.from(ev.dataTransfer.files));
  };

  // ---- keyboard -----------------------------------------------------------------------------------
  // Grid columns as laid out: the cells sharing the first cell's top edge.
  // Grid columns as laid out (the grid reports its layout as it draws).
  const gridColumns = (): number => (view === 'grid' ? gridLayoutRef.current?.columns ?? 1 : 1);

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

  // Keys of the columns view: Up, Down, Home and End move its choice through the folder's rows,
  // Right opens the chosen folder, Left goes up, Enter opens the choice, letters type ahead.
  const columnKey = (key: string): boolean => {
    const at = rows.findIndex((r) => r.path === colSel);
    const choose = (i: number) => {
      const e = rows[i];
      if (!e) return;
      setColSel(e.path);
      setFocus(i);
      setSelected([e.path]);
    };
    if (key === 'ArrowDown') choose(Math.min(rows.length - 1, at + 1));
    else if (key === 'ArrowUp') choose(Math.max(0, at - 1));
    else if (key === 'Home') choose(0);
    else if (key === 'End') choose(rows.length - 1);
    else if (key === 'ArrowRight') {
      if (at >= 0 && rows[at].dir) open(rows[at].path);
    } else if (key === 'ArrowLeft') goUp();
    else if (key === 'Enter') {
      if (at >= 0) openRow(rows[at]);
    } else if (key.length === 1 && key !== ' ') {
      const r = typeAhead(typed.current, key, Date.now(), rows.map((x) => shownName(x.name, x.dir, showExt)), Math.max(0, at));
      typed.current = r.state;
      if (r.index != null) choose(r.index);
    } else return false;
    return true;
  };

  const onKey = (ev: React.KeyboardEvent) => {
    if ((ev.target as HTMLElement).closest('input, textarea') || renaming || newFolder || editAddress !== null) return;
    const ctrl = ev.ctrlKey || ev.metaKey;
    const key = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;
    const list = chosen();
    if ((ev.altKey && ev.key === 'ArrowLeft') || (ev.metaKey && ev.key === '[') || (ev.key === 'Backspace' && !ctrl)) step(-1);
    else if ((ev.altKey && ev.key === 'ArrowRight') || (ev.metaKey && ev.key === ']')) step(1);
    else if ((ev.altKey || ev.metaKey) && ev.key === 'ArrowUp') goUp();
    else if (ev.altKey && key === 'p') setPreviewOn((v) => !v);
    else if (ctrl && ev.shiftKey && key === 'n') setNewFolder(true);
    else if (ctrl && key === 't') newTab();
    else if (ctrl && key === 'w') closeTab(tabId);
    else if (ev.ctrlKey && ev.key === 'Tab') {
      if (tabs.length < 2) return;
      const i = tabs.findIndex((t) => t.id === tabId);
      setTabId(tabs[(i + (ev.shiftKey ? -1 : 1) + tabs.length) % tabs.length].id);
    } else if (ev.key === 'F5') reload();
    else if ((ctrl && key === 'l') || (ev.altKey && key === 'd')) setEditAddress(dir ?? '');
    else if (ctrl && key === 'd') {
      if (list.length && !provider.readOnly) void act(() => call('filesDuplicate', list.map((e) => e.path)));
    } else if (ctrl && key === 'a') setSelected(rows.map((r) => r.path));
    else if (ctrl && key === 'c') toClipboard(list, false);
    else if (ctrl && key === 'x') toClipboard(list, true);
    else if (ctrl && key === 'v') void paste();
    else if (ctrl && (key === 'y' || (ev.shiftKey && key === 'z'))) void undoRedo('filesRedo');
    else if (ctrl && key === 'z') void undoRedo('filesUndo');
    else if (ev.key === 'Delete' || (ctrl && ev.key === 'Backspace')) askDelete(list, ev.shiftKey);
    else if (ev.key === 'F2') startRename(rows.filter(isSelected));
    else if ((ev.altKey && ev.key === 'Enter') || (ctrl && key === 'i')) {
      if (list.length) setProps(list);
    } else if (view === 'columns' && !ctrl && !ev.altKey && columnKey(ev.key)) {
      // handled by the columns view's own keys
    } else if (ev.key === 'Enter' && !ev.altKey) {
      const sel = rows.filter(isSelected);
      const target = sel.length === 1 ? sel[0] : rows[focus];
      if (target) openRow(target);
    } else if (ev.key === ' ') quickLook();
    else {
      const to = moveFocus(ev.key, focus, rows.length, gridColumns(), viewHeight.current || rowsEl.current?.clientHeight || 0, view === 'grid');
      if (to != null) focusTo(to, ev.shiftKey);
      else if (ev.key.length === 1 && !ctrl && !ev.altKey) {
        const r = typeAhead(typed.current, ev.key, Date.now(), rows.map((x) => shownName(x.name, x.dir, showExt)), focus);
        typed.current = r.state;
        if (r.index != null) focusTo(r.index, false);
      } else return;
    }
    ev.preventDefault();
  };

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

  // The folders beside a crumb, for its caret's menu; the current one marked.
  const siblingMenu = async (ev: RMouseEvent, parent: string, current: string) => {
    ev.stopPropagation();
    const x = ev.clientX;
    const y = ev.clientY;
    setMenu(place(x, y, [{ label: 'loading…', disabled: true }]));
    const l: Listing | null = await call('filesList', parent, { showHidden, limit: 500, sortBy: 'name', sortDesc: false }).catch(() => null);
    const folders = l?.folders ?? [];
    // Only while the menu still waits for this answer.
    setMenu((m) => {
      const waiting = m?.items.length === 1 && m.items[0] !== 'sep' && m.items[0].label === 'loading…';
      if (!waiting) return m;
      return place(x, y, folders.length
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
      call('filesList', base.dir, { showHidden, limit: SUGGEST_LIMIT, sortBy: 'name', sortDesc: false }).then(
        (l: Listing) => !gone && setSuggested(suggestions(l?.folders ?? [], base.prefix)),
        () => undefined,
      );
    }, SUGGEST_MS);
    return () => {
      gone = true;
      clearTimeout(t);
    };
    // Follows the typed text only.
  }, [editAddress]);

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
  }, [focus]);

  // Rubber-band selection on empty space of the list or grid; near or past the top and bottom
  // edges the view scrolls on each frame and the band grows with it.
  const startBand = (ev: React.PointerEvent<HTMLDivElement>) => {
    const el = rowsEl.current;
    if (ev.button !== 0 || !el || (ev.target as HTMLElement).closest('.files-row, button, input, a, textarea, select')) return;
    const box = el.getBoundingClientRect();
    const keep = ev.ctrlKey || ev.metaKey || ev.shiftKey ? selected.slice() : [];
    if (!keep.length) setSelected([]);
    const x0 = ev.clientX - box.left + el.scrollLeft;
    const y0 = ev.clientY - box.top + el.scrollTop;
    let px = ev.clientX;
    let py = ev.clientY;
    let raf = 0;
    const update = () => {
      const b = el.getBoundingClientRect();
      const x1 = px - b.left + el.scrollLeft;
      const y1 = py - b.top + el.scrollTop;
      setBand({ x0, y0, x1, y1 });
      const rect = { left: Math.min(x0, x1), right: Math.max(x0, x1), top: Math.min(y0, y1), bottom: Math.max(y0, y1) };
      const hit = new Set(keep);
      if (view === 'list') {
        // Rows are laid out by slot; those outside the drawn window are computed, not measured.
        rows.forEach((r, i) => {
          const top = (slotOf.current[i] ?? i) * ROW_H;
          if (intersects(rect, { left: 0, right: el.scrollWidth, top, bottom: top + ROW_H })) hit.add(r.path);
        });
      } else {
        // Cells are placed by the grid's layout; those outside the drawn part are computed too.
        const g = gridLayoutRef.current;
        if (g) {
          for (const line of g.lines) {
            for (let i = line.first; i < line.last; i++) {
              const left = GRID_PAD + (i - line.first) * g.pitch;
              const top = GRID_PAD + line.top;
              if (rows[i] && intersects(rect, { left, top, right: left + g.cellW, bottom: top + line.height })) hit.add(rows[i].path);
            }
          }
        }
      }
      setSelected([...hit]);
    };
    const tick = () => {
      const b = el.getBoundingClientRect();
      const dy = bandScroll(py, b.top, b.bottom);
      if (dy) {
        el.scrollTop += dy;
        update();
      }
      raf = requestAnimationFrame(tick);
    };
    const move = (e: PointerEvent) => {
      px = e.clientX;
      py = e.clientY;
      update();
    };
    const up = () => {
      cancelAnimationFrame(raf);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      setBand(null);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    raf = requestAnimationFrame(tick);
    ev.preventDefault();
  };

  // ---- drawing ------------------------------------------------------------------------------------
  if (ready && !places.length && !dir && !error) {
    return <div className="files-empty">Nothing to browse on this machine — no Home, no Documents, no drives this app can see.</div>;
  }

  const ro = provider.readOnly;
  const roTitle = 'This filesystem is read-only from here';
  const selEntries = selected.length ? rows.filter(isSelected) : [];
  const selBytes = selEntries.filter((e) => !e.dir).reduce((s, e) => s + e.size, 0);
  const statusBar =
    items(rows.length) +
    (selected.length ? ` · ${selected.length} selected` : '') +
    (selBytes > 0 ? ` (${formatSize(selBytes)})` : '') +
    (freeSpace != null && !ro ? ` · ${formatSize(freeSpace)} free` : '') +
    (listing?.truncated ? ' · more than shown' : '');

  const focused = rows[focus] ?? null;
  const previewed = view === 'columns' ? rows.find((r) => r.path === colSel) ?? null : focused;
  const usedTags = TAGS.map((t) => ({ ...t, count: Object.values(tagMap).filter((v) => v === t.id).length })).filter((t) => t.count);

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
    dragStart,
    over: overFolder,
    leave: leaveFolder,
    drop: dropOnFolder,
    toggle: toggleExpand,
    renamed: (e, v) => (v === null ? setRenaming(null) : commitRename(e, v)),
  };
  const rowProps = (e: Entry, i: number) => ({
    key: e.path,
    ...rowAttrs(e, i, { selected: selSet.has(e.path), focused: i === focus, spring: springing === e.path }, acts),
  });

  const nameCell = (e: Entry) =>
    renaming === e.path ? (
      <RenameField
        initial={shownName(e.name, e.dir, showExt)}
        onDone={(v) => (v === null ? setRenaming(null) : commitRename(e, v))}
      />
    ) : (
      <span className="files-name">{shownName(e.name, e.dir, showExt)}</span>
    );

  const caret = (e: Entry) => <Caret e={e} open={expanded[e.path] !== undefined} acts={acts} />;
  const badges = (e: Entry) => <Badges e={e} tag={tagMap[e.path]} />;

  return (
    <div
      className={'files-manager' + (dropping ? ' dropping' : '')}
      tabIndex={0}
      onKeyDown={onKey}
      onClick={() => setMenu(null)}
      onDragOver={(ev) => {
        if (ev.dataTransfer.types.includes('Files') && !ro) {
          ev.preventDefault();
          setDropping(true);
        }
      }}
      onDragLeave={(ev) => { if (ev.currentTarget === ev.target) setDropping(false); }}
      onDrop={dropOnTile}
    >
      <aside className="files-side">
        <Section title="Favorites"
          onDragOver={(ev) => { if (ev.dataTransfer.types.includes(FILES_TYPE)) ev.preventDefault(); }}
          onDrop={(ev) => {
            const d = ev.dataTransfer.getData(FILES_TYPE);
            if (!d) return;
            ev.preventDefault();
            try { for (const p of JSON.parse(d) as string[]) pin(p); } catch { /* not our data */ }
          }}>
          {pins.length ? pins.map((p) => (
            <div key={p.path} className={'files-place' + (p.path === sideDir ? ' current' : '')} draggable
              onDragStart={(ev) => ev.dataTransfer.setData(PIN_TYPE, p.path)}
              onDragOver={(ev) => { if (ev.dataTransfer.types.includes(PIN_TYPE)) ev.preventDefault(); }}
              onDrop={(ev) => { const from = ev.dataTransfer.getData(PIN_TYPE); if (from) { ev.preventDefault(); ev.stopPropagation(); movePin(from, p.path); } }}>
              <button className="link" onClick={() => open(p.path)}>{p.label}</button>
              <button className="x" title="Remove from Favorites" onClick={() => unpin(p.path)}>×</button>
            </div>
          )) : <div className="muted small">Right-click a folder → Pin to Quick access, or drag one here</div>}
        </Section>
        <Section title="Recents">
          {recent.length ? (
            <>
              {recent.slice(0, 8).map((r) => (
                <button key={r.path} className="files-place link" onClick={() => open(r.dir, r.path)}>
                  {r.name} <span className="muted small">{age(r.openedAt)}</span>
                </button>
              ))}
              <button className="link small" title="Clear Recents" onClick={() => recents.set([])}>Clear</button>
            </>
          ) : <div className="muted small">Files you open show up here</div>}
        </Section>
        <Section title="Locations">
          <button className={'files-place link' + (trashOpen ? ' current' : '')} onClick={() => setTrashOpen(true)}>Recycle Bin</button>
          {places.filter((p) => p.kind !== 'drive').map((p) => (
            <PlaceTree key={p.path} provider={provider} label={p.label} path={p.path} current={sideDir} showHidden={showHidden} onOpen={open} />
          ))}
        </Section>
        {places.some((p) => p.kind === 'drive') && (
          <Section title="This PC">
            {places.filter((p) => p.kind === 'drive').map((p) => (
              <PlaceTree key={p.path} provider={provider} label={p.label} path={p.path} current={sideDir} showHidden={showHidden} onOpen={open}
                extra={p.removable && (
                  <button title={`Eject ${p.label}`} onClick={async () => {
                    const home = places.find((q) => q.label === 'Home');
                    if (dir?.startsWith(p.path) && home) open(home.path);
                    try { await call('filesEjectDrive', p.path); setStatus(`Ejected ${p.label}`); } catch (e) { showError(e); }
                  }}>⏏</button>
                )} />
            ))}
          </Section>
        )}
        <Section title="Tags">
          {usedTags.length ? usedTags.map((t) => (
            <button key={t.id} className="files-place link" title={`Every file tagged ${t.label}`} onClick={() => { setTrashOpen(false); setTagFilter((f) => (f === t.id ? null : t.id)); }}>
              <span className="files-dot" style={{ background: t.color }} /> {t.label} <span className="muted small">{t.count}</span>
            </button>
          )) : <div className="muted small">Right-click a file → Tag: a color to start one</div>}
        </Section>
      </aside>

      <main className="files-main">
        <div className="files-tabs" role="tablist">
          {tabs.map((t) => (
            <div key={t.id} role="tab" aria-selected={t.id === tabId} className={'files-tab' + (t.id === tabId ? ' current' : '')}
              onClick={() => setTabId(t.id)}
              onAuxClick={(ev) => ev.button === 1 && closeTab(t.id)}
              onContextMenu={(ev) => { ev.preventDefault(); ev.stopPropagation(); openMenu(ev, [
                { label: 'New tab', run: () => newTab() },
                { label: 'Duplicate tab', run: () => newTab(t.history[t.pos]) },
                { label: 'Close tab', disabled: tabs.length < 2, run: () => closeTab(t.id) },
                { label: 'Close other tabs', disabled: tabs.length < 2, run: () => { setTabs([t]); setTabId(t.id); } },
              ]); }}>
              {lastComponent(t.history[t.pos]) || t.history[t.pos]}
              {tabs.length > 1 && <button className="x" title="Close tab" onClick={(ev) => { ev.stopPropagation(); closeTab(t.id); }}>×</button>}
            </div>
          ))}
          <button title="New tab (Ctrl+T)" onClick={() => newTab()}>+</button>
        </div>

        <div className="files-nav">
          <button title="Back" disabled={!tab || tab.pos === 0} onClick={() => step(-1)}>←</button>
          <button className="caret" title="Recent locations" disabled={!tab || tab.pos === 0}
            onClick={(ev) => tab && openMenu(ev, historyMenus(tab.history, tab.pos).back.map((h) => ({ label: lastComponent(h.path) || h.path, run: () => jump(h.index) })))}>▾</button>
          <button title="Forward" disabled={!tab || tab.pos >= tab.history.length - 1} onClick={() => step(1)}>→</button>
          <button className="caret" title="Forward locations" disabled={!tab || tab.pos >= tab.history.length - 1}
            onClick={(ev) => tab && openMenu(ev, historyMenus(tab.history, tab.pos).forward.map((h) => ({ label: lastComponent(h.path) || h.path, run: () => jump(h.index) })))}>▾</button>
          <button title="Up" disabled={!listing?.parent} onClick={goUp}>↑</button>
          {editAddress !== null ? (
            <input className="files-address" autoFocus value={editAddress} aria-label="Address"
              onFocus={(ev) => ev.target.select()}
              onChange={(ev) => setEditAddress(ev.target.value)}
              onKeyDown={(ev) => {
                if (ev.key === 'Enter') { const t = editAddress.trim(); setEditAddress(null); if (t) open(t); }
                if (ev.key === 'Escape') setEditAddress(null);
              }}
              onBlur={() => { const t = editAddress.trim(); setEditAddress(null); if (t && t !== dir) open(t); }} />
          ) : null}
          {editAddress !== null ? (
            suggested.length > 0 && (
              <div className="files-suggest" role="listbox">
                {suggested.map((f) => (
                  <button key={f.path} role="option" aria-selected={false} onMouseDown={(ev) => { ev.preventDefault(); setEditAddress(null); open(f.path); }}>{f.name}</button>
                ))}
              </div>
            )
          ) : (
            <div className="files-crumbs" onDoubleClick={() => setEditAddress(dir ?? '')}>
              {!dir ? <span className="muted">{busy || !ready ? 'opening…' : 'nowhere yet'}</span> : crumbs(dir).map((c, k, all) => (
                <span key={c.path} className="files-crumb">
                  <button className="link" onClick={() => open(c.path)}>{c.label}</button>
                  {k > 0 && (
                    <button className="caret" title={`Jump to a folder next to "${c.label}"`}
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

        <div className="files-toolbar">
          <button title={ro ? roTitle : 'New Folder'} disabled={ro || !dir} onClick={() => setNewFolder(true)}>New Folder</button>
          <button title={ro ? roTitle : clip.paths.length ? 'Paste ' + clip.names.join(', ') : 'Nothing to paste'}
            disabled={ro || !clip.paths.length} onClick={() => void paste()}>Paste</button>
          <button title={ro ? roTitle : 'Add a file to this folder'} disabled={ro || uploading || !dir} onClick={() => void upload()}>
            {uploading ? 'adding…' : 'Upload'}
          </button>
          <span className="files-spacer" />
          {(['name', 'modified', 'size', 'type'] as SortKey[]).map((k) => (
            <button key={k} className={sortKey === k ? 'on' : ''} onClick={() => chooseSort(k)}>
              {SORT_LABEL[k]}{sortKey === k ? (sortDesc ? ' ↓' : ' ↑') : ''}
            </button>
          ))}
          <button title={`Arrange by — currently ${ARRANGE_LABELS[arrange]}`} onClick={(ev) => openMenu(ev, (Object.keys(ARRANGE_LABELS) as Arrange[]).map((a) => ({
            label: (a === arrange ? '✓ ' : '') + ARRANGE_LABELS[a], run: () => setArrange(a),
          })))}>⊞</button>
          {view === 'grid' && (
            <input type="range" aria-label="Icon size" title="Icon size" min={48} max={160} step={4} value={gridSize}
              onChange={(ev) => setGridSize(Number(ev.target.value))} />
          )}
          <button className={view === 'list' ? 'on' : ''} title="List view" onClick={() => setView('list')}>☰</button>
          <button className={view === 'grid' ? 'on' : ''} title="Icon grid view" onClick={() => setView('grid')}>▦</button>
          <button className={view === 'columns' ? 'on' : ''} title="Column view — browse a folder's whole ancestry at once, Finder-style" onClick={() => setView('columns')}>▥</button>
          <button className={view === 'gallery' ? 'on' : ''} title="Gallery view — one large preview at a time with a filmstrip and metadata, Finder-style" onClick={() => setView('gallery')}>▣</button>
          {view !== 'gallery' && (
            <button className={previewOn ? 'on' : ''} title="Toggle the live preview pane (Alt+P)" onClick={() => setPreviewOn((v) => !v)}>◉</button>
          )}
        </div>
        {uploadLine && <div className="files-upload-line" role="status">{uploadLine}</div>}
        {status && <div className="files-status-line">{status}</div>}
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
        {progress && (
          <div className="files-progress">
            <div>{progressTitle(progress)}</div>
            <div className="bar"><div style={{ width: `${Math.round(progressShare(progress) * 100)}%` }} /></div>
            <div className="small">{progressLine(progress, Date.now())}</div>
            <button onClick={() => (cancelDrop.current = true)}>Cancel</button>
          </div>
        )}
        {error && (
          <div className={'files-error ' + error.kind} role="alert">
            {error.kind === 'denied' ? '🔒 ' : error.kind === 'other' ? '⚠ ' : ''}{error.text}
            {error.kind === 'missing' && places[0] && <button className="link" onClick={() => open(places[0].path)}>Go to a known folder</button>}
          </div>
        )}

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
                <Window container={rowsEl} count={slots ? slots.length : rows.length} rowHeight={ROW_H} scrollTo={scrollTo} height={viewHeight} position={scrolled} render={(k) => {
                    const slot: Slot = slots ? slots[k] : { i: k };
                    const top = k * ROW_H;
                    if ('head' in slot) {
                      return <div className="files-group-head" style={{ position: 'absolute', top, height: ROW_H, left: 0, right: 0 }}>{slot.head}</div>;
                    }
                    const place = { position: 'absolute' as const, top, height: ROW_H, left: 0, right: 0 };
                    if ('note' in slot) {
                      return <div className="files-row note muted" style={{ ...place, paddingLeft: 10 + 18 * slot.level }}>{slot.note}</div>;
                    }
                    if ('child' in slot) {
                      const c = slot.child;
                      return (
                        <div data-path={c.path} role="row" aria-selected={selSet.has(c.path)}
                          className={'files-row child' + (selSet.has(c.path) ? ' selected' : '')}
                          style={{ ...place, paddingLeft: 10 + 18 * slot.level }}
                          onClick={(ev) => { ev.stopPropagation(); setSelected([c.path]); }}
                          onDoubleClick={() => openRow(c)}>
                          {caret(c)}
                          <Thumb key={c.path} provider={provider} entry={c} size={20} />
                          <span className="files-name">{shownName(c.name, c.dir, showExt)}</span>
                          {badges(c)}
                          {columns.order.filter((k) => columns.shown.has(k)).map((k) => (
                            <span key={k} className={'files-cell files-cell-' + k}>{cellText(k, c)}</span>
                          ))}
                        </div>
                      );
                    }
                    const i = slot.i;
                    const e = rows[i];
                    return (
                      <ListRow e={e} i={i} top={top} selected={selSet.has(e.path)} focused={i === focus} spring={springing === e.path}
                        renaming={renaming === e.path} showExt={showExt} columns={columns} tag={tagMap[e.path]} open={expanded[e.path] !== undefined}
                        provider={provider} acts={acts} />
                    );
                  }} />
              ) : (
                <GridWindow container={rowsEl} count={rows.length} heads={heads} cell={gridSize} scrollTo={scrollTo} height={viewHeight} position={scrolled} layout={gridLayoutRef}
                  render={(i, place) => {
                    const e = rows[i];
                    return (
                      <div {...rowProps(e, i)} style={{ ...place, width: gridSize, height: gridSize + 10 }} aria-rowindex={i + 1}>
                        <Thumb provider={provider} entry={e} size={Math.round(gridSize * 0.6)} />
                        {nameCell(e)}
                        {badges(e)}
                      </div>
                    );
                  }} />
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

      {menu && (
        <div className="files-menu" role="menu" style={{ left: menu.x, top: menu.y }} onClick={(ev) => ev.stopPropagation()}
          onKeyDown={(ev) => ev.key === 'Escape' && setMenu(null)}>
          {menu.items.map((m, i) => m === 'sep' ? <hr key={i} /> : (
            <button key={i} role="menuitem" disabled={m.disabled} className={m.danger ? 'danger' : ''}
              onClick={() => { setMenu(null); m.run?.(); }}>
              {m.swatch && <span className="files-dot" style={{ background: m.swatch }} />}{m.label}
            </button>
          ))}
        </div>
      )}

      {confirm && (
        <Dialog onClose={() => setConfirm(null)}>
          <p>{confirm.text}</p>
          {confirm.list && <NameList names={confirm.list} />}
          <div className="files-buttons">
            <button onClick={() => setConfirm(null)}>Cancel</button>
            <button className="primary" onClick={() => { const r = confirm.run; setConfirm(null); r(); }}>{confirm.ok}</button>
          </div>
        </Dialog>
      )}

      {clash && (
        <Dialog onClose={() => setClash(null)}>
          <p>{clashQuestion(clash.names)}</p>
          {clash.names.length > 1 && <NameList names={clash.names} />}
          <div className="files-buttons">
            <button onClick={() => setClash(null)}>Cancel</button>
            <button onClick={() => clash.run('skip')}>Skip</button>
            <button onClick={() => clash.run('keep')}>Keep Both</button>
            <button className="primary" onClick={() => clash.run('replace')}>Replace</button>
          </div>
        </Dialog>
      )}

      {batch && (
        <Dialog onClose={() => setBatch(null)}>
          <p>{`Rename ${batch.entries.length} items:`}</p>
          <input autoFocus value={batch.base} onFocus={(ev) => ev.target.select()} onChange={(ev) => setBatch({ ...batch, base: ev.target.value })}
            onKeyDown={(ev) => {
              if (ev.key === 'Enter' && batch.base.trim()) { const b = batch; setBatch(null); void act(() => call('filesBatchRename', b.entries.map((e) => e.path), b.base.trim())); }
              if (ev.key === 'Escape') setBatch(null);
            }} />
          <ul className="files-batch-preview">
            {batch.entries.slice(0, 8).map((e, k) => {
              const i = e.name.lastIndexOf('.');
              const ext = !e.dir && i > 0 ? e.name.slice(i) : '';
              const t = batch.base.trim();
              return <li key={e.path}>{e.name} → {t ? `${t}${k ? ` (${k + 1})` : ''}${ext}` : '…'}</li>;
            })}
            {batch.entries.length > 8 && <li>…and {batch.entries.length - 8} more</li>}
          </ul>
          <div className="files-buttons">
            <button onClick={() => setBatch(null)}>Cancel</button>
            <button className="primary" disabled={!batch.base.trim()} onClick={() => { const b = batch; setBatch(null); void act(() => call('filesBatchRename', b.entries.map((e) => e.path), b.base.trim())); }}>Rename all</button>
          </div>
        </Dialog>
      )}

      {look && (
        <QuickLook provider={provider} set={look.set} start={look.start}
          onFocus={(e) => { const i = rows.findIndex((r) => r.path === e.path); if (i >= 0) setFocus(i); }}
          onClose={closeLook} />
      )}

      {props && <PropertiesDialog provider={provider} entries={props} onClose={() => setProps(null)} onChanged={reload} />}
    </div>
  );
});

// The columns' widths as style variables of the list, so that the cells themselves carry no style
// of their own (rows of alike cells then share their computed styles).
function cellWidths(columns: Columns): React.CSSProperties {
  const out: Record<string, string> = {};
  for (const c of columns.order) out[`--files-w-${c}`] = `${columns.width[c]}px`;
  return out as React.CSSProperties;
}

type Slot = { head: string } | { i: number } | { child: Entry; level: number } | { note: string; level: number; key: string };

interface RowActs {
  click(ev: RMouseEvent, e: Entry, i: number): void;
  open(e: Entry): void;
  menu(ev: RMouseEvent, e: Entry): void;
  dragStart(ev: DragEvent, e: Entry): void;
  over(ev: DragEvent, e: Entry): void;
  leave(): void;
  drop(ev: DragEvent, e: Entry): void;
  toggle(path: string): void;
  renamed(e: Entry, typed: string | null): void;
}
type Acts = React.MutableRefObject<RowActs>;

function rowAttrs(e: Entry, i: number, on: { selected: boolean; focused: boolean; spring: boolean }, acts: Acts) {
  return {
    'data-path': e.path,
    role: 'row',
    'aria-selected': on.selected,
    className: 'files-row' + (on.selected ? ' selected' : '') + (on.focused ? ' focused' : '') + (on.spring ? ' spring' : ''),
    draggable: true,
    onClick: (ev: RMouseEvent) => acts.current.click(ev, e, i),
    onDoubleClick: () => acts.current.open(e),
    onContextMenu: (ev: RMouseEvent) => {
      ev.stopPropagation();
      acts.current.menu(ev, e);
    },
    onDragStart: (ev: DragEvent) => acts.current.dragStart(ev, e),
    ...(e.dir
      ? { onDragOver: (ev: DragEvent) => acts.current.over(ev, e), onDragLeave: () => acts.current.leave(), onDrop: (ev: DragEvent) => acts.current.drop(ev, e) }
      : {}),
  };
}

// A folder's caret in the list opens its content in place (500 entries at most).
function Caret({ e, open, acts }: { e: Entry; open: boolean; acts: Acts }) {
  return e.dir ? (
    <button className="files-caret" title={open ? 'Collapse' : 'Expand'}
      onClick={(ev) => { ev.stopPropagation(); acts.current.toggle(e.path); }}
      onDoubleClick={(ev) => ev.stopPropagation()}>
      {open ? '▾' : '▸'}
    </button>
  ) : <span className="files-caret" />;
}

function Badges({ e, tag }: { e: Entry; tag: string | undefined }) {
  const t = tag ? TAGS.find((x) => x.id === tag) : undefined;
  return (
    <>
      {e.isSymlink && <span className="files-badge" title="Shortcut / symlink">↪</span>}
      {e.readonly && <span className="files-badge" title="Read-only">🔒</span>}
      {tag && <span className="files-dot" title={t?.label ?? 'Tagged'} style={{ background: t?.color ?? '#888' }} />}
    </>
  );
}

// One row of the list view. It redraws only when something it shows changes, so a scroll draws
// just the rows coming into view; its parts are drawn in place rather than as components of their
// own, as a fast scroll draws a screenful of new rows every frame.
const ListRow = memo(function ListRow({ e, i, top, selected, focused, spring, renaming, showExt, columns, tag, open, provider, acts }: {
  e: Entry;
  i: number;
  top: number;
  selected: boolean;
  focused: boolean;
  spring: boolean;
  renaming: boolean;
  showExt: boolean;
  columns: Columns;
  tag: string | undefined;
  open: boolean;
  provider: FileProvider;
  acts: Acts;
}) {
  const t = tag ? TAGS.find((x) => x.id === tag) : undefined;
  const attrs = rowAttrs(e, i, { selected, focused, spring }, acts);
  return (
    <div {...attrs} className={e.dir ? attrs.className : attrs.className + ' leaf'} style={{ top }} aria-rowindex={i + 1}>
      {/* A file has no caret: its row keeps the caret's room as padding (see files.css). */}
      {e.dir && <Caret e={e} open={open} acts={acts} />}
      {wantsThumbnail(e) ? <Thumb key={e.path} provider={provider} entry={e} size={20} /> : <span className={'files-glyph small k-' + iconKind(e)} aria-hidden />}
      {renaming ? (
        <RenameField key={e.path} initial={shownName(e.name, e.dir, showExt)} onDone={(v) => acts.current.renamed(e, v)} />
      ) : (
        <span className="files-name">{shownName(e.name, e.dir, showExt)}</span>
      )}
      {e.isSymlink && <span className="files-badge" title="Shortcut / symlink">↪</span>}
      {e.readonly && <span className="files-badge" title="Read-only">🔒</span>}
      {tag && <span className="files-dot" title={t?.label ?? 'Tagged'} style={{ background: t?.color ?? '#888' }} />}
      {columns.order.map((c) => columns.shown.has(c) && <span key={c} className={'files-cell files-cell-' + c}>{cellText(c, e)}</span>)}
    </div>
  );
});

const SORT_LABEL: Record<SortKey, string> = { name: 'Name', modified: 'Date Modified', size: 'Size', type: 'Type', created: 'Date Created', opened: 'Date Last Opened' };

function crumbs(path: string): { label: string; path: string }[] {
  const sep = path.includes('\\') && !path.includes('/') ? '\\' : '/';
  const parts = path.split(sep).filter(Boolean);
  const out: { label: string; path: string }[] = [];
  let acc = '';
  parts.forEach((p, i) => {
    if (i === 0) {
      if (path.startsWith('\\\\')) acc = '\\\\' + p;
      else if (/^[A-Za-z]:$/.test(p)) acc = p + sep;
      else if (sep === '/') {
        out.push({ label: '/', path: '/' });
        acc = '/' + p;
      } else acc = p;
    } else acc = acc.endsWith(sep) ? acc + p : acc + sep + p;
    out.push({ label: p, path: acc });
  });
  if (!parts.length) out.push({ label: path, path });
  return out;
}

function age(t: number): string {
  const s = (Date.now() - t) / 1000;
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)}d ago`;
  return new Date(t).toLocaleDateString();
}

function Section(p: { title: string; children: React.ReactNode; onDragOver?: (e: DragEvent) => void; onDrop?: (e: DragEvent) => void }) {
  return (
    <section className="files-section" onDragOver={p.onDragOver} onDrop={p.onDrop}>
      <h4>{p.title}</h4>
      {p.children}
    </section>
  );
}

export function Dialog({ children, onClose }: { children: React.ReactNode; onClose(): void }) {
  return (
    <div className="files-dialog-back" onClick={onClose}>
      <div className="files-dialog" role="dialog" onClick={(e) => e.stopPropagation()}>{children}</div>
    </div>
  );
}

function NameList({ names }: { names: string[] }) {
  const { shown, more } = namesShown(names);
  return (
    <ul className="files-names">
      {shown.map((n) => <li key={n}>{n}</li>)}
      {more && <li>{more}</li>}
    </ul>
  );
}

function RenameField({ initial, onDone }: { initial: string; onDone(v: string | null): void }) {
  const done = useRef(false);
  const finish = (v: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(v);
  };
  return (
    <input className="files-rename" autoFocus defaultValue={initial} aria-label="Name"
      onClick={(e) => e.stopPropagation()}
      onFocus={(e) => {
        const v = e.target.value;
        const dot = v.lastIndexOf('.');
        e.target.setSelectionRange(0, dot > 0 ? dot : v.length);
      }}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(e.currentTarget.value);
        if (e.key === 'Escape') finish(null);
      }}
      onBlur={(e) => finish(e.currentTarget.value)} />
  );
}

export { plural, iconKind };

// The rows in and near view of a scrolling container, kept here so that scrolling redraws only
// this list and not the whole file manager.
function Window({ container, count, rowHeight, render, scrollTo, height, position }: {
  container: React.RefObject<HTMLDivElement>;
  count: number;
  rowHeight: number;
  render(index: number): React.ReactNode;
  // A position to scroll to, asked anew each time its number changes.
  scrollTo: { top: number; seq: number };
  // The container's height as last measured, and its scroll position as last read or set, for the
  // file manager's own use.
  height: React.MutableRefObject<number>;
  position: React.MutableRefObject<number>;
}) {
  const [view, setView] = useState({ top: 0, height: 0 });
  const [asked, setAsked] = useState(scrollTo.seq);
  // Rows beyond the edges are for scrolling: a folder just entered shows first what is in view,
  // and they follow a frame later.
  const [beyond, setBeyond] = useState(true);
  let top = view.top;
  if (asked !== scrollTo.seq) {
    // The rows for the new position are drawn in this very redraw, not a frame later.
    top = Math.max(0, Math.min(scrollTo.top, count * rowHeight - view.height));
    setAsked(scrollTo.seq);
    setView({ top, height: view.height });
    setBeyond(false);
  }
  useEffect(() => {
    if (beyond) return;
    let gone = false;
    afterPaint(() => !gone && setBeyond(true));
    return () => void (gone = true);
  }, [beyond]);
  const lastTop = position;
  useAskedScroll(container, lastTop, view.top, asked);
  useScrollFollow(
    container,
    (el) => {
      const t = el.scrollTop;
      const h = el.clientHeight;
      lastTop.current = t;
      height.current = h;
      setBeyond(true);
      setView((v) => (v.top === t && v.height === h ? v : { top: t, height: h }));
    },
    [container, height, position],
  );
  const viewH = view.height || 400;
  const { first, last } = windowRange(top, viewH, count, rowHeight, beyond ? OVERSCAN : 0);
  // Each drawn row keeps its place among the container's children while it stays in view, and a
  // row leaving the view hands its elements to the one coming in: a scroll then changes what a few
  // elements say instead of making and laying out new ones. The rows are placed by their own
  // offset, so their order among the children does not matter; each names its position.
  const places = poolSize(viewH, rowHeight);
  const out: React.ReactNode[] = new Array(places);
  for (let k = first; k < last; k++) out[k % places] = <Fragment key={k % places}>{render(k)}</Fragment>;
  return <div className="files-window" style={{ height: count * rowHeight, position: 'relative' }}>{out}</div>;
}

// Padding of the icon grid inside its scrolling container, and the room between cells.
const GRID_PAD = 6;
const GRID_GAP = 6;
const GRID_HEAD_H = 22;

// The icon grid's cells in and near view: the grid is laid out by arithmetic (fixed cell size,
// columns from the width), so only the lines meeting the view are drawn, and thumbnails are asked
// only for the cells drawn.
function GridWindow({ container, count, heads, cell, render, scrollTo, height, position, layout }: {
  container: React.RefObject<HTMLDivElement>;
  count: number;
  heads: Map<number, string>;
  cell: number;
  render(index: number, place: React.CSSProperties): React.ReactNode;
  scrollTo: { top: number; seq: number };
  height: React.MutableRefObject<number>;
  position: React.MutableRefObject<number>;
  // The layout drawn, for the keys and the rubber band.
  layout: React.MutableRefObject<GridLayout | null>;
}) {
  const [view, setView] = useState({ top: 0, width: 0, height: 0 });
  const cellH = cell + 10;
  const g = useMemo(() => gridLayout(count, heads, view.width - 2 * GRID_PAD, cell, cellH, GRID_GAP, GRID_HEAD_H), [count, heads, view.width, cell, cellH]);
  layout.current = g;
  const [asked, setAsked] = useState(scrollTo.seq);
  let top = view.top;
  if (asked !== scrollTo.seq) {
    top = Math.max(0, Math.min(scrollTo.top, g.height + 2 * GRID_PAD - view.height));
    setAsked(scrollTo.seq);
    setView({ ...view, top });
  }
  const lastTop = position;
  useAskedScroll(container, lastTop, view.top, asked);
  useScrollFollow(
    container,
    (el) => {
      const t = el.scrollTop;
      const w = el.clientWidth;
      const h = el.clientHeight;
      lastTop.current = t;
      height.current = h;
      setView((v) => (v.top === t && v.width === w && v.height === h ? v : { top: t, width: w, height: h }));
    },
    [container, height, position],
  );
  const { first, last } = linesInView(g.lines, top - GRID_PAD, view.height || 400);
  const out: React.ReactNode[] = [];
  for (let k = first; k < last; k++) {
    const line = g.lines[k];
    if (line.head !== undefined) {
      out.push(<div key={'head:' + line.head} className="files-group-head grid" style={{ position: 'absolute', top: line.top, left: 0, right: 0, height: line.height }}>{line.head}</div>);
      continue;
    }
    for (let i = line.first; i < line.last; i++) {
      out.push(render(i, { position: 'absolute', top: line.top, left: (i - line.first) * g.pitch }));
    }
  }
  return <div className="files-grid" style={{ height: g.height, position: 'relative' }}>{out}</div>;
}

// The folder on show and how it is reached: the start (access, places, the first place), opening a
// folder, loading and reloading its listing, the tabs and their histories, and what each folder
// looked like when it was left (selection, focus, scroll and view settings) so that coming back
// restores it. The file manager draws what this holds and acts on it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { afterPaint } from './afterPaint';
import { classifyError } from './errors';
import { listFolder, listKey, listOpts, type Listing } from './listing';
import type { Tab } from './NavBar';
import { lastComponent } from './paths';
import type { FileProvider } from './provider';
import type { View } from './rows';
import type { Entry, SortKey } from './rules';
import type { Place } from './Sidebar';

// The listing's limit, and what "Load more" adds each time.
export const LIMIT = 2000;
// How long opening a folder waits for its listing before showing the folder as loading.
export const OPEN_WAIT_MS = 100;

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

export function useFolder({ provider, onFolder, onEnter, setError, showError }: {
  provider: FileProvider;
  // Told the name of the folder on show once its rows are drawn ('' while none is open).
  onFolder(name: string): void;
  // A folder is being opened: the file manager drops what belonged to the folder it leaves (the tag
  // filter, the Recycle Bin view, search results, inline expansions, the columns view's choice).
  onEnter(): void;
  setError(e: null): void;
  // A failure, and the folder it is about when it is a load's.
  showError(e: unknown, folder?: string): void;
}) {
  const [ready, setReady] = useState(false);
  const [places, setPlaces] = useState<Place[]>([]);
  const [listing, setListing] = useState<Listing | null>(null);
  // The folder the listing on show was asked for (as the tile spells it).
  const [listed, setListed] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [tabs, setTabs] = useState<Tab[]>([]);
  const [tabId, setTabId] = useState(1);
  const [selected, setSelected] = useState<string[]>([]);
  const [focus, setFocus] = useState(0);
  const [view, setView] = useState<View>('list');
  const [sortKey, setSortKey] = useState<SortKey>('name');
  const [sortDesc, setSortDesc] = useState(false);
  const [showHidden, setShowHidden] = useState(false);
  const [limit, setLimit] = useState(LIMIT);
  const [gridSize, setGridSize] = useState(76);
  const [freeSpace, setFreeSpace] = useState<number | null>(null);
  // Where the rows are to be scrolled when a folder is entered (its remembered position, else the
  // top); a new request each time.
  const [scrollTo, setScrollTo] = useState({ top: 0, seq: 0 });
  // The row range selections start from.
  const anchor = useRef(0);
  // The rows' scroll position as last scrolled, kept so that leaving a folder need not ask the
  // browser for it (which would lay the page out again in the middle of the change).
  const scrolled = useRef(0);
  // A focus index set together with a restored scroll position: that focus does not scroll.
  const quietFocus = useRef<number | null>(null);
  const selectAfter = useRef<string | null>(null);
  const tab = tabs.find((t) => t.id === tabId) ?? null;
  const dir = tab ? tab.history[tab.pos] : null;
  const entered = useRef(onEnter);
  entered.current = onEnter;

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
  const leftDir = useRef<string | null>(null);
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
  const settle = (path: string, l: Listing, key: string, keepError = false) => {
    const seq = loadSeq.current;
    applied.current = key;
    setBusy(false);
    if (!keepError) setError(null);
    setListing(l);
    setListed(path);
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
        provider.call('filesVolumeFreeSpace', l.dir).then(
          (f: any) => seq === loadSeq.current && setFreeSpace(Array.isArray(f) ? f[0] : Number(f)),
          () => seq === loadSeq.current && setFreeSpace(null),
        );
      });
    }
  };

  // A load clears the error banner, except the reload after a failed action: that failure stays
  // on show until the person does something else.
  const load = useCallback(
    async (path: string, lim = limit, keepError = false) => {
      const seq = ++loadSeq.current;
      setBusy(true);
      if (!keepError) setError(null);
      try {
        const opts = listOpts(showHidden, lim, sortKey, sortDesc);
        const key = listKey(path, opts);
        const early = asked.current;
        asked.current = null;
        const l: Listing = await (early?.key === key ? early.answer : listFolder(provider, path, opts));
        if (seq !== loadSeq.current) return;
        // The new rows are drawn at once, in the frame the answer arrives in.
        flushSync(() => settle(path, l, key, keepError));
      } catch (e) {
        if (seq !== loadSeq.current) return;
        showError(e, path);
        // A folder that is not there has no rows; any other failure (access, a drive) leaves the
        // rows as they were.
        if (classifyError(e, { shown: path }).kind === 'missing') {
          setListing(null);
          setListed(null);
          setSelected([]);
        }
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
  const reloadKeepingError = useCallback(() => {
    if (dir) void load(dir, limit, true);
  }, [dir, load, limit]);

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
        entered.current();
        setLimit(LIMIT);
        if (select) selectAfter.current = select;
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
      const answer: Promise<Listing> = listFolder(provider, path, opts);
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
    [tabId, provider],
  );

  // Start: access, places, the first place.
  useEffect(() => {
    let gone = false;
    (async () => {
      try {
        const access = await provider.call('filesAccessState');
        if (access === 'granted') {
          const ps: Place[] = (await provider.call('filesPlaces')) ?? [];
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
    if (!dir) {
      onFolder('');
      return;
    }
    let gone = false;
    const report = () => afterPaint(() => !gone && onFolder(lastComponent(dir) || dir));
    if (applied.current === listKey(dir, listOpts(showHidden, limit, sortKey, sortDesc))) report();
    else void load(dir).finally(report);
    return () => void (gone = true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dir, load, onFolder]);

  // The row a load asked to focus, once the rows are in their order (called with the rows each
  // time they change). A focus that comes back with a folder's scroll position leaves that
  // position as it was.
  const followRows = (rows: Entry[]) => {
    const want = pendingFocus.current;
    if (!want) return;
    pendingFocus.current = null;
    const i = Math.max(0, rows.findIndex((r) => r.path === want.path));
    if (want.keepScroll) quietFocus.current = i;
    setFocus(i);
    anchor.current = i;
  };

  const goUp = () => {
    if (!listing?.parent || !dir) return;
    open(listing.parent, dir);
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

  // The folder on show: the folder whose rows are on show, once they are; the actions that need a
  // folder act there, and none is on show while a folder is loading or failed to open.
  const here = listing && listed === dir ? dir : null;

  return {
    ready, places, listing, here, busy, freeSpace, sideDir,
    tabs, setTabs, tabId, setTabId, tab, dir,
    selected, setSelected, focus, setFocus, anchor, scrolled, quietFocus, scrollTo,
    view, setView, sortKey, setSortKey, sortDesc, setSortDesc, showHidden, setShowHidden, limit, setLimit, gridSize, setGridSize,
    open, load, reload, reloadKeepingError, followRows, goUp, jump, step, newTab, closeTab,
  };
}

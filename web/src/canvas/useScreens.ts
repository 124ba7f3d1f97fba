// The canvas's screens: which tile sits on which monitor, the surface windows that show them,
// the panorama, moving the main window and a tile filling its screen.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { emit } from '../framework';
import { onLeave } from '../account';
import { currentAccount, readKey, writeKey } from '../storage';
import { currentTheme, storedTheme } from '../theme/themes';
import { gamesOf } from '../tiles/games/store';
import type { MediaControls } from '../tiles/types';
import type { MenuEntry } from './menu';
import {
  AtGate,
  SCREENS_KEY,
  assign,
  buildScreensPayload,
  missingScreenText,
  monitorCount,
  monitorHint,
  pruneAssignment,
  readAssignment,
  screenOf,
  screensInUse,
  screensToClose,
  type Assignment,
  type MonitorInfo,
} from './screens';
import type { CanvasTile, VeluState } from './tiles';

export interface ScreensInput {
  tiles: CanvasTile[];
  callsigns: Map<string, string>;
  background: string | null;
  selected: string | null;
  state: VeluState | null;
  filled: string | null;
  setFilled(key: string | null): void;
  media: Map<string, MediaControls>;
  setError(text: string | null): void;
  note(text: string): void;
}

export interface Screens {
  assignment: Assignment;
  monitors: MonitorInfo[] | null;
  panorama: boolean;
  moveTiles(keys: string[], screen: number): Promise<void>;
  moveWindow(screen: number): void;
  panoramaOn(): Promise<void>;
  panoramaOff(): void;
  fill(key: string | null): void;
  restoreVideos(): void;
  // A spoken screens command (movewindow, screen, panorama, restore, fullscreen).
  intent(action: string, arg: number | undefined, keys: string[]): void;
  menu: MenuEntry[];
}

export const SCREENS_RESEND_MS = 2000;

function stripError(e: unknown): string {
  return errorText(e).replace(/^Error: /, '');
}

export function useScreens(p: ScreensInput): Screens {
  const [assignment, setAssignment] = useState<Assignment>(() => readAssignment(readKey(SCREENS_KEY)));
  const [monitors, setMonitors] = useState<MonitorInfo[] | null>(null);
  const [panorama, setPanorama] = useState(false);
  const lastFillScreen = useRef(1);
  const alive = useRef(true);
  const pRef = useRef(p);
  pRef.current = p;

  const readMonitors = useCallback(async (): Promise<MonitorInfo[] | null> => {
    try {
      const list = (await api.monitorsList()) as MonitorInfo[];
      if (alive.current && Array.isArray(list)) setMonitors(list);
      return Array.isArray(list) ? list : null;
    } catch {
      return null;
    }
  }, []);

  // Monitors at mount and whenever the main window gains focus.
  useEffect(() => {
    alive.current = true;
    void readMonitors();
    const onFocus = () => void readMonitors();
    window.addEventListener('focus', onFocus);
    return () => {
      alive.current = false;
      window.removeEventListener('focus', onFocus);
    };
  }, [readMonitors]);

  const store = (a: Assignment) => {
    writeKey(SCREENS_KEY, JSON.stringify(a));
    setAssignment(a);
  };

  // Tiles that went away leave the map, once tiles are known.
  const keys = p.tiles.map((t) => t.key);
  const keysText = keys.join('\n');
  useEffect(() => {
    const next = pruneAssignment(assignment, keys);
    if (next !== assignment) store(next);
  }, [keysText, assignment]);

  // Surfaces: open those in use, close the others (silently).
  const count = monitorCount(monitors);
  const inUse = useMemo(() => screensInUse(assignment, panorama, monitors), [assignment, panorama, monitors]);
  const inUseText = inUse.join(',');
  useEffect(() => {
    if (monitors === null) return;
    for (const s of inUse) api.screenWindowOpen(s).catch(() => {});
    for (const s of screensToClose(inUse, count)) api.screenWindowClose(s).catch(() => {});
  }, [inUseText, panorama, count, monitors === null]);
  // The surfaces show this account's tiles: when the canvas goes (its account is let go, or it is
  // drawn no more) every surface it opened closes, so nothing of the account stays on a screen.
  const openRef = useRef<{ inUse: number[]; count: number }>({ inUse: [], count: 0 });
  openRef.current = { inUse, count };
  useEffect(() => {
    const closeAll = () => {
      const { inUse: used, count: n } = openRef.current;
      const all = new Set<number>([...used, ...Array.from({ length: Math.max(0, n - 1) }, (_, i) => i + 2)]);
      void emit('canvas:screens', { tiles: {}, account: null, at: Date.now() });
      return Promise.allSettled([...all].filter((s) => s > 1).map((s) => api.screenWindowClose(s)));
    };
    const off = onLeave(closeAll);
    return () => {
      off();
      void closeAll();
    };
  }, []);

  // What each surface shows.
  const payload = buildScreensPayload(p.tiles, p.callsigns, assignment, currentTheme() ?? storedTheme(), p.background, p.filled, 0, gamesOf);
  const payloadText = JSON.stringify({ ...payload, at: 0 });
  useEffect(() => {
    void emit('canvas:screens', { ...payload, account: currentAccount(), at: Date.now() });
  }, [payloadText]);
  // A surface window opened after the last change has not heard it: while any surface is in
  // use the picture goes out again every SCREENS_RESEND_MS.
  const payloadRef = useRef(payload);
  payloadRef.current = payload;
  useEffect(() => {
    if (!inUse.length) return;
    const t = setInterval(() => void emit('canvas:screens', { ...payloadRef.current, account: currentAccount(), at: Date.now() }), SCREENS_RESEND_MS);
    return () => clearInterval(t);
  }, [inUseText]);

  const moveTiles = async (keysToMove: string[], screen: number) => {
    const list = await readMonitors();
    const n = monitorCount(list);
    const refusal = missingScreenText(screen, n);
    if (refusal) {
      pRef.current.setError(refusal);
      return;
    }
    pRef.current.setError(null);
    const before = assignment;
    const next = assign(assignment, keysToMove, screen);
    store(next);
    const filled = pRef.current.filled;
    if (filled && keysToMove.includes(filled)) {
      const old = screenOf(before, filled);
      await api.screenFullscreen(old, false).catch(() => {});
      await api.screenFullscreen(screen, true).catch(() => {});
      lastFillScreen.current = screen;
    }
    const used = screensInUse(next, panorama, list);
    try {
      if (screen > 1) await api.screenWindowOpen(screen);
      for (let s = 2; s <= n; s++) if (!used.includes(s)) await api.screenWindowClose(s);
    } catch (e) {
      pRef.current.setError('screen ' + screen + ' — ' + stripError(e));
    }
  };

  const moveWindow = (screen: number) => {
    api.windowToScreen(screen).then(
      () => {
        pRef.current.setError(null);
        void readMonitors();
      },
      (e: unknown) => pRef.current.setError(stripError(e)),
    );
  };

  const panoramaOn = async () => {
    const list = await readMonitors();
    setPanorama(true);
    pRef.current.setError(null);
    try {
      const others = (list ?? []).filter((m) => m.index > 1);
      if (monitorCount(list) === 1) {
        pRef.current.note('this machine has one screen — there is nothing else to wake up');
        return;
      }
      for (const m of others) await api.screenWindowOpen(m.index).catch(() => {});
      const again = await readMonitors();
      if (!(again ?? []).some((m) => m.index > 1 && m.open)) {
        setPanorama(false);
        pRef.current.setError('the other screens did not wake up — no canvas opened on them');
      }
    } catch (e) {
      setPanorama(false);
      pRef.current.setError('the other screens did not open — ' + stripError(e));
    }
  };

  const panoramaOff = () => {
    setPanorama(false);
    api.panoramaSet(false).catch(() => {});
  };

  const restoreVideos = () => {
    for (const c of pRef.current.media.values()) {
      if (c.maximize && c.restore && c.isMaximized?.()) c.restore();
    }
  };

  const fill = (key: string | null) => {
    const prev = pRef.current.filled;
    if (prev) pRef.current.media.get(prev)?.fillOwn?.(false);
    const screen = key ? screenOf(assignment, key) : lastFillScreen.current;
    if (key) lastFillScreen.current = screen;
    // The window goes full screen first, then the tile fills it.
    void api
      .screenFullscreen(screen, key !== null)
      .catch(() => {})
      .finally(() => {
        const own = key ? pRef.current.media.get(key)?.fillOwn : undefined;
        if (own) own(true);
        pRef.current.setFilled(key);
      });
  };

  // A filled tile that disappears ends the full screen.
  useEffect(() => {
    if (p.filled && !keys.includes(p.filled)) fill(null);
  }, [keysText, p.filled]);

  // Leaving the document's full screen (once a filled tile had entered it) leaves the tile's too.
  useEffect(() => {
    if (!p.filled) return;
    let entered = !!document.fullscreenElement;
    const change = () => {
      if (document.fullscreenElement) entered = true;
      else if (entered) fill(null);
    };
    document.addEventListener('fullscreenchange', change);
    return () => document.removeEventListener('fullscreenchange', change);
  }, [p.filled]);

  // Requests from the assistant's state.
  const gates = useRef({ assign: new AtGate(), move: new AtGate(), fill: new AtGate() });
  useEffect(() => {
    const s = p.state;
    if (!s) return;
    const known = new Set(keys);
    const sa = s.screenAssign as { at?: unknown; targets?: unknown; screen?: unknown } | undefined;
    if (gates.current.assign.take(sa?.at) && sa) {
      const targets = (Array.isArray(sa.targets) ? sa.targets : []).filter((k): k is string => typeof k === 'string' && known.has(k));
      if (targets.length && typeof sa.screen === 'number') void moveTiles(targets, sa.screen);
    }
    const mw = s.moveWindow as { at?: unknown; screen?: unknown } | undefined;
    if (gates.current.move.take(mw?.at) && mw && typeof mw.screen === 'number' && mw.screen >= 1) moveWindow(mw.screen);
    const sf = s.screenFill as { at?: unknown; mode?: unknown; targets?: unknown } | undefined;
    if (gates.current.fill.take(sf?.at) && sf) {
      if (sf.mode === 'panorama') {
        if (p.filled) fill(null);
        void panoramaOn();
      } else if (sf.mode === 'restore') {
        restoreVideos();
        if (p.filled) fill(null);
        panoramaOff();
      } else {
        restoreVideos();
        const first = (Array.isArray(sf.targets) ? sf.targets : []).find((k): k is string => typeof k === 'string' && known.has(k));
        if (first) fill(first);
      }
    }
  }, [p.state]);

  // Menu entries, only with more than one monitor.
  const menu: MenuEntry[] = [];
  if (monitors && monitors.length > 1) {
    const sel = p.selected;
    menu.push({ kind: 'heading', key: 'screens', label: 'Screens' });
    for (const m of monitors) {
      menu.push({
        kind: 'item',
        key: 'screen-' + m.index,
        label: 'Selected tile → screen ' + m.index,
        hint: monitorHint(m, sel !== null),
        checked: sel !== null && screenOf(assignment, sel) === m.index,
        run: () => {
          if (sel) void moveTiles([sel], m.index);
        },
      });
    }
    if (Object.keys(assignment).length) {
      menu.push({
        kind: 'item',
        key: 'screens-back',
        label: 'Bring every tile back here',
        hint: 'Every tile that is on another monitor returns to this canvas',
        run: () => void moveTiles(Object.keys(assignment), 1),
      });
    }
    menu.push(
      panorama
        ? {
            kind: 'item',
            key: 'panorama',
            label: 'Put the other screens to sleep',
            hint: 'The screens holding nothing go dark; the tiles on the others stay where they are',
            checked: true,
            run: panoramaOff,
          }
        : {
            kind: 'item',
            key: 'panorama',
            label: 'Wake every screen',
            hint: 'A canvas of its own on all ' + monitors.length + ' monitors, same vista on each — say “maximize”, and “restore” to come back',
            checked: false,
            run: () => void panoramaOn(),
          },
    );
  }

  const intent = (action: string, arg: number | undefined, keys: string[]) => {
    const sel = pRef.current.selected;
    switch (action) {
      case 'movewindow':
        if (arg !== undefined && arg >= 1) moveWindow(arg);
        return;
      case 'screen': {
        const targets = keys.length ? keys : sel ? [sel] : [];
        if (!targets.length) return pRef.current.note('say which tile — “Raven, screen 2”');
        void moveTiles(targets, arg ?? 1);
        return;
      }
      case 'panorama':
        void panoramaOn();
        return;
      case 'restore':
        restoreVideos();
        if (pRef.current.filled) fill(null);
        panoramaOff();
        return;
      case 'fullscreen': {
        const all = pRef.current.tiles;
        const target = keys[0] ?? sel ?? (all.length === 1 ? all[0].key : null);
        if (!target) return pRef.current.note('say which tile — “Raven, full screen”');
        restoreVideos();
        fill(pRef.current.filled === target ? null : target);
        return;
      }
    }
  };

  return { assignment, monitors, panorama, moveTiles, moveWindow, panoramaOn, panoramaOff, fill, restoreVideos, intent, menu };
}

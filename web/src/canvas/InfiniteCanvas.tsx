import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import './canvas.css';
import { api, errorText } from '../api';
import { BUILD, versionLabel } from '../build';
import { subscribe } from '../framework';
import { windowLabel } from '../ipc';
import { readKey, writeKey } from '../storage';
import { startPoll } from '../poll';
import { canvasEmpty } from './emptyState';
import { AskHost, askText, askYes, tell } from '../ui/ask';
import { followGames, forgetGames } from '../tiles/games/store';
import type { GamesControls, MediaControls, TileBodyProps } from '../tiles/types';
import { backgroundStyle, BG_KEY, BLUR_KEY, clampBlur, readBlur, resolveBackground } from './background';
import { CallsignBook } from './callsigns';
import { ChatDrawer, type ChatLine } from './ChatDrawer';
import { CreditsPanel, type CreditsPin } from './CreditsPanel';
import { runIntent } from './intents';
import { readVideoLink } from '../tiles/youtube/link';
import { PopupBudget } from '../tiles/web/rules';
import { loadAgents } from '../tiles/agents/agents';
import { modalOpen } from '../ui/Modal';
import { VoiceController, type VoiceControls } from '../voice/VoiceController';
import { blurb, filler, paneName, tileReport, type TileStatus } from './describe';
import { Dock } from './Dock';
import { computeLayout, placement } from './layout';
import type { MenuEntry } from './menu';
import { CanvasOpsContext, type CanvasOps } from './ops';
import { Pane } from './Pane';
import { useScreens } from './useScreens';
import { useFloatHost } from './useFloatHost';
import { keepClosed, keepPending, nextWake, sameKeys, settle, type PendingEntry, type PendingValue } from './pending';
import { shadeWeight } from './ink';
import { PulseRows } from './PulseRows';
import type { SessionRow } from './pulse';
import { CallQueue } from './queue';
import {
  asArray, buildTiles, focusList, isLocalSession, isPageOnlyKey, localId, localKey, LOCAL_KINDS, machineName,
  type CanvasTile, type ItemRecord, type LocalKind, type LocalTiles, type VeluState,
} from './tiles';

export const STATE_POLL_MS = 2000;
export const WEB_PAGE_TITLE = 'Web page';
export const WEB_PAGE_ASK = 'Open a web page on the canvas — an address, or something to search for';
export const LOCAL_INFO_MS = 2000;
export const REPORT_CHECK_MS = 30000;
export const REPORT_RESEND_MS = 90000;
export const NOTE_MS = 7000;
export const STAMP_MS = 3000;
export const SHOT_MS = 8000;
export const AUTO_CHAT_MS = 5000;
export const AUTO_CHAT_KEY = 'tbx-canvas-auto-chat';

interface LocalInfo {
  clientId?: string;
  project?: string;
  ready?: boolean;
}

interface Note {
  id: number;
  text: string;
}

// Local stage or focus, with the platform value it was set against; it is given up when the
// platform's value changes in an answer requested after the person's call came back.
interface LocalChoice<T> {
  value: T;
  base: T;
  sinceSeq: number;
}

const ONE_ONLY: LocalKind[] = ['spotify', 'audio', 'files'];
const ONE_LOCAL: LocalKind[] = ['system', 'games', 'diagnostics', 'utilities', 'onetrack'];

export default function InfiniteCanvas({ chrome, menuItems }: { chrome: ReactNode; menuItems: MenuEntry[] }) {
  const [state, setState] = useState<VeluState | null>(null);
  const [stateAt, setStateAt] = useState(0);
  // Why the assistant's state could not be read, while it never was.
  const [stateFailure, setStateFailure] = useState<string | null>(null);
  const pollState = useRef<() => void>(() => {});
  const [starting, setStarting] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<LocalInfo | null>(null);
  const [baseUrl, setBaseUrl] = useState<string | null>(null);
  const [local, setLocal] = useState<LocalTiles>({});
  const [closing, setClosing] = useState<Map<string, PendingEntry>>(new Map());
  const [pView, setPView] = useState<PendingValue<string> | null>(null);
  const [pFocus, setPFocus] = useState<PendingValue<string[]> | null>(null);
  const [lStage, setLStage] = useState<LocalChoice<string | null> | null>(null);
  const [lFocus, setLFocus] = useState<LocalChoice<string[]> | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [keyboard, setKeyboard] = useState<string | null>(null);
  const [filled, setFilled] = useState<string | null>(null);
  const [statuses, setStatuses] = useState<Record<string, TileStatus>>({});
  const [far, setFar] = useState(false);
  const [notes, setNotes] = useState<Note[]>([]);
  const [stamp, setStamp] = useState<{ top: string; line: string } | null>(null);
  const [creditsPin, setCreditsPin] = useState<CreditsPin | null>(null);
  const [autoChat, setAutoChat] = useState(() => readKey(AUTO_CHAT_KEY) === '1');
  const [held, setHeld] = useState(false);
  const [chatPin, setChatPin] = useState<{ at: number; open: boolean } | null>(null);
  const [tick, setTick] = useState(0);
  const [width, setWidth] = useState(() => window.innerWidth);
  const [bg, setBg] = useState(() => readKey(BG_KEY) ?? '');
  const [blur, setBlur] = useState(() => readBlur(readKey(BLUR_KEY)));
  const [voice, setVoice] = useState<VoiceControls | null>(null);

  const alive = useRef(true);
  const queue = useRef(new CallQueue());
  const book = useRef(new CallsignBook());
  const reqSeq = useRef(0);
  const appliedSeq = useRef(0);
  const stageHold = useRef<{ value: string | null; untilSeq: number } | null>(null);
  const changeSeq = useRef(0);
  const counter = useRef(0);
  const noteSeq = useRef(0);
  const media = useRef(new Map<string, MediaControls>());
  const games = useRef(new Map<string, GamesControls>());
  const lastReport = useRef<{ text: string; at: number } | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;

  const showError = useCallback((e: unknown) => {
    if (alive.current) setError(errorText(e));
  }, []);

  // Start, polls and listeners for the life of the canvas.
  useEffect(() => {
    alive.current = true;
    api
      .veluStart()
      .catch(showError)
      .finally(() => alive.current && setStarting(false));

    const poll = () => {
      const seq = ++reqSeq.current;
      return api.veluState().then(
        (s: VeluState) => {
          if (!alive.current || seq <= appliedSeq.current || !s || typeof s !== 'object') return;
          appliedSeq.current = seq;
          const hold = stageHold.current;
          if (hold && seq <= hold.untilSeq) s = { ...s, stage: hold.value };
          else stageHold.current = null;
          setState(s);
          setStateAt(Date.now());
          setStateFailure(null);
        },
        (e: unknown) => {
          if (alive.current && seq > appliedSeq.current) setStateFailure(errorText(e));
        },
      );
    };
    pollState.current = () => void poll();
    const stopPoll = startPoll(poll, STATE_POLL_MS);

    let infoTimer: ReturnType<typeof setTimeout> | null = null;
    const readInfo = () => {
      api.localInfo().then(
        (i: LocalInfo) => {
          if (!alive.current) return;
          if (i && typeof i.clientId === 'string' && i.clientId) setInfo(i);
          else infoTimer = setTimeout(readInfo, LOCAL_INFO_MS);
        },
        () => {
          if (alive.current) infoTimer = setTimeout(readInfo, LOCAL_INFO_MS);
        },
      );
    };
    readInfo();

    api.getState().then(
      (s: { base_url?: string }) => alive.current && typeof s?.base_url === 'string' && setBaseUrl(s.base_url),
      () => {},
    );

    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    const popups = new PopupBudget();
    const offNav = subscribe<unknown>('browser:nav', (e) => popups.navigated(e.payload));
    // Games played on another screen's window come back here with their tile.
    const offGames = followGames();
    const offPopup = subscribe<{ url?: string }>('browser:popup', (e) => {
      const url = typeof e.payload?.url === 'string' ? e.payload.url.trim() : '';
      if (url && url !== 'about:blank' && popups.allow(e.payload)) opsRef.current.open('web', { url });
    });

    return () => {
      alive.current = false;
      stopPoll();
      if (infoTimer) clearTimeout(infoTimer);
      window.removeEventListener('resize', onResize);
      offPopup();
      offNav();
      offGames();
      api.browserCloseAll().catch(() => {});
    };
  }, []);

  const hiddenKeys = closing;
  const tiles = useMemo(() => buildTiles(state, local, (k) => hiddenKeys.has(k)), [state, local, hiddenKeys]);
  const callsigns = useMemo(() => book.current.update(tiles), [tiles]);
  const tileByKey = useMemo(() => new Map(tiles.map((t) => [t.key, t])), [tiles]);
  const noteRef = useRef<(text: string) => void>(() => {});
  const screens = useScreens({
    tiles,
    callsigns,
    background: bg || null,
    selected,
    state,
    filled,
    setFilled,
    media: media.current,
    setError: (t) => alive.current && setError(t),
    note: (t) => noteRef.current(t),
  });
  // A tile on another screen is drawn there, not here.
  const mainTiles = useMemo(() => tiles.filter((t) => !screens.assignment[t.key]), [tiles, screens.assignment]);
  const platformFocus = focusList(state?.focus);
  const shownView = pView?.value ?? state?.view;
  const shownStage = lStage?.value ?? state?.stage ?? null;
  const shownFocus = lFocus?.value ?? pFocus?.value ?? platformFocus;
  const layout = computeLayout({ tiles: mainTiles, view: shownView, stage: shownStage, focus: shownFocus, width });

  // Give up pending changes that the platform confirmed or that ran out of time.
  useEffect(() => {
    const now = Date.now();
    const listed = new Set(buildTiles(state, {}).map((t) => t.key));
    setClosing((m) => {
      let changed = false;
      const next = new Map<string, PendingEntry>();
      for (const [k, e] of m) {
        if (keepClosed(e, now, stateAt, listed.has(k))) next.set(k, e);
        else changed = true;
      }
      return changed ? next : m;
    });
    setPView((e) => (e && !keepPending(e, now, stateAt, state?.view ?? 'grid', (a, b) => a === b) ? null : e));
    setPFocus((e) => (e && !keepPending(e, now, stateAt, focusList(state?.focus), sameKeys) ? null : e));
  }, [state, stateAt, tick]);

  useEffect(() => {
    const at = nextWake([...closing.values(), ...(pView ? [pView] : []), ...(pFocus ? [pFocus] : [])]);
    if (at === null) return;
    const t = setTimeout(() => setTick((n) => n + 1), Math.max(0, at - Date.now()));
    return () => clearTimeout(t);
  }, [closing, pView, pFocus]);

  // Local stage and focus end with their tile, or when the platform moves on.
  useEffect(() => {
    const confirmed = (c: LocalChoice<unknown>) => appliedSeq.current > c.sinceSeq;
    if (lStage && lStage.value !== null && (!tileByKey.has(lStage.value) || (confirmed(lStage) && (state?.stage ?? null) !== lStage.base))) {
      setLStage(null);
    }
    if (lFocus && (lFocus.value.every((k) => !tileByKey.has(k)) || (confirmed(lFocus) && !sameKeys(platformFocus, lFocus.base)))) {
      setLFocus(null);
    }
  }, [tileByKey, state]);

  // A growing layoutClearedAt resets every local layout choice.
  const clearedAt = useRef<number | null>(null);
  useEffect(() => {
    const c = state?.layoutClearedAt;
    if (typeof c !== 'number') return;
    if (clearedAt.current !== null && c > clearedAt.current) {
      setLStage(null);
      setLFocus(null);
      setPFocus(null);
      setPView(null);
    }
    clearedAt.current = c;
  }, [state?.layoutClearedAt]);

  // The platform switching to Progress or Background only clears the focus.
  const lastView = useRef<string | undefined>(undefined);
  useEffect(() => {
    const v = state?.view;
    if (v !== lastView.current && (v === 'compact' || v === 'docked') && lastView.current !== undefined) {
      setLFocus(null);
      setPFocus(null);
    }
    lastView.current = v;
  }, [state?.view]);

  // Background and blur.
  useEffect(() => {
    const url = resolveBackground(state, baseUrl);
    if (url !== null && url !== bg) {
      setBg(url);
      writeKey(BG_KEY, url);
    }
    const b = clampBlur(state?.blur);
    if (b !== null && b !== blur) {
      setBlur(b);
      writeKey(BLUR_KEY, String(b));
    }
  }, [state, baseUrl]);

  // Tell the platform what is on the canvas.
  const clientId = info?.clientId ?? null;
  const device = useMemo(() => {
    const c = asArray<{ clientId: string; name?: string }>(state?.clients).find((x) => x && x.clientId === clientId);
    return c?.name || 'this machine';
  }, [state?.clients, clientId]);
  const report = useMemo(() => tileReport(tiles, callsigns), [tiles, callsigns]);
  const sendReport = useCallback(
    (force: boolean) => {
      if (!clientId) return;
      const text = JSON.stringify(report);
      const last = lastReport.current;
      if (!force && last && last.text === text) return;
      lastReport.current = { text, at: Date.now() };
      queue.current.run(() => api.veluTiles(report, device, clientId)).catch(() => {});
    },
    [report, device, clientId],
  );
  useEffect(() => sendReport(false), [sendReport]);
  const sendRef = useRef(sendReport);
  sendRef.current = sendReport;
  useEffect(() => {
    const t = setInterval(() => {
      const last = lastReport.current;
      if (last && Date.now() - last.at >= REPORT_RESEND_MS) sendRef.current(true);
    }, REPORT_CHECK_MS);
    return () => clearInterval(t);
  }, []);

  // Canvas notes.
  const note = useCallback((text: string, ms = NOTE_MS) => {
    const id = ++noteSeq.current;
    setNotes((n) => [...n, { id, text }]);
    setError(text);
    setTimeout(() => alive.current && setNotes((n) => n.filter((x) => x.id !== id)), ms);
    return id;
  }, []);
  noteRef.current = (t) => void note(t);

  // --- operations ---------------------------------------------------------------------------

  const stage = (key: string | null) => {
    const pageOnly = key !== null && isPageOnlyKey(key);
    const target = pageOnly ? null : key;
    if (pageOnly) setLStage({ value: key, base: null, sinceSeq: Number.MAX_SAFE_INTEGER });
    else setLStage(null);
    stageHold.current = { value: target, untilSeq: Number.MAX_SAFE_INTEGER };
    setState((s) => (s ? { ...s, stage: target } : s));
    queue.current
      .run(() => api.veluStage(target))
      .catch(showError)
      .finally(() => {
        const seq = reqSeq.current;
        if (stageHold.current?.value === target) stageHold.current.untilSeq = seq;
        if (pageOnly) setLStage((c) => (c && c.value === key ? { ...c, sinceSeq: seq } : c));
      });
  };

  const focus = (keys: string[]) => {
    const platformKeys = keys.filter((k) => !isPageOnlyKey(k));
    const hasLocal = platformKeys.length !== keys.length;
    const seq = ++changeSeq.current;
    setLFocus(hasLocal ? { value: keys, base: platformKeys, sinceSeq: Number.MAX_SAFE_INTEGER } : null);
    setPFocus({ value: hasLocal ? keys : platformKeys, at: Date.now(), pending: true, seq });
    queue.current
      .run(() => api.veluFocus(platformKeys))
      .catch(showError)
      .finally(() => {
        if (!alive.current) return;
        const since = reqSeq.current;
        setPFocus((e) => settle(e, seq, Date.now()));
        setLFocus((c) => (c && c.value === keys ? { ...c, sinceSeq: since } : c));
      });
  };

  const view = (v: 'grid' | 'compact' | 'docked') => {
    const seq = ++changeSeq.current;
    setPView({ value: v, at: Date.now(), pending: true, seq });
    queue.current
      .run(() => api.veluView(v))
      .catch(showError)
      .finally(() => alive.current && setPView((e) => settle(e, seq, Date.now())));
  };

  const hide = (key: string) => setClosing((m) => new Map(m).set(key, { at: Date.now(), pending: true }));
  const settleClose = (key: string, fresh: boolean) =>
    setClosing((m) => {
      const e = m.get(key);
      if (!e) return m;
      return new Map(m).set(key, { at: fresh ? Date.now() : e.at, pending: false });
    });

  const close = (key: string) => {
    const t = tileByKey.get(key);
    if (!t) return;
    if (t.kind === 'games') forgetGames(key);
    if (t.kind === 'session' || t.kind === 'gauntlet') {
      if (t.orchestrator || !isLocalSession(t.session)) return;
      const s = t.session!;
      const name = paneName(t);
      const machine = machineName(s, state?.clients);
      const ask = `Stop ${name} on ${machine}? The session ends immediately and cannot be resumed. It would have survived a restart; this is the one thing it does not.`;
      void askYes('Stop ' + name, ask, 'Stop').then((yes) => {
        if (yes !== true || !alive.current) return;
        hide(key);
        const client = s.clientId || (s.project ?? '').replace(/^@/, '');
        queue.current.run(() => api.localClose(client, s.sid ?? '')).then(
          () => settleClose(key, true),
          (e: unknown) => {
            settleClose(key, false);
            showError(e);
          },
        );
      });
      return;
    }
    if (t.item?.fromVelu || t.kind === 'doc') {
      hide(key);
      const id = t.item!.id;
      queue.current.run(() => api.veluArtifactClose(id)).then(
        () => settleClose(key, true),
        (e: unknown) => {
          settleClose(key, false);
          showError(e);
        },
      );
      return;
    }
    setLocal((l) => ({ ...l, [t.kind]: (l[t.kind] ?? []).filter((r) => r.id !== t.item?.id) }));
    media.current.delete(key);
    games.current.delete(key);
  };

  // Closes every note in turn and stops at the first failure.
  const clearNotes = async () => {
    for (const t of tiles.filter((x) => x.kind === 'doc')) {
      const id = t.item!.id;
      hide(t.key);
      try {
        await queue.current.run(() => api.veluArtifactClose(id));
        settleClose(t.key, true);
      } catch (e) {
        settleClose(t.key, false);
        showError(e);
        return;
      }
    }
  };

  const open = (kind: LocalKind, record: Partial<ItemRecord> = {}) => {
    const id = localId(kind, Date.now(), ++counter.current);
    const rec: ItemRecord = { ...record, id, fromVelu: false };
    if (kind === 'library' && rec.filter === undefined) rec.filter = '*';
    setLocal((l) => ({ ...l, [kind]: [...(l[kind] ?? []), rec] }));
    const key = localKey(kind, id);
    stage(key);
    if (shownFocus.length) focus([...shownFocus, key]);
    return key;
  };

  // Spotify, music and files: one is enough; the System and the small shelves: one local one.
  const openOrStage = (kind: LocalKind) => {
    const existing = tiles.find((t) => t.kind === kind && (ONE_ONLY.includes(kind) || !t.item?.fromVelu));
    if (existing && (ONE_ONLY.includes(kind) || ONE_LOCAL.includes(kind))) stage(existing.key);
    else open(kind);
  };

  const screenshot = (reason: string) => {
    const id = note('photographing the whole screen…', SHOT_MS * 4);
    api.screenCapture(reason).then(
      (r: { width?: number; height?: number; monitor?: unknown; monitors?: number; file?: string }) => {
        setNotes((n) => n.filter((x) => x.id !== id));
        const size = r?.width && r?.height ? `${r.width}×${r.height}` : 'the screen';
        const mon = typeof r?.monitor === 'string' ? r.monitor : (r?.monitor as { name?: string } | undefined)?.name;
        const count = Number(r?.monitors) || 1;
        note(`📷 ${size} of ${mon || 'this screen'}${count > 1 ? ` (1 of ${count} screens)` : ''} → Velu${r?.file ? ' · ' + r.file : ''}`, SHOT_MS);
      },
      (e: unknown) => {
        setNotes((n) => n.filter((x) => x.id !== id));
        note('the screenshot was not taken — ' + errorText(e));
      },
    );
  };

  const versionStamp = () => {
    setStamp({ top: 'v' + BUILD.version, line: versionLabel() });
    api.selfInfo().then(
      (s: { version?: string }) => {
        const v = s?.version;
        if (!alive.current || typeof v !== 'string' || !/^\d/.test(v)) return;
        setStamp({ top: 'v' + v, line: versionLabel() + (v !== BUILD.version ? ' · app v' + v : '') });
      },
      () => {},
    );
    setTimeout(() => alive.current && setStamp(null), STAMP_MS);
  };

  const [chatToggle, setChatToggle] = useState<{ at: number; open: boolean } | null>(null);
  const ops: CanvasOps = {
    tiles: () => tiles,
    callsigns: () => callsigns,
    selected: () => selected,
    select: setSelected,
    stage,
    focus,
    view,
    close,
    open,
    note: (t) => void note(t),
    screenshot,
    versionStamp,
    toggleLongDistance: () => setFar((f) => !f),
    toggleChat: () => setChatToggle((c) => ({ at: Date.now(), open: !(c?.open ?? false) })),
    credits: (o) => setCreditsPin((p) => ({ open: o, key: (p?.key ?? 0) + 1 })),
  };
  const opsRef = useRef(ops);
  opsRef.current = ops;

  // Escape clears the focus, or leaves Background only; a terminal keeps its own Escape.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || modalOpen(e)) return;
      const kb = keyboard ? tileByKey.get(keyboard) : undefined;
      if (kb && (kb.kind === 'session' || kb.kind === 'gauntlet')) return;
      if (filled) screens.fill(null);
      else if (layout.focus.length) focus([]);
      else if (layout.mode === 'docked') view('grid');
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });

  // Chat drawer: automatic opening on replies, and the platform's own open requests.
  const chat = useMemo(
    () =>
      asArray<ChatLine>(state?.chat)
        .filter((l) => l && typeof l === 'object')
        .map((l) => ({ id: String(l.id), from: typeof l.from === 'string' ? l.from : undefined, text: typeof l.text === 'string' ? l.text : '' })),
    [state?.chat],
  );
  const newest = chat.length ? String(chat[chat.length - 1].id) : null;
  const seenNewest = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (state === null) return;
    const before = seenNewest.current;
    seenNewest.current = newest;
    if (before === undefined || newest === null || newest === before || !autoChat) return;
    setHeld(true);
    const t = setTimeout(() => alive.current && setHeld(false), AUTO_CHAT_MS);
    return () => clearTimeout(t);
  }, [newest, state === null]);
  useEffect(() => {
    if (!autoChat) setHeld(false);
  }, [autoChat]);
  const seenChatOpen = useRef<number | null | undefined>(undefined);
  useEffect(() => {
    const at = typeof state?.chatOpen?.at === 'number' ? state.chatOpen.at : null;
    if (state === null) return;
    const before = seenChatOpen.current;
    seenChatOpen.current = at;
    if (before !== undefined && at !== null && at !== before) setChatPin({ at, open: state.chatOpen?.open !== false });
  }, [state?.chatOpen?.at, state === null]);

  // --- drawing ----------------------------------------------------------------------------------

  const report1 = (key: string) => (s: Partial<TileStatus>) =>
    setStatuses((m) => {
      const cur = m[key] ?? {};
      const next = { ...cur, ...s };
      return JSON.stringify(cur) === JSON.stringify(next) ? m : { ...m, [key]: next };
    });

  const sessionRows: SessionRow[] = tiles
    .filter((t) => t.kind === 'session' || t.kind === 'gauntlet')
    .map((t) => {
      const s = t.session ?? {};
      const loc = isLocalSession(s);
      return {
        key: t.key,
        who: t.kind === 'gauntlet' ? 'Gauntlet' : paneName(t),
        blurb: (s.task ?? '').trim() || blurb(t, { state, status: statuses[t.key] ?? {} }),
        where: loc ? machineName(s, state?.clients) : 'host',
        local: loc,
        orchestrator: !!t.orchestrator,
        outcome: s.outcome,
        startedAt: s.startedAt,
        vitals: state?.pulse?.[t.key],
        busy: state?.busy,
        live: s.live,
      };
    });
  const noteCount = tiles.filter((t) => t.kind === 'doc').length;
  const sessionEntries = asArray(state?.tiles).length;
  const artifacts = asArray(state?.artifacts).length;
  const otherLocal = LOCAL_KINDS.some(({ kind }) => !['spotify', 'audio', 'files'].includes(kind) && (local[kind]?.length ?? 0) > 0);
  const empty = layout.mode !== 'progress' && sessionEntries === 0 && artifacts === 0 && !otherLocal;
  const emptySay = canvasEmpty(starting, state !== null, stateFailure);

  const soloFocused = (key: string) => layout.focus.length === 1 && layout.focus[0] === key;
  const paneStyle = (t: CanvasTile, where: 'pane' | 'offstage'): CSSProperties | undefined => {
    if (where === 'offstage') return undefined;
    const order = layout.visible.indexOf(t.key);
    if (layout.mode === 'staged' && layout.columns === 2) {
      return t.key === layout.staged ? { order, gridColumn: 1, gridRow: `1 / span ${layout.rows}` } : { order, gridColumn: 2 };
    }
    return { order };
  };

  const voiceMenu: MenuEntry[] = voice?.menu.length ? [...voice.menu, { kind: 'sep', key: 'sep-voice' }] : [];
  const canvasMenu: MenuEntry[] = voiceMenu.concat(buildMenu({
    layoutMode: layout.mode,
    far,
    autoChat,
    tiles,
    notes: noteCount,
    menuItems,
    info,
    clients: state?.clients,
    sessionsHere: tiles.filter((t) => isLocalSession(t.session) && t.session?.project === info?.project).length,
    ops,
    setAutoChat: (on) => {
      writeKey(AUTO_CHAT_KEY, on ? '1' : '0');
      setAutoChat(on);
    },
    openOrStage,
    clearNotes: () => void clearNotes(),
  }));
  // The screens entries come right after the views, with a separator of their own.
  const afterViews = canvasMenu.findIndex((e) => e.key === 'sep-view') + 1;
  const menu: MenuEntry[] = screens.menu.length
    ? [...canvasMenu.slice(0, afterViews), ...screens.menu, { kind: 'sep', key: 'sep-screens' }, ...canvasMenu.slice(afterViews)]
    : canvasMenu;
  const shot = notes.find((n) => n.text.startsWith('📷') || n.text.startsWith('photographing'))?.text ?? null;
  useFloatHost({
    chat: {
      live: state?.live !== false,
      lines: chat.map((l) => ({ id: String(l.id), from: l.from, text: l.text ?? '' })),
      busy: !!state?.busy,
      thinking: filler(Number(state?.turn) || 0),
      err: error,
      sending: false,
      idle: chat.length === 0 && !starting && !state?.busy,
      voice: voice ? { armed: voice.armed, label: voice.label, listen: voice.listen, muted: voice.muted } : null,
      pin: chatPin ? { open: chatPin.open, key: chatPin.at } : null,
    },
    hud: { voice: voice ? { armed: voice.armed, awake: voice.awake !== null, label: voice.label, muted: voice.muted } : null, shot },
    menu,
    onSend: (text) => void api.veluSay(text).catch(showError),
    voice,
  });

  // What the voice loop reads of the canvas: her newest line, the line to fill a wait with, and the
  // spoken names of the tiles.
  const latestLine = useMemo(() => {
    for (let i = chat.length - 1; i >= 0; i--) {
      const l = chat[i];
      if (l.from === 'you' || !l.text) continue;
      const digits = String(l.id).replace(/\D+/g, '');
      return { id: digits ? Number(digits) : i + 1, text: l.text };
    }
    return null;
  }, [chat]);
  const turn = Number(state?.turn) || 0;
  const fillerLine = useMemo(() => (state?.busy ? { id: 'turn-' + turn, text: filler(turn) } : null), [state?.busy, turn]);
  const tileNames = useMemo(() => [...new Set(callsigns.values())], [callsigns]);
  const dictatingDevice = typeof state?.dictating?.device === 'string' ? state.dictating.device : null;

  const areaClass = ['inf-panes', 'mode-' + layout.mode, layout.mode === 'focus' && layout.visible.length === 1 ? 'solo' : '', layout.mode === 'progress' ? 'offstage-area' : '']
    .filter(Boolean)
    .join(' ');
  const areaStyle: CSSProperties =
    layout.mode === 'grid'
      ? { gridTemplateColumns: layout.columnTemplate }
      : layout.mode === 'staged' || (layout.mode === 'focus' && layout.visible.length > 1)
        ? { gridTemplateColumns: layout.columnTemplate, gridTemplateRows: layout.rowTemplate }
        : {};

  return (
    <CanvasOpsContext.Provider value={ops}>
      <div
        className={
          'inf-canvas' + (far ? ' far' : '') + (layout.dock ? ' with-dock' : '') + (layout.dockStrip ? ' dock-strip' : '') + (filled ? ' has-filled' : '')
        }
        style={{ ['--inf-blur' as string]: String(blur) } as CSSProperties}
        data-view={layout.mode}
        onMouseDown={(e) => {
          if (!(e.target as HTMLElement).closest('.inf-pane')) setKeyboard(null);
        }}
      >
        <div className="inf-bg" style={backgroundStyle(bg, blur)} />
        <div className="inf-shade" style={{ opacity: shadeWeight(blur) }} />
        {layout.dock && layout.mode !== 'progress' ? (
          <Dock
            tiles={tiles}
            callsigns={callsigns}
            statuses={statuses}
            focus={layout.focus}
            strip={layout.dockStrip}
            onToggle={(k) => focus(layout.focus.includes(k) ? layout.focus.filter((x) => x !== k) : [...layout.focus, k])}
            onEverything={() => {
              focus([]);
              view('grid');
            }}
          />
        ) : null}
        <div className={areaClass} style={areaStyle}>
          {empty ? (
            <div className="inf-empty" role="status">
              {emptySay.text}
              {emptySay.retry ? (
                <>
                  {' '}
                  <button type="button" onClick={() => pollState.current()}>
                    Try again
                  </button>
                </>
              ) : null}
            </div>
          ) : null}
          {mainTiles.map((t) => {
            const where = placement(layout, t);
            if (where === 'none') return null;
            const st = statuses[t.key] ?? {};
            const classes = ['inf-pane', t.kind];
            if (where === 'offstage') classes.push('offstage');
            if (filled === t.key) classes.push('filled');
            if (soloFocused(t.key)) classes.push('solo');
            if (layout.staged === t.key && layout.mode === 'staged') classes.push('staged');
            if (keyboard === t.key) classes.push('focused');
            if (selected === t.key) classes.push('selected');
            if (t.orchestrator) classes.push('orchestrator');
            if ((t.session?.outcome ?? '').trim()) classes.push('done');
            if (isPageOnlyKey(t.key) || t.key.startsWith('files:')) classes.push('local');
            const bodyProps: Omit<TileBodyProps, 'tile' | 'state'> = {
              active: keyboard === t.key,
              visible: where === 'pane',
              staged: layout.staged === t.key,
              project: t.session?.project,
              session: t.session?.sid,
              resumeAt: t.item?.video ? state?.videoPositions?.[t.item.video] : undefined,
              slot: t.key,
              runQueued: (call) => queue.current.run(call),
              report: report1(t.key),
              registerMedia: (c) => (c ? media.current.set(t.key, c) : media.current.delete(t.key)),
              registerGames: (c) => (c ? games.current.set(t.key, c) : games.current.delete(t.key)),
              openTile: (kind, rec) => open(kind, rec as Partial<ItemRecord>),
              onIntent: (intent) => {
                if (intent.kind === 'open-youtube' && typeof intent.video === 'string') {
                  open('youtube', { video: intent.video, title: typeof intent.title === 'string' ? intent.title : undefined });
                }
              },
            };
            return (
              <Pane
                key={t.key}
                tile={t}
                state={state}
                status={st}
                callsign={callsigns.get(t.key)}
                classes={classes}
                style={paneStyle(t, where)}
                filled={filled === t.key}
                soloFocused={soloFocused(t.key)}
                holdsKeyboard={keyboard === t.key}
                thisClient={clientId}
                thisProject={info?.project ?? null}
                bodyProps={bodyProps}
                onPress={() => {
                  setSelected(t.key);
                  setKeyboard(t.key);
                }}
                onDoubleClick={() => stage(shownStage === t.key ? null : t.key)}
                onFocusButton={() => focus(soloFocused(t.key) ? [] : [t.key])}
                onFill={() => screens.fill(filled === t.key ? null : t.key)}
                onClose={() => close(t.key)}
              />
            );
          })}
        </div>
        {layout.mode === 'progress' ? (
          <PulseRows
            rows={sessionRows}
            wallpaper={bg}
            blur={blur}
            notes={noteCount}
            now={Date.now()}
            onOpen={(k) => {
              stage(k);
              view('grid');
            }}
            onGrid={() => view('grid')}
          />
        ) : null}
        <CreditsPanel pin={creditsPin} now={Date.now} />
        {notes.length ? (
          <div className="canvas-notes">
            {notes.map((n) => (
              <div key={n.id} className="canvas-note">
                {n.text}
              </div>
            ))}
          </div>
        ) : null}
        {stamp ? (
          <div className="version-stamp">
            <div className="stamp-top">{stamp.top}</div>
            <div className="stamp-line">{stamp.line}</div>
          </div>
        ) : null}
        <ChatDrawer
          busy={!!state?.busy}
          live={state?.live !== false}
          starting={starting}
          filler={filler(Number(state?.turn) || 0)}
          lines={chat}
          error={error}
          chrome={chrome}
          voice={
            windowLabel() !== 'main' ? null : <VoiceController
              latestLine={latestLine}
              filler={fillerLine}
              onTranscript={(text) => void api.veluSay(text).catch(showError)}
              onEarlyCommand={(text) => void api.veluSay(text).catch(showError)}
              onControls={setVoice}
              tileNames={tileNames}
              onTileIntent={(intent) =>
                runIntent(intent, {
                  ops: opsRef.current,
                  media: media.current,
                  games: games.current,
                  refresh: (id) => void api.browserHistory(id, 0).catch(showError),
                  screens: screens.intent,
                  leaveScreens: () => screens.intent('restore', undefined, []),
                })
              }
              remoteDictating={dictatingDevice}
              media={media.current}
            />
          }
          menu={menu}
          muted={voice?.muted ?? false}
          listening={voice?.listen ?? false}
          held={held}
          pin={chatToggle && (!chatPin || chatToggle.at > chatPin.at) ? chatToggle : chatPin}
          onSend={(text) => api.veluSay(text).catch(showError)}
        />
      </div>
      <AskHost />
    </CanvasOpsContext.Provider>
  );
}

interface MenuInput {
  layoutMode: string;
  far: boolean;
  autoChat: boolean;
  tiles: CanvasTile[];
  notes: number;
  menuItems: MenuEntry[];
  info: LocalInfo | null;
  clients: VeluState['clients'];
  sessionsHere: number;
  ops: CanvasOps;
  setAutoChat(on: boolean): void;
  openOrStage(kind: LocalKind): void;
  clearNotes(): void;
}

// One entry that closes every tile of a kind, when there is one.
function closeAll(m: MenuInput, kind: string, label: (n: number) => string, hint: string): MenuEntry[] {
  const keys = m.tiles.filter((t) => t.kind === kind).map((t) => t.key);
  if (!keys.length) return [];
  return [{ kind: 'item', key: 'close-' + kind, label: label(keys.length), hint, run: () => keys.forEach((k) => m.ops.close(k)) }];
}

// The canvas's own menu entries: views, openers and the frame's entries.
function buildMenu(m: MenuInput): MenuEntry[] {
  const has = (kind: string) => m.tiles.some((t) => t.kind === kind);
  const progress = m.layoutMode === 'progress';
  const docked = m.layoutMode === 'docked';
  const out: MenuEntry[] = [
    { kind: 'heading', key: 'view', label: 'View' },
    { kind: 'item', key: 'grid', label: 'Grid', hint: 'Every session as a real, typeable terminal', checked: !progress && !docked, run: () => m.ops.view('grid') },
    {
      kind: 'item', key: 'progress', label: 'Progress', hint: 'One compact row per session: what it is doing, and how it is getting on', checked: progress,
      run: () => {
        m.ops.focus([]);
        m.ops.view('compact');
      },
    },
    {
      kind: 'item', key: 'docked', label: 'Background only', hint: 'Every tile tucked into a strip down the edge — nothing closed, one click back', checked: docked,
      run: () => {
        m.ops.focus([]);
        m.ops.view('docked');
      },
    },
    { kind: 'item', key: 'far', label: 'Long distance', hint: 'Every tile\'s spoken name at reading size from across the room — say “long distance”', checked: m.far, run: m.ops.toggleLongDistance },
    { kind: 'sep', key: 'sep-view' },
    {
      kind: 'item', key: 'auto-chat', label: 'Open chat on every reply', checked: m.autoChat,
      hint: m.autoChat ? 'On — the drawer opens itself for five seconds when she answers' : 'Off — she answers out loud; open the drawer from the handle when you want to read it',
      run: () => m.setAutoChat(!m.autoChat),
    },
    { kind: 'sep', key: 'sep-chat' },
    { kind: 'item', key: 'web', label: '+ Web page', hint: 'Open a page as a tile — a real browser, not an embedded frame', run: () => {
      void askText(WEB_PAGE_TITLE, WEB_PAGE_ASK, 'https://').then((url) => {
        const text = typeof url === 'string' ? url.trim() : '';
        if (text && text !== 'https://') m.ops.open('web', { url: text });
      });
    } },
    { kind: 'item', key: 'youtube', label: '+ YouTube', hint: 'Play a video as a tile — the player, edge to edge, with nothing around it', run: () => {
      void askText('YouTube', 'Play a YouTube video — paste the link', '', 'Play').then((text) => {
        if (typeof text !== 'string' || !text.trim()) return;
        const link = readVideoLink(text);
        if (!link) void tell('YouTube', 'That does not look like a YouTube video link.');
        else m.ops.open('youtube', { video: link.id });
      });
    } },
    ...closeAll(m, 'youtube', (n) => (n === 1 ? 'Close the video' : 'Close ' + n + ' videos'), 'A video tile has no ✕ of its own — nothing is drawn over the picture'),
    has('spotify')
      ? { kind: 'item', key: 'spotify', label: 'Spotify', hint: 'Bring the player forward — one Connect device is enough', run: () => m.openOrStage('spotify') }
      : { kind: 'item', key: 'spotify', label: '+ Spotify', hint: 'Your music as a tile — a real Spotify device, driven by voice', run: () => m.openOrStage('spotify') },
    ...closeAll(m, 'spotify', () => 'Close Spotify', 'The music carries on wherever it was playing before — this only stops being a device'),
    has('audio')
      ? { kind: 'item', key: 'music', label: 'Music', hint: 'Bring the player forward — one is enough, two would be two songs at once', run: () => m.openOrStage('audio') }
      : { kind: 'item', key: 'music', label: '+ ' + 'Music', hint: 'The music already on this machine — browse your own folders and play them, by voice or by hand', run: () => m.openOrStage('audio') },
    ...closeAll(m, 'audio', () => 'Close ' + 'Music', 'The song stops with the tile — this player is the one decoding it'),
    has('files')
      ? { kind: 'item', key: 'files', label: 'Files', hint: 'Bring the file browser forward — one is enough, two would be the same disk twice', run: () => m.openOrStage('files') }
      : { kind: 'item', key: 'files', label: '+ ' + 'Files', hint: 'Browse the real files on this machine — folders, an upload button, nothing pretend', run: () => m.openOrStage('files') },
    ...closeAll(m, 'files', () => 'Close ' + 'Files', 'The files themselves are untouched — this only closes the window onto them'),
    { kind: 'item', key: 'coach', label: '+ Coach', hint: "The Klyme coach as a tile — it runs on this machine's own claude", run: () => {
      const a = loadAgents()[0];
      m.ops.open('klyme', { agent: a.id, name: a.name, prompt: a.prompt, model: a.model });
    } },
    { kind: 'item', key: 'agents', label: '+ Agents', hint: 'Your own agents — a name and a prompt each, opened the same way the coach is', run: () => m.ops.open('agents') },
    { kind: 'item', key: 'system', label: '+ ' + 'The System', hint: 'The things you do every day. The list is kept on your account — closing the tile does not touch it', run: () => m.openOrStage('system') },
    { kind: 'item', key: 'games', label: '+ ' + 'Games', hint: 'Something to play against Velu — say your moves out loud', run: () => m.openOrStage('games') },
    { kind: 'item', key: 'library', label: '+ Library', hint: 'Every project, with its buttons, as a tile', run: () => m.ops.open('library') },
    { kind: 'item', key: 'utilities', label: '+ ' + 'Utilities', hint: 'A shelf of small tools — open one to use it', run: () => m.openOrStage('utilities') },
    { kind: 'item', key: 'onetrack', label: '+ ' + 'OneTrack', hint: 'One thing to stay on today, and a nudge on your own interval', run: () => m.openOrStage('onetrack') },
    { kind: 'item', key: 'diagnostics', label: '+ ' + 'Diagnostics', hint: 'What the machine under all of this is doing — CPU, memory, disk and the heaviest processes, live', run: () => m.openOrStage('diagnostics') },
  ];
  if (m.notes > 1) {
    out.push({
      kind: 'item', key: 'clear-notes', label: 'Clear ' + m.notes + ' notes', hint: 'Dismiss them all — the agents keep running',
      run: m.clearNotes,
    });
  }
  if (m.menuItems.length) out.push({ kind: 'sep', key: 'sep-shell' }, ...m.menuItems);
  if (m.info?.clientId) {
    const c = asArray<{ clientId: string; name?: string }>(m.clients).find((x) => x && x.clientId === m.info?.clientId);
    const name = c?.name || 'this machine';
    const n = m.sessionsHere;
    const tail = n > 0
      ? `${n} ${n === 1 ? 'session' : 'sessions'} here, ${n === 1 ? 'it survives' : 'they survive'} a restart`
      : m.info.ready ? 'can run sessions here' : 'no Claude Code here';
    out.push({ kind: 'sep', key: 'sep-machine' }, { kind: 'heading', key: 'machine', label: '▣ ' + name + ' — ' + tail });
  }
  return out;
}

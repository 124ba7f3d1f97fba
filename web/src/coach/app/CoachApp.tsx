// The coach page: a rail of five tools (Coach, Insight, Reminder, Habits, Preparation), whose data
// belongs to the person's Klyme account, and the Coach tool talking to a coach on this machine.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { ReloadSignal, ToolsContext, type ToolsEnv } from '../tools/context';
import { Habits } from '../tools/Habits';
import { Insight } from '../tools/Insight';
import { Prep } from '../tools/Prep';
import { Reminder } from '../tools/Reminder';
import { RiotAccounts } from '../tools/RiotAccounts';
import type { Voice } from '../tools/reminderEngine';
import { identity, serverBase, serverRequest, SESSION_KEY, signedInRecord, siteRequest, TYPED_ID_KEY, validSession, type Fetch } from '../tools/server';
import { CoachTool, type PageState } from './CoachTool';
import { signIn } from './signin';
import { openTransport, type CoachEvents } from './transport';
import { claimKeys, keyStore } from '../../storage';
import { STORE_KEY } from '../tools/habits';
import { QUEUE_KEY } from '../tools/habitSync';
import { CLIPS_KEY } from '../tools/reminder';
import { CUSTOM_KEY, MODE_KEY, OBJECTIVE_KEY, VOLUME_KEY } from '../tools/Reminder';

// No coach server comes with this build: a deployment names its own through the `klyme` query
// parameter or `window.__KLYME_BASE__`. Until then the tools run on sample data and this browser.
export const KLYME_SITE = 'https://klyme.invalid';

export const TAB_KEY = 'klyme.tile.tab.v1';
export const RAIL_KEY = 'klyme.tile.rail.v1';
const SITE_LOGIN_KEY = 'studentSession';

export const TOOLS = [
  { id: 'coach', name: 'Coach', group: 'Coaching' },
  { id: 'insight', name: 'Insight', group: 'Coaching' },
  { id: 'reminder', name: 'Reminder', group: 'While you play' },
  { id: 'habits', name: 'Habits', group: 'While you play' },
  { id: 'prep', name: 'Preparation', group: 'While you play' },
] as const;
type ToolId = (typeof TOOLS)[number]['id'];

// The account's storage: the page's own choices and how the person is known to the coach. What
// the tools keep is further kept apart per coaching identity (see `env.store` below).
const store = keyStore('', true);
// What the tools keep, per coaching identity.
export const TOOL_KEYS = [STORE_KEY, QUEUE_KEY, CLIPS_KEY, VOLUME_KEY, OBJECTIVE_KEY, MODE_KEY, CUSTOM_KEY] as const;
export const identityScope = (id: string | null) => 'klyme-identity:' + encodeURIComponent(id ?? '') + '/';
// Kept before the tools' data was kept per identity: it stays with the first identity that opens.
function identityStore(id: string | null) {
  const within = identityScope(id);
  if (id) claimKeys(TOOL_KEYS, within, true);
  return keyStore(within, true);
}
const readJson = (k: string) => {
  try {
    return JSON.parse(store.getItem(k) ?? 'null');
  } catch {
    return null;
  }
};
const save = (k: string, v: string) => {
  try {
    store.setItem(k, v);
  } catch {
    /* kept for this page only */
  }
};

export function CoachApp() {
  const query = useMemo(() => new URLSearchParams(location.search), []);
  const agent = (query.get('agent') ?? '').trim();
  const base = serverBase(query, (window as unknown as { __KLYME_BASE__?: unknown }).__KLYME_BASE__, KLYME_SITE);
  const listeners = useRef(new Set<CoachEvents>());
  const hub = useMemo<CoachEvents>(
    () => ({
      delta: (t) => listeners.current.forEach((l) => l.delta(t)),
      state: (p) => listeners.current.forEach((l) => l.state(p)),
    }),
    [],
  );
  const [{ transport, ready }] = useState(() => openTransport(query, window, hub));
  useEffect(() => () => transport.close(), [transport]);
  const coachEvents = useCallback((h: CoachEvents) => {
    listeners.current.add(h);
    return () => void listeners.current.delete(h);
  }, []);

  const [tab, setTab] = useState<ToolId>(() => {
    const t = store.getItem(TAB_KEY);
    return (TOOLS.some((x) => x.id === t) ? t : 'coach') as ToolId;
  });
  const [seen, setSeen] = useState<Set<ToolId>>(() => new Set([tab]));
  const [collapsed, setCollapsed] = useState(store.getItem(RAIL_KEY) === '1');
  const [chips, setChips] = useState<Record<string, string>>({});
  const [coachState, setCoachState] = useState<PageState>('starting');
  const [status, setStatus] = useState<{ text: string; link?: string } | null>(null);
  const [who, setWho] = useState(0);
  const [typed, setTyped] = useState(store.getItem(TYPED_ID_KEY) ?? '');
  const reloads = useMemo(() => new ReloadSignal(), []);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);

  const session = validSession(readJson(SESSION_KEY), Date.now());
  const id = useMemo(
    () => identity({ query: query.get('discord'), siteLogin: readJson(SITE_LOGIN_KEY), session, typed: store.getItem(TYPED_ID_KEY) }, Date.now()),
    // The identity is read again whenever it was changed on this page.
    [who],
  );

  const voice = useMemo<Voice>(() => {
    let playing: HTMLAudioElement | null = null;
    return {
      speak: async (text) => (transport.canSpeak ? transport.speak(text) : null),
      play: (clip, volume) =>
        new Promise<void>((done) => {
          playing?.pause();
          const a = new Audio('data:audio/mpeg;base64,' + clip);
          a.volume = volume;
          playing = a;
          a.onended = () => done();
          a.onerror = () => done();
          a.play().catch(() => done());
        }),
      browserSay: (text, volume) => {
        if (typeof speechSynthesis === 'undefined') return;
        const u = new SpeechSynthesisUtterance(text);
        u.volume = volume;
        speechSynthesis.speak(u);
      },
      stop: () => {
        playing?.pause();
        playing = null;
        if (typeof speechSynthesis !== 'undefined') speechSynthesis.cancel();
      },
    };
  }, [transport]);

  const env = useMemo<ToolsEnv>(
    () => ({
      identity: id,
      request: (method, path, body) => serverRequest(fetch as unknown as Fetch, base, id, method, path, body),
      voice,
      // A second identity opened on this page sees none of the first one's ticks or queue.
      store: identityStore(id),
      reloads,
      confirm: (q) => window.confirm(q),
    }),
    [id, base, voice, reloads],
  );

  const open = (t: ToolId) => {
    setTab(t);
    save(TAB_KEY, t);
    setSeen((s) => (s.has(t) ? s : new Set(s).add(t)));
  };

  // Ctrl or ⌘ with 1 to 5 opens a tool directly.
  useEffect(() => {
    const key = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const n = Number(e.key);
      if (n >= 1 && n <= TOOLS.length) {
        e.preventDefault();
        open(TOOLS[n - 1].id);
      }
    };
    addEventListener('keydown', key);
    return () => removeEventListener('keydown', key);
  }, []);

  const tabKey = (e: KeyboardEvent, i: number) => {
    const to = e.key === 'ArrowDown' || e.key === 'ArrowRight' ? i + 1 : e.key === 'ArrowUp' || e.key === 'ArrowLeft' ? i - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? TOOLS.length - 1 : null;
    if (to == null) return;
    e.preventDefault();
    const j = (to + TOOLS.length) % TOOLS.length;
    open(TOOLS[j].id);
    tabs.current[j]?.focus();
  };

  const chip = useCallback((tool: string) => (text: string) => setChips((c) => (c[tool] === text ? c : { ...c, [tool]: text })), []);
  const chipFns = useMemo(() => ({ reminder: chip('reminder'), habits: chip('habits'), prep: chip('prep') }), [chip]);
  const onScore = useCallback((s: number | null) => chip('insight')(s == null ? '' : String(s)), [chip]);

  const changedIdentity = () => {
    setWho((n) => n + 1);
    reloads.fire();
  };

  const useTyped = () => {
    const v = typed.trim();
    if (v) save(TYPED_ID_KEY, v);
    else {
      store.removeItem(TYPED_ID_KEY);
      store.removeItem(SESSION_KEY);
    }
    changedIdentity();
  };

  const startSignIn = async () => {
    const anon = (method: string) => (path: string) => siteRequest(fetch as unknown as Fetch, base, method, path);
    try {
      const fields = await signIn({
        post: anon('POST'),
        get: anon('GET'),
        open: (url, name, features) => window.open(url, name, features),
        site: base,
        pageOrigin: location.origin,
        onStatus: (text, link) => setStatus({ text, link }),
        addMessageListener: (f) => {
          const h = (e: MessageEvent) => f({ origin: e.origin, data: e.data });
          addEventListener('message', h);
          return () => removeEventListener('message', h);
        },
      });
      const record = signedInRecord(fields, Date.now());
      save(SESSION_KEY, JSON.stringify(record));
      setStatus({ text: `Signed in as ${record.displayName || record.username || record.discordId}. Loading your Riot accounts…` });
      changedIdentity();
    } catch (e) {
      setStatus({ text: e instanceof Error ? e.message : String(e) });
    }
  };

  const shownName = session ? session.displayName || session.username || session.discordId : id || 'not signed in';
  const chipOf = (t: ToolId) =>
    t === 'coach' ? (['thinking', 'listening', 'speaking'].includes(coachState) ? coachState : '') : (chips[t] ?? '');

  return (
    <ToolsContext.Provider value={env}>
      <div className={`klyme-page${collapsed ? ' rail-collapsed' : ''}`}>
        <nav className="klyme-rail">
          <button
            type="button"
            className="klyme-collapse"
            aria-label={collapsed ? 'Expand the sidebar' : 'Collapse the sidebar'}
            title={collapsed ? 'Expand the sidebar' : 'Collapse the sidebar'}
            onClick={() => {
              save(RAIL_KEY, collapsed ? '0' : '1');
              setCollapsed(!collapsed);
            }}
          >
            {collapsed ? '»' : '«'}
          </button>
          <div role="tablist" aria-orientation="vertical" aria-label="Tools">
            {(['Coaching', 'While you play'] as const).map((group) => (
              <div key={group} className="klyme-group">
                <div className="klyme-group-name">{group}</div>
                {TOOLS.map((t, i) =>
                  t.group !== group ? null : (
                    <button
                      key={t.id}
                      ref={(el) => void (tabs.current[i] = el)}
                      role="tab"
                      id={`klyme-tab-${t.id}`}
                      aria-selected={tab === t.id}
                      aria-controls={`klyme-panel-${t.id}`}
                      tabIndex={tab === t.id ? 0 : -1}
                      onClick={() => open(t.id)}
                      onKeyDown={(e) => tabKey(e, i)}
                    >
                      <span>{t.name}</span>
                      {chipOf(t.id) && <span className="klyme-chip">{chipOf(t.id)}</span>}
                    </button>
                  ),
                )}
              </div>
            ))}
          </div>
          <div className="klyme-who">
            <div>
              as <b>{shownName}</b>
            </div>
            {!id && (
              <button type="button" onClick={() => void startSignIn()}>
                Sign in
              </button>
            )}
            {status && (
              <div className="klyme-signin-status" role="status">
                {status.text}
                {status.link && (
                  <a href={status.link} target="_blank" rel="noopener noreferrer">
                    open it in a new tab
                  </a>
                )}
              </div>
            )}
            {!session && (
              <details className="klyme-account">
                <summary>Klyme account</summary>
                <input aria-label="Klyme account id" placeholder="your Klyme account id" value={typed} onChange={(e) => setTyped(e.target.value)} />
                <button type="button" onClick={useTyped}>
                  Use
                </button>
              </details>
            )}
            <RiotAccounts />
          </div>
        </nav>
        <main className="klyme-panels">
          {TOOLS.map((t) => (
            <section
              key={t.id}
              id={`klyme-panel-${t.id}`}
              role="tabpanel"
              aria-labelledby={`klyme-tab-${t.id}`}
              hidden={tab !== t.id}
              className="klyme-panel"
            >
              {t.id === 'coach' && (
                <CoachTool
                  transport={transport}
                  ready={ready}
                  query={query}
                  agent={agent}
                  visible={tab === 'coach'}
                  persona={readPersona}
                  onState={setCoachState}
                  events={coachEvents}
                />
              )}
              {t.id === 'insight' && <Insight onScore={onScore} shown={seen.has('insight')} />}
              {t.id === 'reminder' && <Reminder onChip={chipFns.reminder} />}
              {t.id === 'habits' && <Habits onChip={chipFns.habits} />}
              {t.id === 'prep' && <Prep onChip={chipFns.prep} />}
            </section>
          ))}
        </main>
      </div>
    </ToolsContext.Provider>
  );
}

// The persona beside the page; a missing one is an empty prompt.
async function readPersona(): Promise<string> {
  try {
    const r = await fetch(new URL('persona.txt', location.href).href);
    return r.ok ? await r.text() : '';
  } catch {
    return '';
  }
}

import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { api, errorText, notify } from '../api';
import { subscribe } from '../framework';
import { startPoll } from '../poll';
import { play } from '../sound';
import { abandonChange, settleAccount } from '../account';
import { tell } from '../ui/ask';
import { clearAccount, readKey, writeKey } from '../storage';
import { TasksContext, TasksFailureContext } from '../shell/context';
import { failureText } from '../ui/listRead';
import { DevMachineToggle } from '../shell/DevMachineToggle';
import { SelfUpdateControl } from '../shell/SelfUpdateControl';
import { SoundSaveNotice } from '../shell/SoundSaveNotice';
import {
  ALERTS_MS, alertBodies, downloadTask, pruneDownloads, RELEASE_MS, sessionEvents, sessionMap, SESSIONS_MS, SETTINGS_MS,
  SETTINGS_RETRY_MS, type DownloadProgress, type Release, type SessionSeen, type ShellTask, type Switches,
} from '../shell/rules';
import type { MenuEntry } from '../canvas/menu';

export { SESSIONS_MS as SESSIONS_POLL_MS } from '../shell/rules';

const InfiniteCanvas = lazy(() => import('../canvas/InfiniteCanvas'));
// The two dialogs the menu opens are parts of their own: the canvas's first frame needs neither.
const NewProjectDialog = lazy(() => import('../shell/dialogs').then((m) => ({ default: m.NewProjectDialog })));
const SettingsDialog = lazy(() => import('../shell/dialogs').then((m) => ({ default: m.SettingsDialog })));

export const ALERT_KEY = 'maroq-alert-last';
export const SWITCH_KEYS = { done: 'bw-notify-done', waiting: 'bw-notify-waiting', build: 'bw-notify-build' } as const;

function readSwitch(key: string): boolean {
  return readKey(key) !== '0';
}

export const SIGN_OUT_FAILED = 'Could not sign out — ';

// The signed-in frame around the canvas: account-wide polls, desktop notifications, the self-update
// control, the dev machine toggle and the application's own menu entries.
export function CanvasShell({ onLogout }: { onLogout: () => void }) {
  const [self, setSelf] = useState<{ project?: string; version?: string } | null>(null);
  const [autoUpdate, setAutoUpdate] = useState(false);
  const [switches, setSwitches] = useState<Switches>(() => ({
    done: readSwitch(SWITCH_KEYS.done),
    waiting: readSwitch(SWITCH_KEYS.waiting),
    build: readSwitch(SWITCH_KEYS.build),
  }));
  const [releases, setReleases] = useState<Record<string, Release | null>>({});
  const [serverTasks, setServerTasks] = useState<ShellTask[]>([]);
  const [tasksFailed, setTasksFailed] = useState<string | null>(null);
  const [downloads, setDownloads] = useState<Record<string, ShellTask>>({});
  const [, setSessions] = useState<unknown[]>([]);
  const [dialog, setDialog] = useState<'new' | 'settings' | null>(null);
  const alive = useRef(true);
  const previous = useRef<Map<string, SessionSeen> | null>(null);
  const switchesRef = useRef(switches);
  switchesRef.current = switches;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    api.selfInfo().then(
      (s: { project?: string; version?: string }) => alive.current && setSelf(s ?? null),
      () => {},
    );
  }, []);

  // Alerts feed: the first poll ever only moves the cursor.
  useEffect(() => {
    const poll = () => {
      const after = Number(readKey(ALERT_KEY) ?? '0') || 0;
      const firstEver = readKey(ALERT_KEY + '-seen') === null;
      return api.maroqAlerts(after).then(
        (r: { events?: { id: number; body: string }[] } | null) => {
          const events = Array.isArray(r?.events) ? r!.events : [];
          writeKey(ALERT_KEY + '-seen', '1');
          if (!events.length) return;
          writeKey(ALERT_KEY, String(events[events.length - 1].id));
          for (const body of alertBodies(events, firstEver)) void notify('Maroq Sefra', body);
        },
        () => {},
      );
    };
    return startPoll(poll, ALERTS_MS);
  }, []);

  // The auto-update setting; until a first answer, a failure tries again after five seconds.
  const answered = useRef(false);
  const readSettings = useCallback(
    () =>
      api.getSettings().then((s: { auto_update?: boolean }) => {
        answered.current = true;
        if (alive.current) setAutoUpdate(!!s?.auto_update);
      }),
    [],
  );
  useEffect(() => startPoll(readSettings, () => (answered.current ? SETTINGS_MS : SETTINGS_RETRY_MS)), [readSettings]);

  // The launcher's latest release, once its project is known.
  const project = self?.project;
  useEffect(() => {
    if (!project) return;
    const read = () =>
      api.latestRelease(project).then(
        (r: Release | null) => alive.current && setReleases((m) => ({ ...m, [project]: r ?? null })),
        () => {},
      );
    return startPoll(read, RELEASE_MS);
  }, [project]);

  // Sessions and tasks, with the notifications their changes give.
  useEffect(() => {
    const poll = () =>
      Promise.all([api.devSessions().catch(() => []), api.listTasks().then(
        (t: { tasks?: ShellTask[] } | null) => ({ t }),
        (e: unknown) => ({ failed: failureText(errorText(e)) }),
      )]).then(([s, read]) => {
        if (!alive.current) return;
        const sessions = Array.isArray(s) ? s : [];
        setSessions(sessions);
        // A failed read keeps the tasks last read, and says so.
        if ('t' in read) {
          setServerTasks(Array.isArray(read.t?.tasks) ? read.t!.tasks! : []);
          setTasksFailed(null);
        } else setTasksFailed(read.failed);
        setDownloads((d) => pruneDownloads(d, Date.now()));
        const next = sessionMap(sessions);
        for (const ev of sessionEvents(previous.current, next, switchesRef.current)) {
          if (ev.notify) void notify(ev.notify.title, ev.notify.body);
          if (ev.sound) void play(ev.sound);
        }
        previous.current = next;
      });
    return startPoll(poll, SESSIONS_MS);
  }, []);

  useEffect(
    () =>
      subscribe<DownloadProgress>('download-progress', (e) => {
        const p = e.payload;
        if (!p || typeof p.project !== 'string') return;
        setDownloads((d) => ({ ...d, [p.project]: downloadTask({ ...p, received: Number(p.received) || 0, total: Number(p.total) || 0 }, Date.now()) }));
      }),
    [],
  );

  const setSwitch = (which: keyof Switches, on: boolean) => {
    writeKey(SWITCH_KEYS[which], on ? '1' : '0');
    setSwitches((s) => ({ ...s, [which]: on }));
  };

  const tasks = useMemo(() => [...serverTasks, ...Object.values(downloads)], [serverTasks, downloads]);
  const canAutoApply = !Object.values(downloads).some((t) => t.state === 'running');
  const selfProject = self?.project ?? '__web__';

  // A sign-out that did not happen says so: the token is still there and the canvas stays. What
  // the page owes the account (a tick, sound choices) is written first, with its own token and
  // within a bound; then the token goes, then the account, and with it the page (account.ts).
  const signingOut = useRef(false);
  const signOut = async () => {
    if (signingOut.current) return;
    signingOut.current = true;
    await settleAccount();
    api.clearToken().then(
      () => {
        clearAccount();
        onLogout();
      },
      (e: unknown) => {
        signingOut.current = false;
        abandonChange();
        void tell('Sign out', SIGN_OUT_FAILED + errorText(e));
      },
    );
  };

  const chrome: ReactNode = (
    <>
      <DevMachineToggle />
      <SelfUpdateControl
        selfProject={selfProject}
        selfVersion={self?.version}
        latest={releases[selfProject]}
        autoUpdate={autoUpdate}
        canAutoApply={canAutoApply}
      />
    </>
  );

  const menuItems: MenuEntry[] = [
    { kind: 'heading', key: 'app', label: 'App' },
    { kind: 'item', key: 'new-project', label: '+ New project', run: () => setDialog('new') },
    { kind: 'item', key: 'settings', label: '⚙ Settings', run: () => setDialog('settings') },
    { kind: 'item', key: 'sign-out', label: 'Sign out', run: signOut },
  ];

  return (
    <TasksContext.Provider value={tasks}>
      <TasksFailureContext.Provider value={tasksFailed}>
      <div className="app-shell" data-root="shell">
        <Suspense fallback={<div className="center-page muted" role="status">Loading the canvas…</div>}>
          <InfiniteCanvas chrome={chrome} menuItems={menuItems} />
        </Suspense>
        {dialog === 'settings' ? null : <SoundSaveNotice />}
        <Suspense fallback={null}>
          {dialog === 'new' ? <NewProjectDialog onClose={() => setDialog(null)} onCreated={() => setDialog(null)} /> : null}
          {dialog === 'settings' ? (
            <SettingsDialog
              switches={switches}
              onSwitch={setSwitch}
              onClose={() => {
                setDialog(null);
                readSettings().catch(() => {});
              }}
            />
          ) : null}
        </Suspense>
      </div>
      </TasksFailureContext.Provider>
    </TasksContext.Provider>
  );
}

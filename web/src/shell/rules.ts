// Rules of the signed-in frame: task rows, download tasks, the alerts feed, session notifications,
// the self-update control and the dev machine toggle.

export const ALERTS_MS = 60000;
export const SETTINGS_MS = 300000;
export const SETTINGS_RETRY_MS = 5000;
export const RELEASE_MS = 300000;
export const SESSIONS_MS = 3000;
export const MACHINE_MS = 30000;
export const ARM_MS = 4000;
export const DONE_TASK_MS = 15000;
export const RUNNING_TASK_MS = 30000;
export const UPDATE_ERROR_MS = 600000;
export const COUNTDOWN_S = 5;

export interface ShellTask {
  id: string;
  kind: string;
  project: string;
  state: 'queued' | 'running' | 'done' | 'error' | string;
  step: number;
  totalSteps: number;
  label: string;
  detail?: string;
  progress?: number;
  updatedAt?: number;
}

export interface DownloadProgress {
  project: string;
  version: string;
  filename?: string;
  received: number;
  total: number;
}

export function downloadTask(p: DownloadProgress, now: number): ShellTask {
  const done = p.total > 0 && p.received >= p.total;
  const t: ShellTask = {
    id: 'download:' + p.project,
    kind: 'download',
    project: p.project,
    state: done ? 'done' : 'running',
    step: 1,
    totalSteps: 1,
    label: (done ? 'installed ' : 'downloading ') + p.version,
    updatedAt: now,
  };
  if (p.total > 0) t.progress = p.received / p.total;
  return t;
}

export function pruneDownloads(tasks: Record<string, ShellTask>, now: number): Record<string, ShellTask> {
  const out: Record<string, ShellTask> = {};
  for (const [k, t] of Object.entries(tasks)) {
    const age = now - (t.updatedAt ?? now);
    if (t.state === 'done' && age > DONE_TASK_MS) continue;
    if (t.state === 'running' && age > RUNNING_TASK_MS) continue;
    out[k] = t;
  }
  return out;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function taskFraction(t: ShellTask): number {
  if (t.state === 'done') return 1;
  if (typeof t.progress === 'number' && Number.isFinite(t.progress)) return clamp(t.progress, 0, 1);
  if (t.state === 'queued') return 0.05;
  if (!(t.totalSteps > 0)) return 0.5;
  return clamp((t.step - 0.5) / t.totalSteps, 0.05, 1);
}

export function taskMark(state: string): string {
  return state === 'done' ? '✓' : state === 'error' ? '✗' : state === 'queued' ? '⏸' : '◐';
}

export function activeCount(tasks: ShellTask[]): number {
  return tasks.filter((t) => t.state === 'running' || t.state === 'queued').length;
}

// Alerts: which notification bodies one poll's events give.
export function alertBodies(events: { id: number; body: string }[], firstEver: boolean): string[] {
  if (!events.length || firstEver) return [];
  const bodies = events.slice(0, 3).map((e) => String(e.body ?? ''));
  if (events.length > 3) bodies.push('…and ' + (events.length - 3) + ' more');
  return bodies;
}

export interface SessionSeen {
  state?: string;
  building: boolean;
}

export interface Switches {
  done: boolean;
  waiting: boolean;
  build: boolean;
}

export interface SessionEvent {
  notify?: { title: string; body: string };
  sound?: 'done' | 'wait' | 'build';
}

export function sessionMap(sessions: unknown[]): Map<string, SessionSeen> {
  const m = new Map<string, SessionSeen>();
  for (const s of sessions) {
    if (!s || typeof s !== 'object') continue;
    const r = s as { project?: string; id?: string; sid?: string; state?: string; building?: boolean };
    m.set(`${r.project ?? ''}#${r.sid ?? r.id ?? ''}`, { state: r.state, building: r.building === true });
  }
  return m;
}

// The notifications and sounds that a new sessions answer gives against the previous one.
export function sessionEvents(prev: Map<string, SessionSeen> | null, next: Map<string, SessionSeen>, sw: Switches): SessionEvent[] {
  if (!prev) return [];
  const out: SessionEvent[] = [];
  for (const [key, now] of next) {
    const was = prev.get(key);
    const project = key.slice(0, key.lastIndexOf('#'));
    if (now.state === 'done' && was?.state !== 'done' && sw.done) {
      out.push({ notify: { title: 'Session finished', body: project + ' — Claude finished its turn.' }, sound: 'done' });
    }
    if (now.state === 'waiting' && was?.state !== 'waiting' && sw.waiting) {
      out.push({ notify: { title: 'Waiting for you', body: project + ' — Claude needs a response to continue.' }, sound: 'wait' });
    }
    if (now.building && !was?.building && sw.build) {
      out.push({ notify: { title: 'Build started', body: project + ' — a build is running.' } });
    }
    if (!now.building && was?.building) out.push({ sound: 'build' });
  }
  return out;
}

// Self-update.
export interface ReleaseAsset {
  filename: string;
  sha256?: string | null;
  platform?: string;
  size?: number;
}

export interface Release {
  version: string;
  assets?: ReleaseAsset[];
}

// The launcher's own file: an executable of this platform first, then one marked for it.
export const SELF_PLATFORM = 'linux-x64';

export function pickAsset(r: Release | null | undefined): ReleaseAsset | null {
  const assets = Array.isArray(r?.assets) ? r!.assets : [];
  return (
    assets.find((a) => /\.(appimage)$/i.test(a.filename ?? '')) ??
    assets.find((a) => a.platform === SELF_PLATFORM) ??
    assets[0] ??
    null
  );
}

export function updateAvailable(latest: Release | null | undefined, running: string | undefined): boolean {
  return !!latest && !!running && typeof latest.version === 'string' && latest.version !== running;
}

export function pageStale(running: string | undefined, pageVersion: string): boolean {
  return !!running && pageVersion !== 'dev' && pageVersion !== running;
}

// Without a digest the back end has nothing to check the download against, so such an update is
// only ever staged when the person asks for it, never automatically.
export function canAutoStage(asset: ReleaseAsset | null): boolean {
  return !!asset && typeof asset.sha256 === 'string' && /^[0-9a-f]{64}$/i.test(asset.sha256.trim());
}

export function percent(received: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(100, Math.round((received / total) * 100));
}

export interface ChipInput {
  error: string | null;
  staging: boolean;
  progress: { received: number; total: number } | null;
  staged: string | null;
  countdown: number | null;
  available: boolean;
  latestVersion?: string;
  stale: boolean;
  pageVersion: string;
  running?: string;
  buildLine: string;
}

export interface ChipView {
  variant: 'failed' | 'working' | 'update' | 'ok';
  icon: 'lamp-build' | 'lamp-ok';
  text: string;
  tooltip?: string;
}

export function updateChip(c: ChipInput): ChipView {
  if (c.error) return { variant: 'failed', icon: 'lamp-build', text: 'Update failed', tooltip: c.error };
  if (c.staging || c.progress) {
    const pct = c.progress ? percent(c.progress.received, c.progress.total) : null;
    return { variant: 'working', icon: 'lamp-build', text: 'Updating' + (pct === null ? '…' : ' ' + pct + '%') };
  }
  if (c.staged) {
    return {
      variant: 'update',
      icon: 'lamp-build',
      text: c.countdown !== null ? 'Restarting in ' + c.countdown + 's…' : 'Update ready',
    };
  }
  if (c.available) return { variant: 'update', icon: 'lamp-build', text: 'Update · v' + c.latestVersion };
  if (c.stale) {
    return {
      variant: 'failed',
      icon: 'lamp-build',
      text: 'UI is stale · v' + c.pageVersion,
      tooltip: 'This window is running ' + c.buildLine + ', inside app v' + c.running + '. Close the launcher and open it again.',
    };
  }
  return { variant: 'ok', icon: 'lamp-ok', text: 'Up to date', tooltip: 'v' + (c.running ?? '—') + ' · ' + c.buildLine };
}

export function machineLook(machine: string, busy: boolean, armed: boolean): { className: string; label: string } {
  const state = machine === 'started' ? 'on' : machine === 'starting' || busy ? 'busy' : 'off';
  const label = armed
    ? 'Machine is RUNNING — click again to stop it (kills live sessions)'
    : machine === 'started'
      ? 'Dev machine: running — click to stop'
      : machine === 'starting'
        ? 'Dev machine: starting…'
        : 'Dev machine: stopped — click to start';
  return { className: `ghost machine-btn ${state}${armed ? ' armed' : ''}`, label };
}

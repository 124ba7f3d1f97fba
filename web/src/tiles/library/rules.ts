// What a library card shows and offers, worked out from the records the back end answers.

export interface Project {
  name: string;
  displayName?: string | null;
  description?: string | null;
  exe?: string | null;
  html?: string | null;
  web?: string | null;
}

export interface InstalledRecord {
  version: string;
  files?: string[];
  primary_exe?: string | null;
  installed_at?: string;
}

export interface Asset {
  filename: string;
  size?: number;
  sha256?: string | null;
  platform?: string | null;
}

export interface Release {
  version: string;
  assets?: Asset[];
}

export type CardStatus = 'none' | 'install' | 'update' | 'current';

export const HIDDEN_PROJECT = '__web__';

// The asset a card installs: the first Linux executable by its name (an AppImage, or a name
// without an extension), else the first asset marked for linux-x64, else the first asset.
export function pickAsset(release: Release | null | undefined): Asset | null {
  const assets = release?.assets ?? [];
  if (assets.length === 0) return null;
  return (
    assets.find((a) => /\.appimage$/i.test(a.filename) || !a.filename.includes('.')) ??
    assets.find((a) => a.platform === 'linux-x64') ??
    assets[0]
  );
}

// A digest the installer can check the download against: 64 hex digits.
export function hasDigest(asset: Asset | null | undefined): boolean {
  return !!asset && typeof asset.sha256 === 'string' && /^[0-9a-fA-F]{64}$/.test(asset.sha256);
}

export function installedVersion(installed: InstalledRecord | undefined, isSelf: boolean, selfVersion: string | undefined): string | null {
  if (installed) return installed.version;
  if (isSelf && selfVersion) return selfVersion;
  return null;
}

// A project's latest release as the card knows it: being read, read (none is a release too), or
// not read, with why. Only a read that answered "none" may say there are no releases.
export type ReleaseRead = { state: 'reading' } | { state: 'read'; release: Release | null } | { state: 'failed'; error: string };

export type ReleaseView = 'reading' | 'failed' | 'none' | 'release';

export function releaseView(r: ReleaseRead | undefined): ReleaseView {
  if (!r || r.state === 'reading') return 'reading';
  if (r.state === 'failed') return 'failed';
  return r.release ? 'release' : 'none';
}

export function releaseOf(r: ReleaseRead | undefined): Release | null {
  return r?.state === 'read' ? r.release : null;
}

// Versions are compared as text for equality only: any difference is an update.
export function cardStatus(release: Release | null | undefined, installed: string | null): CardStatus {
  if (!release) return 'none';
  if (installed === null) return 'install';
  return installed !== release.version ? 'update' : 'current';
}

function lastComponent(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(i + 1);
}

export function webPageInstalled(p: Project, installed: InstalledRecord | undefined): boolean {
  if (!p.html || !installed) return false;
  return (installed.files ?? []).some((f) => lastComponent(f) === p.html);
}

export function canOpenWeb(p: Project, installed: InstalledRecord | undefined): boolean {
  return (!!p.web && !!installed) || webPageInstalled(p, installed);
}

export function isWebShortcut(p: Project, asset: Asset | null): boolean {
  return !!p.web && !p.html && !asset;
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(n: number | null | undefined): string {
  if (!n || !Number.isFinite(n) || n <= 0) return '0 B';
  let i = 0;
  while (i < UNITS.length - 1 && n >= 1024 ** (i + 1)) i++;
  const v = n / 1024 ** i;
  return (i === 0 ? String(Math.round(v)) : v.toFixed(1)) + ' ' + UNITS[i];
}

export function progressLabel(received: number, total: number): string {
  if (!total) return '… ' + formatBytes(received);
  const pct = Math.min(100, Math.round((received / total) * 100));
  return pct + '% ' + formatBytes(received) + ' / ' + formatBytes(total);
}

export function normFilter(filter: string | undefined): string {
  return (filter ?? '').trim().toLowerCase();
}

export function visibleProjects(projects: Project[], filter: string | undefined): Project[] {
  const f = normFilter(filter);
  return projects.filter((p) => {
    if (p.name === HIDDEN_PROJECT) return false;
    if (f === '' || f === '*') return true;
    return p.name.toLowerCase().includes(f) || (p.description ?? '').toLowerCase().includes(f);
  });
}

export function barText(count: number, filter: string | undefined, rows: { visible: number; scrolls: boolean }): string {
  let t = count + (count === 1 ? ' project' : ' projects');
  const f = (filter ?? '').trim();
  if (f && f !== '*') t += ' matching “' + (filter ?? '') + '”';
  if (rows.scrolls && rows.visible >= 1) t += ' · ' + rows.visible + ' on screen — scroll for the rest';
  return t;
}

export function emptyText(total: number, filter: string | undefined): string {
  return total === 0 ? 'No projects yet.' : 'Nothing matches “' + (filter ?? '') + '”.';
}

// The back end refuses to replace a running app's files with one of these texts.
export function isAppRunning(error: string): boolean {
  const e = error.toLowerCase();
  return e.includes('app-running') || e.includes('os error 5') || e.includes('os error 32');
}

// Whether a card may install or update by itself. An executable without a digest to check it
// against is only ever installed on a click.
export function autoUpdates(o: {
  autoUpdate: boolean;
  isSelf: boolean;
  busy: boolean;
  dialogOpen: boolean;
  status: CardStatus;
  asset: Asset | null;
  tried: boolean;
}): boolean {
  return o.autoUpdate && !o.isSelf && !o.busy && !o.dialogOpen && o.status === 'update' && !!o.asset && hasDigest(o.asset) && !o.tried;
}

// Deleting needs the project's name typed exactly; blanks around it do not count.
export function deleteConfirmed(typed: string, name: string): boolean {
  return typed.trim() === name;
}

export function killedText(n: number): string {
  return n + (n === 1 ? ' terminal' : ' terminals') + ' killed.';
}

// ---- Project settings: icons and the agent sign-in they may need ----

export const ICON_GEN_BG_KEY = 'tbx-icon-gen-bg';
export const ICON_POLL_MS = 2500;
export const AGENT_LOGIN_POLL_MS = 2000;
export const ICON_FAILED_TEXT = 'icon generation failed';
export const SIGN_IN_FAILED_TEXT = 'sign-in failed';
export const ICON_TASK_STARTED =
  'Icon task started — it generates the icon, commits it to the project, and builds a release. Track it under Tasks in the top bar; you can close this window.';

export function iconUrlFor(iconBase: string | null | undefined, project: string, stamp: number): string | null {
  return iconBase ? `${iconBase}/${encodeURIComponent(project)}/icon?v=${stamp}` : null;
}

export function iconLetters(name: string): string {
  return name.slice(0, 2).toUpperCase();
}

export interface IconTask {
  state?: string;
  detail?: string | null;
  step?: number;
  totalSteps?: number;
  stepLabel?: string | null;
}

export type IconPoll = { kind: 'running'; note: string | null } | { kind: 'done'; note: string } | { kind: 'error'; error: string };

// What one answer of icon_task_status means for the view. A running task without a step label
// leaves the note as it is (null).
export function iconPoll(t: IconTask | null | undefined): IconPoll {
  if (t?.state === 'done') return { kind: 'done', note: typeof t.detail === 'string' ? t.detail : '' };
  if (t?.state === 'error') return { kind: 'error', error: t.detail || ICON_FAILED_TEXT };
  if (t?.state === 'running' && t.stepLabel) {
    return {
      kind: 'running',
      note: `Step ${t.step}/${t.totalSteps}: ${t.stepLabel} — runs in the background (see Tasks in the top bar); you can close this window.`,
    };
  }
  return { kind: 'running', note: null };
}

// The provider whose agent must be signed in, when a failure says so: "not_signed_in", optionally
// followed by ":" and the provider's name up to the next blank.
export function notSignedIn(error: string): string | null {
  const m = /not_signed_in(?::(\S+))?/.exec(error);
  if (!m) return null;
  return m[1] || 'claude-code';
}

export function providerLabel(provider: string): string {
  if (provider === 'claude-code') return 'Claude Code';
  if (provider === 'codex') return 'Codex';
  return provider;
}

export interface AgentLoginStatus {
  stage?: string;
  url?: string | null;
  code?: string | null;
  detail?: string | null;
  auth?: { claude?: { loggedIn?: boolean }; codex?: { loggedIn?: boolean } };
}

export function agentSignedIn(s: AgentLoginStatus | null | undefined, provider: string): boolean {
  if (!s) return false;
  const auth = provider === 'codex' ? s.auth?.codex : s.auth?.claude;
  return auth?.loggedIn === true || s.stage === 'done';
}

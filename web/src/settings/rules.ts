// Rules of the settings dialog's tabs, kept apart from the views so they can be read and tested
// without a page.
import { formatBytes } from '../tiles/library/rules';
import { backupStamp } from './backupRules';

export type TabId = 'general' | 'models' | 'themes' | 'sounds' | 'keys' | 'spotify' | 'backup';

export const TABS: readonly { id: TabId; label: string }[] = [
  { id: 'general', label: 'General' },
  { id: 'models', label: 'Models' },
  { id: 'themes', label: 'Themes' },
  { id: 'sounds', label: 'Sounds' },
  { id: 'keys', label: 'API keys' },
  { id: 'spotify', label: 'Spotify' },
  { id: 'backup', label: 'Backup' },
];

// The Backup tab is offered only to a platform administrator; an unreadable profile hides it.
export function visibleTabs(platformAdmin: boolean): TabId[] {
  return TABS.map((t) => t.id).filter((id) => id !== 'backup' || platformAdmin);
}

// ---- Models ----

export type Tier = 'easy' | 'medium' | 'hard';

export const TIERS: readonly { id: Tier; label: string; hint: string }[] = [
  { id: 'easy', label: 'Easy', hint: 'Quick, cheap tasks' },
  { id: 'medium', label: 'Medium', hint: 'Everyday tasks' },
  { id: 'hard', label: 'Hard', hint: 'Complex, high-stakes tasks' },
];

export const MODEL_SAVE_DELAY_MS = 400;
export const SAVED_NOTE_MS = 2000;

export interface CatalogModel {
  id: string;
  label: string;
}
export interface CatalogProvider {
  id: string;
  label: string;
  models: CatalogModel[];
}
export interface CatalogTask {
  id: string;
  label: string;
  description?: string;
  defaultTier?: string;
}
export interface ModelCatalog {
  providers: CatalogProvider[];
  tasks: CatalogTask[];
}
export interface ModelSettings {
  tiers: Record<string, { provider: string; model: string }>;
  tasks: Record<string, string>;
}

function isTier(v: unknown): v is Tier {
  return v === 'easy' || v === 'medium' || v === 'hard';
}

// Reads the catalog leniently: entries without an id are skipped, missing lists are empty.
export function readCatalog(v: unknown): ModelCatalog {
  const o = (v && typeof v === 'object' ? v : {}) as { providers?: unknown; tasks?: unknown };
  const providers = (Array.isArray(o.providers) ? o.providers : [])
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object' && typeof (p as { id?: unknown }).id === 'string')
    .map((p) => ({
      id: p.id as string,
      label: typeof p.label === 'string' ? p.label : (p.id as string),
      models: (Array.isArray(p.models) ? p.models : [])
        .filter((m): m is Record<string, unknown> => !!m && typeof m === 'object' && typeof (m as { id?: unknown }).id === 'string')
        .map((m) => ({ id: m.id as string, label: typeof m.label === 'string' ? m.label : (m.id as string) })),
    }));
  const tasks = (Array.isArray(o.tasks) ? o.tasks : [])
    .filter((t): t is Record<string, unknown> => !!t && typeof t === 'object' && typeof (t as { id?: unknown }).id === 'string')
    .map((t) => ({
      id: t.id as string,
      label: typeof t.label === 'string' ? t.label : (t.id as string),
      description: typeof t.description === 'string' ? t.description : undefined,
      defaultTier: typeof t.defaultTier === 'string' ? t.defaultTier : undefined,
    }));
  return { providers, tasks };
}

export function readModelSettings(v: unknown): ModelSettings {
  const o = (v && typeof v === 'object' ? v : {}) as { tiers?: unknown; tasks?: unknown };
  const tiers: ModelSettings['tiers'] = {};
  if (o.tiers && typeof o.tiers === 'object') {
    for (const [k, t] of Object.entries(o.tiers as Record<string, unknown>)) {
      const e = (t && typeof t === 'object' ? t : {}) as { provider?: unknown; model?: unknown };
      tiers[k] = { provider: typeof e.provider === 'string' ? e.provider : '', model: typeof e.model === 'string' ? e.model : '' };
    }
  }
  const tasks: Record<string, string> = {};
  if (o.tasks && typeof o.tasks === 'object') {
    for (const [k, t] of Object.entries(o.tasks as Record<string, unknown>)) if (typeof t === 'string') tasks[k] = t;
  }
  return { tiers, tasks };
}

// A tier moved to another provider keeps its model when that provider offers a model of the same
// id, else takes the provider's first model.
export function chooseProvider(catalog: ModelCatalog, settings: ModelSettings, tier: string, providerId: string): ModelSettings {
  const provider = catalog.providers.find((p) => p.id === providerId);
  const current = settings.tiers[tier]?.model ?? '';
  const model = provider?.models.some((m) => m.id === current) ? current : (provider?.models[0]?.id ?? '');
  return { ...settings, tiers: { ...settings.tiers, [tier]: { provider: providerId, model } } };
}

export function chooseModel(settings: ModelSettings, tier: string, model: string): ModelSettings {
  const provider = settings.tiers[tier]?.provider ?? '';
  return { ...settings, tiers: { ...settings.tiers, [tier]: { provider, model } } };
}

// A task's tier: the stored one, else the task's default, else medium.
export function taskTier(settings: ModelSettings, task: CatalogTask): Tier {
  const stored = settings.tasks[task.id];
  if (isTier(stored)) return stored;
  if (isTier(task.defaultTier)) return task.defaultTier;
  return 'medium';
}

export function setTaskTier(settings: ModelSettings, taskId: string, tier: Tier): ModelSettings {
  return { ...settings, tasks: { ...settings.tasks, [taskId]: tier } };
}

// ---- API keys ----

export interface KnownKey {
  name: string;
  label: string;
  hint: string;
}

export const KNOWN_KEYS: readonly KnownKey[] = [
  { name: 'ELEVENLABS_API_KEY', label: 'ElevenLabs', hint: 'Sound effect generation — projects call sfx.sh to make audio.' },
  { name: 'ANTHROPIC_API_KEY', label: 'Anthropic', hint: 'Bring your own key for Claude instead of a signed-in session.' },
  { name: 'GEMINI_API_KEY', label: 'Google Gemini', hint: 'Image and asset generation.' },
  { name: 'OPENAI_API_KEY', label: 'OpenAI', hint: 'Used by Codex sessions and any project that wants it.' },
];

export const KEY_NAME_TEXT = 'Name must look like an environment variable (A-Z, 0-9, _).';

const KEY_NAME = /^[A-Za-z_][A-Za-z0-9_]{0,63}$/;

export function validKeyName(name: string): boolean {
  return KEY_NAME.test(name);
}

export interface KeyRow {
  name: string;
  label: string;
  hint: string;
  stored: boolean;
}

// The known keys in their order, then every other stored name in the order listed.
export function keyRows(stored: readonly string[]): KeyRow[] {
  const have = new Set(stored);
  const rows: KeyRow[] = KNOWN_KEYS.map((k) => ({ ...k, stored: have.has(k.name) }));
  const known = new Set(KNOWN_KEYS.map((k) => k.name));
  const seen = new Set<string>();
  for (const n of stored) {
    if (known.has(n) || seen.has(n)) continue;
    seen.add(n);
    rows.push({ name: n, label: n, hint: '', stored: true });
  }
  return rows;
}

export type SaveCheck = { ok: true; name: string; value: string } | { ok: false; message: string | null };

// What a save sends: nothing for a blank value, the name message for a name that is not an
// environment variable's.
export function checkSecret(name: string, value: string): SaveCheck {
  const v = value.trim();
  if (!v) return { ok: false, message: null };
  if (!validKeyName(name)) return { ok: false, message: KEY_NAME_TEXT };
  return { ok: true, name, value: v };
}

// ---- Spotify ----

export const SPOTIFY_REDIRECT = 'http://127.0.0.1:7739/spotify/callback';
export const SPOTIFY_DASHBOARD = 'https://developer.spotify.com/dashboard';
export const SPOTIFY_POLL_MS = 2000;
export const SPOTIFY_MAX_POLLS = 150;
export const SIGN_IN_TOO_LONG = 'that sign-in took too long — try again';

export interface SpotifyStatus {
  configured?: boolean;
  redirect_uri?: string | null;
  logged_in?: boolean;
  display_name?: string | null;
  premium?: boolean;
}

export function spotifyAccountChip(s: SpotifyStatus): string {
  if (!s.logged_in) return 'Signed out';
  return (s.display_name || 'Signed in') + (s.premium ? ' · Premium' : ' · no Premium');
}

export function spotifyAccountText(s: SpotifyStatus): string {
  if (!s.logged_in) {
    return "The sign-in opens Spotify's own page in your browser, so your password and any two-factor step stay with Spotify. Only a refresh token comes back, and it is kept in this machine's keychain.";
  }
  if (s.premium) return 'Signed in. A Spotify tile on the canvas plays here and answers your voice.';
  return 'Signed in, but this account is not Premium — Spotify refuses playback in the app. The tile still works as a remote for your phone or speakers.';
}

// ---- Backup ----

export function backupName(now: Date): string {
  return 'quorvane-backup-' + backupStamp(now) + '.tar.gz';
}

export function backupProgressText(received: number, total: number): string {
  let t = formatBytes(received) + ' downloaded';
  if (total) t += ' (' + Math.round((received / total) * 100) + '%)';
  return t;
}

export const RESTORE_WORD = 'RESTORE';

export function restoreArmed(typed: string): boolean {
  return typed === RESTORE_WORD;
}

export function restoredText(r: { restored?: unknown; note?: unknown }): string {
  const names = Array.isArray(r.restored) ? r.restored.filter((n): n is string => typeof n === 'string') : [];
  return 'Restored: ' + names.join(', ') + '. ' + (typeof r.note === 'string' ? r.note : '');
}

// What the canvas draws: the assistant's state from the platform turned into one ordered list of
// tiles, plus the local tiles that exist only in this page.

export type TileKind =
  | 'session' | 'gauntlet' | 'doc' | 'web' | 'youtube' | 'spotify' | 'audio' | 'library' | 'files'
  | 'klyme' | 'agents' | 'system' | 'games' | 'diagnostics' | 'utilities' | 'onetrack';

export const TILE_KINDS: readonly TileKind[] = [
  'session', 'gauntlet', 'doc', 'web', 'youtube', 'spotify', 'audio', 'library', 'files', 'klyme', 'agents',
  'system', 'games', 'diagnostics', 'utilities', 'onetrack',
];

export interface SessionEntry {
  project?: string;
  sid?: string;
  name?: string;
  task?: string;
  gauntlet?: boolean;
  outcome?: string;
  clientId?: string;
  clientName?: string;
  startedAt?: number | string;
  live?: boolean;
  activity?: string;
}

export interface Artifact {
  id: string;
  title?: string;
  text?: string;
  muted?: boolean;
  updatedAt?: number;
  at?: number;
}

export interface PulseEntry {
  state?: string;
  detail?: string;
  stateAt?: number;
  idleMs?: number;
  husk?: boolean;
  checklist?: { text: string; done: boolean }[];
}

export interface BackgroundEntry {
  id: string;
  path?: string;
  builtin?: boolean;
}

export interface VeluState {
  busy?: boolean;
  turn?: number;
  live?: boolean;
  velu?: SessionEntry;
  artifacts?: Artifact[];
  tiles?: SessionEntry[];
  stage?: string | null;
  focus?: string | string[] | null;
  view?: string;
  layoutClearedAt?: number;
  chat?: { id: string | number; from?: string; text?: string }[];
  chatOpen?: { at?: number; open?: boolean };
  blur?: number;
  background?: string | null;
  backgrounds?: BackgroundEntry[];
  screenAssign?: unknown;
  moveWindow?: unknown;
  screenFill?: unknown;
  videoPositions?: Record<string, number>;
  clients?: { clientId: string; name?: string }[];
  pulse?: Record<string, PulseEntry>;
  dictating?: { device?: string } | null;
  [k: string]: unknown;
}

// The record of a non-session tile. Which fields are set depends on the kind.
export interface ItemRecord {
  id: string;
  title?: string;
  text?: string;
  muted?: boolean;
  url?: string;
  video?: string;
  target?: string;
  filter?: string;
  agent?: string;
  name?: string;
  prompt?: string;
  model?: string;
  fromVelu: boolean;
}

export interface CanvasTile {
  kind: TileKind;
  key: string;
  // Session and gauntlet tiles carry the session entry; the others an item record.
  session?: SessionEntry;
  item?: ItemRecord;
  orchestrator?: boolean;
}

// Artifact id prefixes that name a kind; any other artifact is a note.
const ARTIFACT_PREFIXES: [string, TileKind][] = [
  ['browser-', 'web'], ['library-', 'library'], ['klyme-', 'klyme'], ['agents-', 'agents'], ['system-', 'system'],
  ['games-', 'games'], ['diagnostics-', 'diagnostics'], ['utilities-', 'utilities'], ['onetrack-', 'onetrack'],
  ['audio-', 'audio'], ['files-', 'files'], ['youtube-', 'youtube'], ['spotify-', 'spotify'],
];

export type LocalKind = Exclude<TileKind, 'session' | 'gauntlet' | 'doc'>;

// Local tiles: the word in their id and the prefix of their key, in the order the tile list groups
// them.
export const LOCAL_KINDS: { kind: LocalKind; word: string; prefix: string }[] = [
  { kind: 'web', word: 'web', prefix: 'web:' },
  { kind: 'library', word: 'lib', prefix: 'lib:' },
  { kind: 'youtube', word: 'yt', prefix: 'yt:' },
  { kind: 'spotify', word: 'sp', prefix: 'sp:' },
  { kind: 'klyme', word: 'coach', prefix: 'coach:' },
  { kind: 'agents', word: 'agents', prefix: 'agents:' },
  { kind: 'system', word: 'system', prefix: 'system:' },
  { kind: 'games', word: 'games', prefix: 'games:' },
  { kind: 'diagnostics', word: 'diag', prefix: 'diag:' },
  { kind: 'utilities', word: 'util', prefix: 'util:' },
  { kind: 'onetrack', word: 'track', prefix: 'track:' },
  { kind: 'audio', word: 'audio', prefix: 'audio:' },
  { kind: 'files', word: 'files', prefix: 'files:' },
];

// Keys whose stage and focus never reach the platform. A local files tile is staged and focused
// through the platform like a platform tile, so "files:" is not among them.
const PAGE_ONLY_PREFIXES = LOCAL_KINDS.filter((k) => k.prefix !== 'files:').map((k) => k.prefix);

export function isPageOnlyKey(key: string): boolean {
  return PAGE_ONLY_PREFIXES.some((p) => key.startsWith(p));
}

export function artifactKind(id: string): TileKind {
  for (const [prefix, kind] of ARTIFACT_PREFIXES) if (id.startsWith(prefix)) return kind;
  return 'doc';
}

const GAUNTLET_TASK = /^\s*gauntlet\s*:/i;

export function isGauntlet(s: SessionEntry): boolean {
  return s.gauntlet === true || (typeof s.task === 'string' && GAUNTLET_TASK.test(s.task));
}

export function sessionKey(s: SessionEntry): string {
  return `${s.project ?? ''}:${s.sid ?? ''}`;
}

// The state comes from the platform as it is: a member of the wrong type reads as absent, so no
// odd value can break the drawing of the whole canvas.
function text(v: unknown): string | undefined {
  return typeof v === 'string' ? v : undefined;
}

function cleanSession(s: SessionEntry): SessionEntry {
  const out: SessionEntry = { ...s };
  for (const k of ['project', 'sid', 'name', 'task', 'outcome', 'clientId', 'clientName', 'activity'] as const) out[k] = text(s[k]);
  if (typeof s.startedAt !== 'number' && typeof s.startedAt !== 'string') out.startedAt = undefined;
  return out;
}

export function artifactTile(a: Artifact): CanvasTile {
  const kind = artifactKind(a.id);
  const item: ItemRecord = { id: a.id, title: text(a.title), text: text(a.text), muted: a.muted === true, fromVelu: true };
  const body = (item.text ?? '').trim();
  if (kind === 'web') item.url = body;
  else if (kind === 'library') item.filter = body;
  else if (kind === 'youtube') item.video = body;
  else if (kind === 'spotify') item.target = body || undefined;
  else if (kind === 'klyme') item.model = body;
  return { kind, key: 'artifact:' + a.id, item };
}

export interface LocalTiles {
  // Per kind, in opening order.
  [kind: string]: ItemRecord[];
}

// A fresh local id: "own-", the kind word, "-", the time in base 36, "-" and the counter.
export function localId(kind: LocalKind, now: number, counter: number): string {
  const word = LOCAL_KINDS.find((k) => k.kind === kind)!.word;
  return `own-${word}-${now.toString(36)}-${counter}`;
}

export function localKey(kind: LocalKind, id: string): string {
  return LOCAL_KINDS.find((k) => k.kind === kind)!.prefix + id;
}

export function isLocalKey(key: string): boolean {
  return LOCAL_KINDS.some((k) => key.startsWith(k.prefix));
}

export function asArray<T>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

// The ordered tile list: the assistant's own session, the artifacts, the local tiles by kind, then
// the sessions. Keys waiting to be closed are left out.
export function buildTiles(state: VeluState | null, local: LocalTiles, hidden: (key: string) => boolean = () => false): CanvasTile[] {
  const out: CanvasTile[] = [];
  const seen = new Set<string>();
  const push = (t: CanvasTile) => {
    if (hidden(t.key) || seen.has(t.key)) return;
    seen.add(t.key);
    out.push(t);
  };
  const velu = state?.velu;
  if (velu && typeof velu === 'object') {
    const v = cleanSession(velu);
    push({ kind: 'session', key: sessionKey(v), session: v, orchestrator: true });
  }
  for (const a of asArray<Artifact>(state?.artifacts)) {
    if (a && typeof a.id === 'string') push(artifactTile(a));
  }
  for (const { kind, prefix } of LOCAL_KINDS) {
    for (const rec of local[kind] ?? []) push({ kind, key: prefix + rec.id, item: rec });
  }
  for (const s of asArray<SessionEntry>(state?.tiles)) {
    if (!s || typeof s !== 'object') continue;
    const c = cleanSession(s);
    push({ kind: isGauntlet(c) ? 'gauntlet' : 'session', key: sessionKey(c), session: c });
  }
  return out;
}

export function isSessionLike(t: CanvasTile): boolean {
  return t.kind === 'session' || t.kind === 'gauntlet';
}

// A local session runs on one of the person's machines; its project is "@" and the client id.
export function isLocalSession(s: SessionEntry | undefined): boolean {
  return !!s && typeof s.project === 'string' && s.project.startsWith('@');
}

export function machineName(s: SessionEntry, clients: VeluState['clients']): string {
  const id = s.clientId;
  const named = asArray<{ clientId: string; name?: string }>(clients).find((c) => c && c.clientId === id && id);
  return named?.name || s.clientName || s.clientId || (s.project ?? '').replace(/^@/, '');
}

export function focusList(focus: VeluState['focus']): string[] {
  if (Array.isArray(focus)) return focus.filter((k): k is string => typeof k === 'string');
  return typeof focus === 'string' && focus ? [focus] : [];
}

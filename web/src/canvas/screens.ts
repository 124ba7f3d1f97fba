// Tiles spread over the machine's monitors, and the float layers: the rules, apart from React.
// The canvas keeps the assignment (tile key -> screen 2..9); a tile not in it is on screen 1,
// the main window.
import type { FloatKind } from '../roots/select';
import type { CanvasTile } from './tiles';

export const SCREENS_KEY = 'tbx-canvas-screens';
export const MIN_SCREEN = 2;
export const MAX_SCREEN = 9;

export interface MonitorInfo {
  index: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number | null;
  primary: boolean;
  open: boolean;
}

export type Assignment = Record<string, number>;

function validScreen(v: unknown): v is number {
  return typeof v === 'number' && Number.isInteger(v) && v >= MIN_SCREEN && v <= MAX_SCREEN;
}

// The stored map: only whole numbers 2..9 are kept; unreadable text is an empty map.
export function readAssignment(text: string | null): Assignment {
  if (!text) return {};
  try {
    const raw: unknown = JSON.parse(text);
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return {};
    const out: Assignment = {};
    for (const [k, v] of Object.entries(raw as Record<string, unknown>)) if (validScreen(v)) out[k] = v;
    return out;
  } catch {
    return {};
  }
}

// Entries whose tile is gone are dropped, only once tiles are known (an empty canvas may still be
// loading). Returns the same object when nothing changed.
export function pruneAssignment(a: Assignment, keys: readonly string[]): Assignment {
  if (keys.length === 0) return a;
  const known = new Set(keys);
  const out: Assignment = {};
  let changed = false;
  for (const [k, v] of Object.entries(a)) {
    if (known.has(k)) out[k] = v;
    else changed = true;
  }
  return changed ? out : a;
}

export function monitorCount(monitors: readonly MonitorInfo[] | null): number {
  return Math.max(1, monitors?.length ?? 0);
}

// The refusal for a screen this machine does not have, or null.
export function missingScreenText(screen: number, count: number): string | null {
  if (screen <= count) return null;
  if (count === 1) return 'there is only one screen on this machine';
  return 'there is no screen ' + screen + ' — this machine has ' + count;
}

export function assign(a: Assignment, keys: readonly string[], screen: number): Assignment {
  const out = { ...a };
  for (const k of keys) {
    if (screen <= 1) delete out[k];
    else out[k] = screen;
  }
  return out;
}

// The screens that must have a surface: every assigned screen, and while the panorama is on every
// monitor above 1.
export function screensInUse(a: Assignment, panorama: boolean, monitors: readonly MonitorInfo[] | null): number[] {
  const used = new Set<number>(Object.values(a));
  if (panorama) for (const m of monitors ?? []) if (m.index > 1) used.add(m.index);
  return [...used].sort((x, y) => x - y);
}

// Screens from 2 up to one more than the largest of the monitor count and the screens in use,
// that hold nothing: their surfaces close.
export function screensToClose(inUse: readonly number[], count: number): number[] {
  const top = Math.max(count, ...inUse, 1) + 1;
  const out: number[] = [];
  for (let s = 2; s <= top; s++) if (!inUse.includes(s)) out.push(s);
  return out;
}

export function screenOf(a: Assignment, key: string): number {
  return a[key] ?? 1;
}

// What a surface shows of one tile.
export interface TileDescriptor {
  key: string;
  callsign: string;
  kind: string;
  project?: string;
  sid?: string;
  title?: string;
  body?: string;
  ref?: string;
  agent?: string;
  name?: string;
  prompt?: string;
  model?: string;
  // A games tile's games, so the screen that takes it over goes on with them.
  games?: Record<string, unknown>;
}

export interface ScreensPayload {
  tiles: Record<string, TileDescriptor[]>;
  theme: string;
  background: string | null;
  filled: string | null;
  at: number;
  // The account whose canvas sent it: a surface shows only the signed-in account's tiles.
  account?: string | null;
}

export function describeTile(t: CanvasTile, callsign: string): TileDescriptor {
  const d: TileDescriptor = { key: t.key, callsign, kind: t.kind };
  const it = t.item;
  switch (t.kind) {
    case 'session':
      return { ...d, project: t.session?.project, sid: t.session?.sid, title: t.session?.name };
    case 'gauntlet':
      return { ...d, project: t.session?.project, sid: t.session?.sid, title: 'Gauntlet' };
    case 'doc':
      return { ...d, title: it?.title, body: it?.text };
    case 'web':
      return { ...d, title: it?.title, ref: it?.url };
    case 'library':
      return { ...d, title: it?.title, ref: it?.filter };
    case 'youtube':
      return { ...d, title: it?.title, ref: it?.video };
    case 'spotify':
      return { ...d, title: it?.title, ref: it?.target };
    case 'klyme':
      return { ...d, title: it?.title, agent: it?.agent, name: it?.name, prompt: it?.prompt, model: it?.model };
    default:
      return { ...d, title: it?.title };
  }
}

export function buildScreensPayload(
  tiles: readonly CanvasTile[],
  callsigns: ReadonlyMap<string, string>,
  a: Assignment,
  theme: string,
  background: string | null,
  filled: string | null,
  at: number,
  games: (slot: string) => Record<string, unknown> | undefined = () => undefined,
): ScreensPayload {
  const out: Record<string, TileDescriptor[]> = {};
  for (const t of tiles) {
    const s = a[t.key];
    if (!s) continue;
    const d = describeTile(t, callsigns.get(t.key) ?? '');
    const kept = t.kind === 'games' ? games(t.key) : undefined;
    (out[String(s)] ??= []).push(kept ? { ...d, games: kept } : d);
  }
  return { tiles: out, theme, background, filled, at };
}

// Grid of a surface: 1 column for one tile, 2 for two, else the rounded-up square root.
export function surfaceColumns(count: number): number {
  if (count <= 1) return 1;
  if (count === 2) return 2;
  return Math.ceil(Math.sqrt(count));
}

// The menu's hint for one monitor.
export function monitorHint(m: MonitorInfo, tileSelected: boolean): string {
  return (
    (m.name || 'monitor') +
    (m.primary ? ' · the main one' : '') +
    ' · ' +
    m.width +
    '×' +
    m.height +
    (tileSelected ? '' : ' — select a tile first')
  );
}

// One request of the assistant's state: acted on only when its `at` differs from the one seen
// before; the first value seen after mount only sets the reference.
export class AtGate {
  private seen: unknown = undefined;
  private primed = false;
  take(at: unknown): boolean {
    if (!this.primed) {
      this.primed = true;
      this.seen = at;
      return false;
    }
    if (at === undefined || at === null || at === this.seen) return false;
    this.seen = at;
    return true;
  }
}

// --- float layers ------------------------------------------------------------------------------

export const FLOAT_REFRESH_MS = 80;
export const HELLO_REPEAT_MS = 400;
export const FLOAT_UNANSWERED_MS = 6000;
export const FLOAT_ANNOUNCE_MS = 15000;
export const NEAR_ZONE_PX = 140;
export const NEAR_IDLE_MS = 3500;
export const NEAR_CHECK_MS = 250;
export const CHAT_OPEN_WIDTH = 820;
export const CHAT_CLOSED_WIDTH = 120;
export const CHAT_CLOSE_DELAY_MS = 260;

// The heads-up strip as data: the voice state and the screenshot note, drawn by the float itself
// (never markup passed between windows).
export interface HudData {
  voice: { armed: boolean; awake: boolean; label: string; muted: boolean } | null;
  shot: string | null;
}

export interface FloatChat {
  live: boolean;
  lines: { id: string; from?: string; text: string }[];
  busy: boolean;
  thinking: string;
  err: string | null;
  sending: boolean;
  idle: boolean;
  voice: { armed: boolean; label: string; listen: boolean; muted: boolean } | null;
  menu: { kind: string; key: string; label?: string; hint?: string; checked?: boolean }[];
  pin: { open: boolean | 'toggle'; key: number } | null;
  near: boolean;
}

export interface FloatPayload {
  chat: FloatChat;
  hud: HudData;
  // The floats whose hello the canvas has heard: a float's page says hello until it is named here.
  up: FloatKind[];
  at: number;
}

export type FloatIntent =
  // A float's page is up; it names its float, as the two pages load one apart from the other.
  | { kind: 'hello'; float: FloatKind }
  | { kind: 'send'; text: string }
  | { kind: 'talk' }
  // The state wanted, as the float's button showed the opposite one.
  | { kind: 'mute'; on: boolean }
  | { kind: 'deafen'; on: boolean }
  | { kind: 'menu'; key: string };

export function readFloatIntent(p: unknown): FloatIntent | null {
  if (!p || typeof p !== 'object') return null;
  const o = p as Record<string, unknown>;
  switch (o.kind) {
    case 'hello':
      return o.float === 'chat' || o.float === 'hud' ? { kind: 'hello', float: o.float } : null;
    case 'talk':
      return { kind: o.kind };
    case 'mute':
    case 'deafen':
      return typeof o.on === 'boolean' ? { kind: o.kind, on: o.on } : null;
    case 'send':
      return typeof o.text === 'string' ? { kind: 'send', text: o.text } : null;
    case 'menu':
      return typeof o.key === 'string' ? { kind: 'menu', key: o.key } : null;
    default:
      return null;
  }
}

// The payload's comparable form: everything but `at`.
export function floatPayloadText(p: Omit<FloatPayload, 'at'>): string {
  return JSON.stringify({ chat: p.chat, hud: p.hud, up: p.up });
}

// Whether the mouse counts as near the main window's bottom edge.
export function isNear(clientY: number, innerHeight: number): boolean {
  return innerHeight - clientY <= NEAR_ZONE_PX;
}

// The canvas side of the hello protocol: while the floats are wanted and none said hello, both
// are shown, hidden again FLOAT_UNANSWERED_MS later unless a hello came, and shown again every
// FLOAT_ANNOUNCE_MS. Time is given, never read.
export type AnnounceStep = 'show' | 'hide' | null;

export class FloatAnnouncer {
  alive = false;
  private shownAt: number | null = null;
  private hidden = true;

  // What to do at `now`; call it on every tick while the floats are wanted.
  tick(now: number): AnnounceStep {
    if (this.alive) return null;
    if (this.shownAt === null || now - this.shownAt >= FLOAT_ANNOUNCE_MS) {
      this.shownAt = now;
      this.hidden = false;
      return 'show';
    }
    if (!this.hidden && now - this.shownAt >= FLOAT_UNANSWERED_MS) {
      this.hidden = true;
      return 'hide';
    }
    return null;
  }

  hello(): void {
    this.alive = true;
  }

  // The floats are no longer wanted: start over next time.
  reset(): void {
    this.alive = false;
    this.shownAt = null;
    this.hidden = true;
  }
}

export const FLOAT_KINDS: readonly FloatKind[] = ['chat', 'hud'];

// One announcer per float: each float is announced until its own page says hello, and the canvas
// gives its drawer and indicators away only once both are up, so a float whose page loads late
// never leaves the person with no drawer at all.
export class FloatAnnouncers {
  private each: Record<FloatKind, FloatAnnouncer> = { chat: new FloatAnnouncer(), hud: new FloatAnnouncer() };

  get alive(): boolean {
    return FLOAT_KINDS.every((k) => this.each[k].alive);
  }

  get up(): FloatKind[] {
    return FLOAT_KINDS.filter((k) => this.each[k].alive);
  }

  // What to do with each float at `now`; call it on every tick while the floats are wanted.
  tick(now: number): { float: FloatKind; step: 'show' | 'hide' }[] {
    const out: { float: FloatKind; step: 'show' | 'hide' }[] = [];
    for (const float of FLOAT_KINDS) {
      const step = this.each[float].tick(now);
      if (step) out.push({ float, step });
    }
    return out;
  }

  hello(float: FloatKind): void {
    this.each[float].hello();
  }

  reset(): void {
    for (const k of FLOAT_KINDS) this.each[k].reset();
  }
}

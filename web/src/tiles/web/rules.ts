// Rules of the browser tile: intents from its page, where the native view may be shown, and the
// texts of its bar and hole. Plain functions, so they are tested without a page or a view.

export const LOADING_WATCHDOG_MS = 20_000;
export const MEDIA_PROBE_MS = 3_000;
export const NARROW_BAR_PX = 380;
export const OBSTACLE_CACHE_MS = 8;
export const MAX_OBSTACLE_CUTS = 6;
export const MIN_VIEW_PX = 2;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface BrowserStatus {
  url: string;
  loading: boolean;
  error: string | null;
  muted: boolean;
}

export interface TileIntent {
  kind: 'open-youtube';
  video: string;
  title?: string;
}

const VIDEO_ID = /^[A-Za-z0-9_-]+$/;

// A "browser:tile-intent" payload as the canvas may take it, or null when it is not one to pass on.
export function tileIntent(payload: unknown): TileIntent | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  if (p.kind !== 'open-youtube' || typeof p.video !== 'string') return null;
  const video = p.video.slice(0, 64);
  if (!VIDEO_ID.test(video)) return null;
  const out: TileIntent = { kind: 'open-youtube', video };
  if (typeof p.title === 'string') out.title = p.title.slice(0, 200);
  return out;
}

function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The hole may show the view: the document is visible, the hole is larger than 2 by 2 and lies at
// least partly inside the window.
export function holeIsShowable(r: Rect, documentVisible: boolean, win: { width: number; height: number }): boolean {
  if (!documentVisible) return false;
  if (!(r.width > MIN_VIEW_PX && r.height > MIN_VIEW_PX)) return false;
  return r.x < win.width && r.y < win.height && r.x + r.width > 0 && r.y + r.height > 0;
}

// Cuts what lies over the tile (modal backdrops, the chat drawer) out of its rectangle: up to six
// times the rectangle becomes the largest strip beside an obstacle it overlaps. Visible only when
// what is left is at least 2 by 2 and overlaps no obstacle.
export function cutObstacles(rect: Rect, obstacles: Rect[]): { rect: Rect; visible: boolean } {
  let r = { ...rect };
  for (let i = 0; i < MAX_OBSTACLE_CUTS; i++) {
    const o = obstacles.find((b) => overlaps(r, b));
    if (!o) break;
    const strips: Rect[] = [
      { x: r.x, y: o.y + o.height, width: r.width, height: r.y + r.height - (o.y + o.height) }, // below
      { x: r.x, y: r.y, width: r.width, height: o.y - r.y }, // above
      { x: o.x + o.width, y: r.y, width: r.x + r.width - (o.x + o.width), height: r.height }, // right
      { x: r.x, y: r.y, width: o.x - r.x, height: r.height }, // left
    ];
    let best: Rect | null = null;
    for (const s of strips) {
      if (s.width <= 0 || s.height <= 0) continue;
      if (!best || s.width * s.height > best.width * best.height) best = s;
    }
    if (!best) return { rect: { ...r, width: 0, height: 0 }, visible: false };
    r = best;
    if (r.width < MIN_VIEW_PX || r.height < MIN_VIEW_PX) break;
  }
  const visible = r.width >= MIN_VIEW_PX && r.height >= MIN_VIEW_PX && !obstacles.some((b) => overlaps(r, b));
  return { rect: r, visible };
}

// What browser_bounds is sent: the rounded rectangle and the visibility.
export function boundsArgs(r: Rect, visible: boolean): { x: number; y: number; width: number; height: number; visible: boolean } {
  return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height), visible };
}

export function sameBounds(a: ReturnType<typeof boundsArgs> | null, b: ReturnType<typeof boundsArgs>): boolean {
  return !!a && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.visible === b.visible;
}

// The address's host without a leading "www.", or the text itself when it is no address.
export function hostOf(url: string): string {
  try {
    return new URL(url).host.replace(/^www\./, '');
  } catch {
    return url;
  }
}

// The hole's text until the native view is live.
export function holeText(error: string | null, url: string): string {
  return error ?? 'opening ' + hostOf(url);
}

export interface VideoAnswer {
  found: boolean;
  playing: boolean;
  was: boolean;
}

// browser_video answers JSON text; anything unreadable counts as no film.
export function readVideoAnswer(text: unknown): VideoAnswer {
  let v: unknown = text;
  if (typeof text === 'string') {
    try {
      v = JSON.parse(text);
    } catch {
      v = null;
    }
  }
  const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  return { found: o.found === true && typeof o.error !== 'string', playing: o.playing === true, was: o.was === true };
}

export const BAR_TEXT = {
  back: 'Back',
  forward: 'Forward',
  reload: 'Reload',
  address: 'Address',
  placeholder: 'Address, or something to search for',
  muted: 'Muted — click to let this page play sound',
  unmuted: 'Mute this page',
  loading: 'Loading this page',
} as const;

// Pop-up tiles: a page in a tile opens at most MAX_POPUPS_PER_PAGE of them; a page that starts
// loading in that tile starts afresh. The back end passes on only pop-ups asked for with a click,
// so a page cannot fill the canvas by calling window.open in a loop.
export const MAX_POPUPS_PER_PAGE = 3;

export class PopupBudget {
  private opened = new Map<string, number>();

  constructor(private readonly limit: number = MAX_POPUPS_PER_PAGE) {}

  // A "browser:nav" event of a tile.
  navigated(payload: unknown): void {
    const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
    if (typeof p.id === 'string' && p.loading === true) this.opened.delete(p.id);
  }

  // Whether a "browser:popup" event of a tile may open a tile; counted when it may.
  allow(payload: unknown): boolean {
    const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
    const id = typeof p.id === 'string' ? p.id : '';
    const n = this.opened.get(id) ?? 0;
    if (n >= this.limit) return false;
    this.opened.set(id, n + 1);
    return true;
  }
}

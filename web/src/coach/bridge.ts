// The message protocol between the coach page (in its iframe) and the coach tile. The page cannot
// reach the back end itself: it asks the tile, the tile calls the commands and forwards the coach's
// events. Every message carries `klyme: true`; anything else on the window is someone else's.
//
//   request (page -> tile): { klyme, rpc, method, params }
//   reply   (tile -> page): { klyme, rpc, ok: true, result } | { klyme, rpc, ok: false, error }
//   event   (either way):   { klyme, event, payload }
//
// The tile answers only its own frame, and only while that frame shows the coach page's origin: a
// frame that was navigated somewhere else must not be able to drive the coding agent on this
// machine. Replies and events go to that origin alone, never to "*".

export interface CoachCommands {
  voiceKeys(): Promise<any>;
  klymeProbe(): Promise<any>;
  klymeStart(id: string, options: Record<string, unknown>): Promise<any>;
  klymeSend(id: string, text: string): Promise<any>;
  klymeStop(id: string): Promise<any>;
  voiceTranscribe(audio: number[]): Promise<any>;
  voiceSpeak(text: string, voice: string | null): Promise<any>;
}

export interface BridgeRequest {
  klyme: true;
  rpc: number;
  method: string;
  params?: unknown;
}

export type BridgeReply =
  | { klyme: true; rpc: number; ok: true; result: unknown }
  | { klyme: true; rpc: number; ok: false; error: string };

export interface BridgeEvent {
  klyme: true;
  event: string;
  payload: unknown;
}

export interface TileState {
  state: string;
  detail?: unknown;
}

export interface TileBridgeOptions {
  // This tile's conversation id: used for every call, whatever the page sends.
  id: string;
  // The origin the coach page is served from, and the only one the tile talks to.
  pageOrigin: string;
  // The iframe's window (null until the frame exists).
  frame(): MessageSource | null;
  commands: CoachCommands;
  // Text handed to `send` gets the notepad block here when it is due.
  prepareSend?(text: string): string;
  // A fresh start forgets which notepad the conversation already holds.
  onStart?(): void;
  onState?(s: TileState): void;
}

// The part of a window the bridge uses: posting with a target origin.
export interface MessageSource {
  postMessage(message: unknown, targetOrigin: string): void;
}

export interface IncomingMessage {
  data: unknown;
  origin: string;
  source: unknown;
}

function record(v: unknown): Record<string, unknown> | null {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

export function isBridgeMessage(data: unknown): data is Record<string, unknown> & { klyme: true } {
  return record(data)?.klyme === true;
}

function errorMessage(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  const r = record(e);
  if (r && typeof r.message === 'string') return r.message;
  return String(e);
}

function byteArray(v: unknown): number[] {
  if (!Array.isArray(v)) return [];
  return v.map((b) => (typeof b === 'number' && Number.isFinite(b) ? b & 0xff : 0));
}

// What one request does. The conversation id is always the tile's own.
export async function answerRequest(method: string, params: unknown, o: TileBridgeOptions): Promise<unknown> {
  const p = record(params) ?? {};
  const c = o.commands;
  switch (method) {
    case 'hello': {
      try {
        const keys = record(await c.voiceKeys()) ?? {};
        return { transcribe: keys.transcribe === true, speak: keys.speak === true };
      } catch {
        return { transcribe: false, speak: false };
      }
    }
    case 'probe':
      return c.klymeProbe();
    case 'start': {
      o.onStart?.();
      return c.klymeStart(o.id, record(p.options) ?? {});
    }
    case 'send': {
      const text = typeof p.text === 'string' ? p.text : String(p.text ?? '');
      return c.klymeSend(o.id, o.prepareSend ? o.prepareSend(text) : text);
    }
    case 'stop':
    case 'close':
      return c.klymeStop(o.id);
    case 'transcribe':
      return c.voiceTranscribe(byteArray(p.audio));
    case 'speak':
      return c.voiceSpeak(typeof p.text === 'string' ? p.text : String(p.text ?? ''), null);
    default:
      throw new Error(`The canvas does not know how to "${method}".`);
  }
}

// A target origin postMessage accepts: an opaque origin ("null") cannot be addressed, and the
// tile then stays silent rather than fall back to "*".
export function usableOrigin(origin: string): boolean {
  return /^[a-z][a-z0-9+.-]*:\/\/[^/]+$/i.test(origin);
}

export interface TileBridge {
  // Feed every window message here; answers true when it was a request this tile took.
  onMessage(e: IncomingMessage): boolean;
  // Forward a back-end event into the page.
  forward(event: string, payload: unknown): void;
  // After this no reply or event reaches the page any more.
  close(): void;
}

export function createTileBridge(o: TileBridgeOptions): TileBridge {
  let closed = false;
  const post = (msg: BridgeReply | BridgeEvent) => {
    if (closed || !usableOrigin(o.pageOrigin)) return;
    const w = o.frame();
    if (!w) return;
    try {
      w.postMessage(msg, o.pageOrigin);
    } catch {
      /* the frame went away */
    }
  };
  return {
    onMessage(e) {
      if (closed || !isBridgeMessage(e.data)) return false;
      const w = o.frame();
      if (!w || e.source !== w || e.origin !== o.pageOrigin || !usableOrigin(o.pageOrigin)) return false;
      const d = e.data;
      if (typeof d.event === 'string') {
        if (d.event === 'tilestate') {
          const p = record(d.payload) ?? {};
          o.onState?.({ state: String(p.state ?? ''), detail: p.detail });
        }
        return true;
      }
      if (typeof d.rpc !== 'number' || typeof d.method !== 'string') return false;
      const rpc = d.rpc;
      answerRequest(d.method, d.params, o).then(
        (result) => post({ klyme: true, rpc, ok: true, result: result ?? null }),
        (err) => post({ klyme: true, rpc, ok: false, error: errorMessage(err) }),
      );
      return true;
    },
    forward(event, payload) {
      post({ klyme: true, event, payload });
    },
    close() {
      closed = true;
    },
  };
}

// The back-end events of this tile's conversation, as the page receives them: "klyme-delta"
// becomes `delta` with the text, "klyme-state" becomes `state` with the whole payload.
export function pageEventFor(backendEvent: string, payload: unknown, id: string): { event: string; payload: unknown } | null {
  const p = record(payload);
  if (!p || p.id !== id) return null;
  if (backendEvent === 'klyme-delta') return { event: 'delta', payload: typeof p.text === 'string' ? p.text : '' };
  if (backendEvent === 'klyme-state') return { event: 'state', payload: p };
  return null;
}

// The page's side: the embed transport's calls. Each call has its own number counting up from 1;
// a call with no reply within the time limit fails, and a reply that comes after that is dropped.
export const CALL_TIMEOUT_MS = 120_000;
export const NO_ANSWER = 'The launcher did not answer.';
export const REFUSED = 'The launcher refused that.';

export interface EmbedClientOptions {
  // The host window (the page's parent) and the origin it is allowed to have.
  host: MessageSource;
  hostOrigin: string;
  timeoutMs?: number;
  setTimer?(fn: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
  onEvent?(event: string, payload: unknown): void;
}

export interface EmbedClient {
  call(method: string, params?: unknown): Promise<unknown>;
  onMessage(e: IncomingMessage): void;
  pending(): number;
}

export function createEmbedClient(o: EmbedClientOptions): EmbedClient {
  let next = 1;
  const waiting = new Map<number, { resolve(v: unknown): void; reject(e: Error): void; timer: unknown }>();
  const setTimer = o.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = o.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  return {
    call(method, params) {
      const rpc = next++;
      return new Promise((resolve, reject) => {
        const timer = setTimer(() => {
          if (waiting.delete(rpc)) reject(new Error(NO_ANSWER));
        }, o.timeoutMs ?? CALL_TIMEOUT_MS);
        waiting.set(rpc, { resolve, reject, timer });
        o.host.postMessage({ klyme: true, rpc, method, params: params ?? {} }, o.hostOrigin);
      });
    },
    onMessage(e) {
      if (!isBridgeMessage(e.data) || e.source !== o.host || e.origin !== o.hostOrigin) return;
      const d = e.data;
      if (typeof d.event === 'string') {
        o.onEvent?.(d.event, d.payload);
        return;
      }
      if (typeof d.rpc !== 'number') return;
      const w = waiting.get(d.rpc);
      if (!w) return;
      waiting.delete(d.rpc);
      clearTimer(w.timer);
      if (d.ok === true) w.resolve(d.result);
      else w.reject(new Error(typeof d.error === 'string' && d.error ? d.error : REFUSED));
    },
    pending: () => waiting.size,
  };
}

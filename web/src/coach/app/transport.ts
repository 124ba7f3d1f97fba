// How the coach page reaches a coach: through its tile (embed), the application's own page API
// (direct), a bridge server named in the query, or not at all (none).
import { chooseTransport, NONE_SEND_ERROR, NONE_START_ERROR, type TransportKind } from '../start';

export const CALL_TIMEOUT_MS = 120_000;
export const NO_ANSWER = 'The launcher did not answer.';
export const REFUSED = 'The launcher refused that.';

export interface CoachEvents {
  delta(text: string): void;
  state(payload: { id?: string; state?: string; detail?: string }): void;
}

export interface CoachTransport {
  kind: TransportKind;
  canTranscribe: boolean;
  canSpeak: boolean;
  probe(): Promise<unknown>;
  start(options: { model: string; systemPrompt: string }): Promise<unknown>;
  send(text: string): Promise<string>;
  stop(): Promise<unknown>;
  transcribe(audio: number[]): Promise<string>;
  speak(text: string): Promise<string | null>;
  // Tells the tile about the page's state (embed only).
  tileState(state: string, detail?: string): void;
  close(): void;
}

interface Win {
  parent: unknown;
  addEventListener(type: 'message', f: (e: MessageEvent) => void): void;
  removeEventListener(type: 'message', f: (e: MessageEvent) => void): void;
}

// The RPC to the tile: numbered requests, replies matched by number, a late reply dropped.
export function embedTransport(id: string, win: Win, events: CoachEvents, timeoutMs = CALL_TIMEOUT_MS) {
  const parent = win.parent as { postMessage(m: unknown, o: string): void };
  let next = 1;
  const waiting = new Map<number, { resolve(v: unknown): void; reject(e: Error): void; timer: ReturnType<typeof setTimeout> }>();
  const onMessage = (e: MessageEvent) => {
    const d = e.data;
    if (e.source !== win.parent || !d || typeof d !== 'object' || d.klyme !== true) return;
    if (typeof d.event === 'string') {
      if (d.event === 'delta' && typeof d.payload === 'string') events.delta(d.payload);
      else if (d.event === 'state' && d.payload && typeof d.payload === 'object') events.state(d.payload);
      return;
    }
    const w = waiting.get(d.rpc);
    if (!w) return;
    waiting.delete(d.rpc);
    clearTimeout(w.timer);
    if (d.ok === true) w.resolve(d.result);
    else w.reject(new Error(typeof d.error === 'string' && d.error ? d.error : REFUSED));
  };
  win.addEventListener('message', onMessage);
  const call = (method: string, params: Record<string, unknown> = {}) =>
    new Promise<unknown>((resolve, reject) => {
      const rpc = next++;
      const timer = setTimeout(() => {
        waiting.delete(rpc);
        reject(new Error(NO_ANSWER));
      }, timeoutMs);
      waiting.set(rpc, { resolve, reject, timer });
      parent.postMessage({ klyme: true, rpc, method, params }, '*');
    });
  const t: CoachTransport = {
    kind: 'embed',
    canTranscribe: false,
    canSpeak: false,
    probe: () => call('probe'),
    start: (options) => call('start', { id, options }),
    send: async (text) => String((await call('send', { id, text })) ?? ''),
    stop: () => call('stop', { id }),
    transcribe: async (audio) => String((await call('transcribe', { audio })) ?? ''),
    speak: async (text) => {
      const clip = await call('speak', { text });
      return typeof clip === 'string' && clip ? clip : null;
    },
    tileState: (state, detail) => parent.postMessage({ klyme: true, event: 'tilestate', payload: { state, detail } }, '*'),
    close: () => {
      win.removeEventListener('message', onMessage);
      for (const w of waiting.values()) clearTimeout(w.timer);
      waiting.clear();
    },
  };
  // `hello` says whether transcription and speech exist; a failure counts as neither.
  const hello = call('hello', { id }).then(
    (r) => {
      const h = (r ?? {}) as { transcribe?: unknown; speak?: unknown };
      t.canTranscribe = h.transcribe === true;
      t.canSpeak = h.speak === true;
    },
    () => undefined,
  );
  return { transport: t, ready: hello };
}

export interface PageApi {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (e: { event: string; payload: any }) => void): Promise<() => void> | (() => void);
}

// The application's own page API, when a page is opened in an app window.
export function directTransport(id: string, framework: PageApi, events: CoachEvents) {
  const offs: (() => void)[] = [];
  const on = (name: string, f: (p: any) => void) => {
    const off = framework.listen(name, (e) => e.payload?.id === id && f(e.payload));
    void Promise.resolve(off).then((o) => offs.push(o));
  };
  on('klyme-delta', (p) => typeof p.text === 'string' && events.delta(p.text));
  on('klyme-state', (p) => events.state(p));
  const t: CoachTransport = {
    kind: 'direct',
    canTranscribe: true,
    canSpeak: true,
    probe: () => framework.invoke('klyme_probe', {}),
    start: (options) => framework.invoke('klyme_start', { id, options }),
    send: async (text) => String((await framework.invoke('klyme_send', { id, text })) ?? ''),
    stop: () => framework.invoke('klyme_stop', { id }),
    transcribe: async (audio) => String((await framework.invoke('voice_transcribe', { audio })) ?? ''),
    speak: async (text) => {
      const clip = await framework.invoke('voice_speak', { text, voice: null });
      return typeof clip === 'string' && clip ? clip : null;
    },
    tileState: () => undefined,
    close: () => offs.forEach((o) => o()),
  };
  return { transport: t, ready: Promise.resolve() };
}

// A bridge server named in the query: JSON over HTTP and an event stream; no voice.
export function bridgeServerTransport(id: string, base: string, token: string, events: CoachEvents, fetchFn: typeof fetch = fetch) {
  const root = base.replace(/\/+$/, '');
  const url = (path: string) => `${root}${path}${path.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}`;
  const post = async (path: string, body: unknown) => {
    const r = await fetchFn(url(path), { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    const text = await r.text();
    let data: any = text;
    try {
      data = text ? JSON.parse(text) : null;
    } catch {
      /* plain text answer */
    }
    if (!r.ok) throw new Error((data && typeof data === 'object' && data.error) || String(text).slice(0, 200) || `The bridge answered ${r.status}.`);
    return data;
  };
  let stream: EventSource | null = null;
  if (typeof EventSource !== 'undefined') {
    stream = new EventSource(url('/events?id=' + encodeURIComponent(id)));
    stream.addEventListener('klyme-delta', (e) => {
      try {
        const p = JSON.parse((e as MessageEvent).data);
        if (typeof p?.text === 'string') events.delta(p.text);
      } catch {
        /* not ours */
      }
    });
    stream.addEventListener('klyme-state', (e) => {
      try {
        events.state(JSON.parse((e as MessageEvent).data));
      } catch {
        /* not ours */
      }
    });
  }
  const t: CoachTransport = {
    kind: 'bridge',
    canTranscribe: false,
    canSpeak: false,
    probe: async () => {
      const r = await fetchFn(url('/probe'));
      const text = await r.text();
      if (!r.ok) throw new Error(text.slice(0, 200) || `The bridge answered ${r.status}.`);
      return text;
    },
    start: (options) => post('/start', { id, options }),
    send: async (text) => {
      const r = await post('/send', { id, text });
      return typeof r === 'string' ? r : String(r?.reply ?? r?.text ?? '');
    },
    stop: () => post('/stop', { id }),
    transcribe: () => Promise.reject(new Error(REFUSED)),
    speak: async () => null,
    tileState: () => undefined,
    close: () => stream?.close(),
  };
  return { transport: t, ready: Promise.resolve() };
}

export function noTransport(): { transport: CoachTransport; ready: Promise<void> } {
  return {
    transport: {
      kind: 'none',
      canTranscribe: false,
      canSpeak: false,
      probe: () => Promise.reject(new Error(NONE_START_ERROR)),
      start: () => Promise.reject(new Error(NONE_START_ERROR)),
      send: () => Promise.reject(new Error(NONE_SEND_ERROR)),
      stop: () => Promise.resolve(null),
      transcribe: () => Promise.reject(new Error(NONE_SEND_ERROR)),
      speak: async () => null,
      tileState: () => undefined,
      close: () => undefined,
    },
    ready: Promise.resolve(),
  };
}

export function openTransport(q: URLSearchParams, win: Window & typeof globalThis, events: CoachEvents) {
  const id = q.get('id') || q.get('tile') || 'klyme';
  const inFrame = win.parent !== win;
  const framework = (win as unknown as { __QV__?: PageApi }).__QV__;
  const kind = chooseTransport(q, inFrame, !!framework);
  if (kind === 'embed') return embedTransport(id, win, events);
  if (kind === 'direct' && framework) return directTransport(id, framework, events);
  if (kind === 'bridge') return bridgeServerTransport(id, q.get('bridge')!, q.get('token')!, events);
  return noTransport();
}

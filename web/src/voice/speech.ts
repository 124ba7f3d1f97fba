// How the main window speaks: text cleaned of markdown, cut into chunks, synthesized by the
// platform and played strictly one line after another; interruptions keep the unspoken rest;
// lines that arrive during a dictation wait and are told afterwards. The media duck pauses the
// page's other media while she speaks or the person dictates.
import { topic as topicOf } from './language';

// --- speech text -----------------------------------------------------------------------------

function hostName(url: string): string {
  const bare = url.replace(/^https?:\/\//i, '');
  const h = (/^[^/?#\s:]*/.exec(bare)?.[0] ?? '').replace(/^www\./i, '');
  return h || 'a link';
}

export function speechText(md: string): string {
  let t = md.replace(/\r\n?/g, '\n');
  t = t.replace(/^(```|~~~)[^\n]*\n[\s\S]*?(?:^\1[^\n]*$|(?![\s\S]))/gm, '');
  t = t.replace(/!\[[^\]]*\]\([^)]*\)/g, '');
  t = t.replace(/\[([^\]]*)\]\([^)]*\)/g, '$1');
  t = t.replace(/`([^`]*)`/g, '$1');
  t = t.replace(/\b(?:https?:\/\/|www\.)[^\s)>\]]*/gi, (u) => hostName(u));
  const paras: string[] = [];
  let cur: string[] = [];
  const flush = () => {
    if (cur.length) paras.push(cur.join(' '));
    cur = [];
  };
  for (const raw of t.split('\n')) {
    let line = raw.trim();
    if (/^(?:-{3,}|\*{3,}|_{3,})$/.test(line)) continue;
    if (/^\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?$/.test(line)) continue;
    if (line === '') {
      flush();
      continue;
    }
    if (line.includes('|')) {
      line = line
        .replace(/^\|/, '')
        .replace(/\|$/, '')
        .split('|')
        .map((c) => c.trim())
        .filter((c) => c !== '')
        .join(', ');
    }
    const block = /^(#{1,6}\s+|>\s?|[-*+]\s+|\d+[.)]\s+)/.exec(line);
    if (block) {
      flush();
      line = line.slice(block[0].length).trim();
    }
    cur.push(line);
    if (/^#{1,6}\s/.test(raw.trim())) flush();
  }
  flush();
  const ended = paras.map((p, i) => (i < paras.length - 1 && !/[.,;:!?…]$/.test(p) ? p + '.' : p));
  return ended
    .join(' ')
    .replace(/(\*\*|__|~~)(.+?)\1/g, '$2')
    .replace(/(^|[\s(])[*_]([^*_\s][^*_]*?)[*_](?=[\s).,;:!?]|$)/g, '$1$2')
    .replace(/\s+/g, ' ')
    .trim();
}

export const CHUNK_MAX = 520;
export const CHUNK_MIN_CUT = 208;

// The end of the last match of `re` in `s` (the text from the chunk's start) that gives a chunk
// of CHUNK_MIN_CUT to CHUNK_MAX characters. `s` reaches past CHUNK_MAX, so a mark right at the
// limit is seen with the character after it, and one just past the limit is never taken.
function lastCut(s: string, re: RegExp): number {
  let best = -1;
  for (const m of s.matchAll(re)) {
    const end = (m.index ?? 0) + m[0].length;
    if (end >= CHUNK_MIN_CUT && end <= CHUNK_MAX) best = end;
  }
  return best;
}

// A sentence end: . ! ? or …, a closing quote or bracket after it, then a blank. (The end of the
// text needs no cut: what is left there is the last chunk.)
const SENTENCE_END = /[.!?…]["'”’)\]}]?(?=\s)/g;
const CLAUSE_END = /[;:,—–](?=\s)/g;
const BLANK = /\s/g;

export function chunks(text: string): string[] {
  const out: string[] = [];
  let rest = text;
  while (rest.length > CHUNK_MAX) {
    const view = rest.slice(0, CHUNK_MAX + 2);
    let cut = lastCut(view, SENTENCE_END);
    if (cut < 0) cut = lastCut(view, CLAUSE_END);
    if (cut < 0) cut = lastCut(view, BLANK);
    if (cut < 0) {
      cut = CHUNK_MAX;
      // Never between the two halves of a character outside the basic plane.
      const c = rest.charCodeAt(cut - 1);
      if (c >= 0xd800 && c <= 0xdbff) cut--;
    }
    out.push(rest.slice(0, cut));
    rest = rest.slice(cut);
  }
  out.push(rest);
  return out.map((c) => c.trim()).filter((c) => c !== '');
}

export function chunkLimitMs(text: string): number {
  return Math.min(300_000, Math.max(20_000, Math.round((text.length / 11) * 2_500)));
}

export function agentGain(peak: number, stored: number): number {
  const g = stored > 0 && Number.isFinite(stored) ? stored : 8;
  return Math.max(1, Math.min(0.89 / peak, Math.max(g, 2.5)));
}

// Uniform, but never the same index twice in a row.
export class Picker {
  private last = new Map<readonly string[], number>();
  constructor(private readonly random: () => number = Math.random) {}

  pick(list: readonly string[]): string {
    const prev = this.last.get(list);
    let i = Math.floor(this.random() * list.length);
    if (list.length > 1 && i === prev) i = (i + 1 + Math.floor(this.random() * (list.length - 1))) % list.length;
    this.last.set(list, i);
    return list[i];
  }
}

export const ACKS = ['on it', 'got it', 'checking', 'okay — on it', 'right, checking', 'sure thing'] as const;
export const NOTE_PREFACES = ['oh, also —', 'oh, by the way —', 'oh, and —', 'oh — while you were talking,'] as const;
export const RESUMES = ['Anyway, where I was —', 'And to finish what I was saying —', 'Picking up where you stopped me —', 'Back to what I was on about —'] as const;
export const WAKE_ACKS = ["what's up?", 'yeah?', 'go ahead', 'listening'] as const;

export interface QueuedLine {
  text: string;
  kind: 'note' | 'reply';
  topic: string | null;
}

// The newest queued line with its preface and the count of the older ones.
export function queuedText(lines: QueuedLine[], withAck: boolean, picker: Picker): string | null {
  if (!lines.length) return null;
  const l = lines[lines.length - 1];
  let pre = '';
  if (withAck) {
    if (l.kind === 'reply') pre = l.topic ? `regarding ${l.topic} — ` : 'back to what you asked — ';
    else pre = l.topic ? `also, on ${l.topic} — ` : picker.pick(NOTE_PREFACES) + ' ';
  }
  const n = lines.length - 1;
  return pre + l.text + (n > 0 ? ` — plus ${n} earlier update${n > 1 ? 's' : ''} while you were talking.` : '');
}

// The part of a chunk not yet said at the played fraction, from the start of that word.
export function restFrom(text: string, fraction: number): string {
  let i = Math.max(0, Math.min(text.length, Math.floor(text.length * fraction)));
  while (i > 0 && !/\s/.test(text[i - 1])) i--;
  return text.slice(i).trim();
}

// --- media duck ---------------------------------------------------------------------------------

export interface DuckControls {
  play(): void;
  pause(): void;
  isPlaying?(): boolean;
  pauseIfPlaying?(): boolean | Promise<boolean>;
}

export class MediaDuck {
  private map: Map<string, DuckControls> | null = null;
  private paused: string[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private gen = 0;

  use(map: Map<string, DuckControls> | null): void {
    this.map = map && map.size ? map : null;
    if (!this.map) {
      this.cancel();
      this.paused = [];
      this.gen++;
    }
  }

  private cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  duck(): void {
    this.cancel();
    if (this.paused.length || !this.map) return;
    const g = ++this.gen;
    for (const [key, c] of this.map) {
      try {
        if (c.pauseIfPlaying) {
          void Promise.resolve(c.pauseIfPlaying()).then(
            (was) => {
              if (was === true && g === this.gen && !this.paused.includes(key)) this.paused.push(key);
            },
            () => {},
          );
        } else if (c.isPlaying?.() === true) {
          c.pause();
          this.paused.push(key);
        }
      } catch {
        /* a control that throws is skipped */
      }
    }
  }

  restore(delayMs = 900): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      const keys = this.paused;
      this.paused = [];
      this.gen++;
      for (const k of keys) {
        const c = this.map?.get(k);
        try {
          if (c && c.isPlaying?.() !== true) c.play();
        } catch {
          /* skipped */
        }
      }
    }, delayMs);
  }

  get ducked(): string[] {
    return [...this.paused];
  }
}

// --- the speaker ----------------------------------------------------------------------------------

export type PlayEnd = 'ended' | 'refused' | 'stopped';

export interface Playing {
  done: Promise<PlayEnd>;
  fraction(): number;
  stop(): void;
}

// Where clips are played: her voice on an audio element, agents' voices through the audio
// context with a gain.
export interface AudioOut {
  play(clip: string, o: { agent: boolean; limitMs: number }): Playing;
  unlock(pending: string | null): Promise<boolean>;
}

export interface SayOptions {
  now?: boolean;
  kind?: 'note' | 'reply';
  topic?: string | null;
  voice?: string;
  cache?: boolean;
  replay?: string[];
  holdMic?: boolean;
  keepMic?: boolean;
  ignoreMute?: boolean;
  rest?: string;
}

export interface SpeakerDeps {
  speak(text: string, voice?: string): Promise<string>;
  stopVoice(): void;
  out: AudioOut;
  duck: MediaDuck;
  muted(): boolean;
  turnOpen(): boolean;
  available(): boolean;
  onSpeaking(on: boolean): void;
  onStopped(): void;
  onGesture(needed: boolean): void;
  now?: () => number;
  random?: () => number;
}

export const QUEUE_MAX = 8;
export const REST_KEEP_MS = 5 * 60_000;
export const RELEASE_MS = 400;
export const RESTORE_MS = 900;

interface Chunk {
  text: string;
  rest: string;
  own: boolean;
  playing: Playing | null;
  startedAt: number;
  limitMs: number;
}

export class Speaker {
  speaking = false;
  gen = 0;
  queued: QueuedLine[] = [];
  queuedAt = 0;
  pending: string | null = null;
  private unlocking: Promise<boolean> | null = null;
  unspoken: { text: string; at: number } | null = null;
  last: { text: string; voice?: string; clips: string[] } | null = null;
  readonly cache = new Map<string, string>();
  readonly picker: Picker;
  private chain: Promise<void> = Promise.resolve();
  private chunk: Chunk | null = null;
  private line: { text: string; rest: string; own: boolean } | null = null;
  private releaseTimer: ReturnType<typeof setTimeout> | null = null;
  private now: () => number;

  constructor(private readonly d: SpeakerDeps) {
    this.now = d.now ?? Date.now;
    this.picker = new Picker(d.random);
  }

  private setSpeaking(on: boolean): void {
    if (this.releaseTimer) clearTimeout(this.releaseTimer);
    this.releaseTimer = null;
    if (on === this.speaking) return;
    this.speaking = on;
    if (on) this.d.duck.duck();
    else this.d.duck.restore(RESTORE_MS);
    this.d.onSpeaking(on);
  }

  cacheKey(text: string, voice?: string): string {
    return voice ? voice + '|' + text : text;
  }

  say(text: string, o: SayOptions = {}): Promise<void> {
    if (this.d.muted() && !o.ignoreMute) return Promise.resolve();
    if (!o.now && this.d.turnOpen()) {
      if (!this.queued.length) this.queuedAt = this.now();
      this.queued.push({ text, kind: o.kind ?? 'note', topic: o.topic !== undefined ? o.topic : topicOf(text) });
      if (this.queued.length > QUEUE_MAX) this.queued = this.queued.slice(-QUEUE_MAX);
      return Promise.resolve();
    }
    if (o.holdMic) this.d.duck.duck();
    const run = this.chain.then(() => this.speakLine(text, o));
    this.chain = run.catch(() => {});
    return this.chain;
  }

  private async speakLine(text: string, o: SayOptions): Promise<void> {
    const gen = this.gen;
    const parts = chunks(speechText(text));
    const fresh = !o.replay && !o.cache;
    if (fresh) this.last = { text, voice: o.voice, clips: [] };
    const own = !o.voice && !o.cache;
    this.line = { text: parts.join(' '), rest: o.rest ?? '', own };
    try {
      for (let i = 0; i < parts.length; i++) {
        if ((this.d.muted() && !o.ignoreMute) || gen !== this.gen) break;
        this.line = { text: parts.slice(i).join(' '), rest: o.rest ?? '', own };
        await this.speakChunk(parts[i], parts.slice(i + 1).join(' '), i, gen, {
          ...o,
          holdMic: o.holdMic || i > 0,
          keepMic: i < parts.length - 1,
        }, fresh, own);
      }
    } finally {
      if (gen === this.gen) this.line = null;
    }
  }

  private async speakChunk(text: string, rest: string, i: number, gen: number, o: SayOptions, fresh: boolean, own: boolean): Promise<void> {
    if (this.d.muted() && !o.ignoreMute) return;
    if (o.holdMic) this.d.duck.duck();
    const key = this.cacheKey(text, o.voice);
    let clip = o.replay?.[i] ?? (o.cache ? this.cache.get(key) : undefined);
    if (!clip) {
      try {
        clip = await this.d.speak(text, o.voice);
      } catch {
        this.setSpeaking(false);
        return;
      }
      if (o.cache) this.cache.set(key, clip);
    }
    if (fresh && this.last) this.last.clips[i] = clip;
    if (gen !== this.gen) return;
    const limitMs = chunkLimitMs(text);
    const c: Chunk = { text, rest, own, playing: null, startedAt: this.now(), limitMs };
    this.chunk = c;
    this.setSpeaking(true);
    const playing = this.d.out.play(clip, { agent: !!o.voice, limitMs });
    c.playing = playing;
    const end = await playing.done;
    if (this.chunk === c) this.chunk = null;
    if (end === 'refused') {
      this.pending = clip;
      this.d.onGesture(true);
      this.release(false);
      return;
    }
    if (end === 'ended') this.release(!!o.keepMic);
  }

  private release(keepMic: boolean): void {
    if (keepMic) return;
    if (this.releaseTimer) clearTimeout(this.releaseTimer);
    this.releaseTimer = setTimeout(() => {
      this.releaseTimer = null;
      this.setSpeaking(false);
      this.d.onStopped();
    }, RELEASE_MS);
  }

  replayLast(): boolean {
    const l = this.last;
    if (!l) return false;
    void this.say(l.text, { now: true, voice: l.voice, replay: l.clips.slice() });
    return true;
  }

  interrupt(): boolean {
    const c = this.chunk;
    const line = this.line;
    if (!c && !line) return false;
    if (!c && !this.speaking) return false;
    let rest = '';
    if (c && c.own) {
      const f = c.playing ? c.playing.fraction() : (this.now() - c.startedAt) / c.limitMs;
      rest = [restFrom(c.text, f), c.rest, line?.rest ?? ''].filter(Boolean).join(' ');
    } else if (!c && line?.own) rest = [line.text, line.rest].filter(Boolean).join(' ');
    this.gen++;
    this.setSpeaking(false);
    c?.playing?.stop();
    this.d.stopVoice();
    this.chunk = null;
    this.line = null;
    if (rest.trim()) this.unspoken = { text: rest.trim(), at: this.now() };
    return true;
  }

  // Muting: speech stops at once and a clip waiting for a gesture is forgotten.
  silence(): void {
    this.interrupt();
    this.gen++;
    this.pending = null;
    this.d.onGesture(false);
  }

  takeUnspoken(): string {
    const u = this.unspoken;
    this.unspoken = null;
    if (!u || this.now() - u.at > REST_KEEP_MS) return '';
    return u.text;
  }

  flushQueued(withAck: boolean): void {
    const lines = this.queued;
    this.queued = [];
    this.queuedAt = 0;
    if (this.d.muted() || !this.d.available()) return;
    if (!lines.length && !withAck) return;
    if (withAck) void this.say(this.picker.pick(ACKS), { now: true, cache: true });
    const t = queuedText(lines, withAck, this.picker);
    if (t) void this.say(t, { now: true, kind: lines[lines.length - 1].kind });
  }

  // One click reaches here twice (the page's first-gesture listener and the button's own
  // handler): while an unlock runs, a second call waits for it, so the waiting clip plays once.
  unlock(): Promise<boolean> {
    if (!this.unlocking) {
      this.unlocking = this.d.out
        .unlock(this.pending)
        .then((ok) => {
          if (ok) {
            this.pending = null;
            this.d.onGesture(false);
          }
          return ok;
        })
        .finally(() => {
          this.unlocking = null;
        });
    }
    return this.unlocking;
  }

  // Resolves when every line said so far has been spoken or dropped.
  idle(): Promise<void> {
    return this.chain;
  }
}

// The hands-free loop of the main window: the microphone session and its 100 ms tick, segments
// and probes, the one transcription chain, turns, the transcript and instant handlers, agents by
// voice, her speech, and the wake-word engine and command ear (both not shipped in this build,
// so they report why they are off). No React in here: the controller component draws what
// `view` holds and calls the loop's methods.
import { errorText } from '../api';
import { forgetSent } from '../coach/notepad';
import { startPoll, type StopPoll } from '../poll';
import { readKey, readSessionKey, writeKey, writeSessionKey } from '../storage';
import { agentVoiceKey } from '../tiles/agents/agents';
import {
  agentPhrase, coachQuestion, endWord, findAgent, intentKey, isBargeIn, isCancel, isDeafen, isEarlyCommand, isFiller, isQuestion,
  isShortAnswer, MEDIA_KEYWORDS, parse, removeEarly, stripWakePrefix, tooShortForAgent, topic, wakeHit, instantText,
  type Agent, type VoiceIntent,
} from './language';
import type { RollingRecorder } from './recorder';
import { SpeechDetector } from './recorder';
import { MediaDuck, RESUMES, Speaker, WAKE_ACKS, type AudioOut } from './speech';

export const T = {
  tick: 100,
  keysFirstRetry: 2_000,
  keysMaxRetry: 30_000,
  outputs: 2_000,
  preroll: 1_000,
  recycle: 20_000,
  maxSegment: 15_000,
  turnSegment: 270_000,
  quiet: 3_000,
  grace: 1_500,
  hard: 4 * 60_000,
  noSpeech: 12_000,
  minSpeech: 180,
  minBytes: 1_200,
  clauseMin: 200,
  clauseQuiet: 260,
  probeMore: 300,
  probeQuietTurn: 450,
  probeQuietOut: 1_100,
  refuse: 10_000,
  instantSuppress: 8_000,
  acted: 4_000,
  chip: 2_200,
  note: 5_000,
  beacon: 15_000,
  wakeRetry: 15_000,
  earSlow: 90_000,
  queueFlush: 2_000,
  queueTurn: 260_000,
  endWordDelay: 250,
  restoreSent: 8_000,
  restore: 900,
};

export const KEYS = {
  muted: 'tbx-velu-muted',
  listen: 'tbx-velu-listen',
  requireExecute: 'tbx-velu-require-execute',
  output: 'tbx-velu-output',
  keyword: (name: string) => 'tbx-velu-kw-' + name,
  lastSpoken: 'tbx-velu-last-spoken',
  coachVoice: 'klymeVoiceId',
  agentVoice: agentVoiceKey,
};
export const DEFAULT_COACH_VOICE = 'il9qffN7eV6kJ4VgCJGY';
export const AGENT_CONVERSATION = 'agent-voice-';
export const DEVICE = 'the launcher';
export const KEYWORDS = ['velu', 'execute', 'play', 'pause', 'rewind', 'skip', 'volume-up', 'volume-down', 'maximize', 'captions', 'grid'];
export const MODEL_PATH = '/voice/vosk-model-small-en-us-0.15.tar.gz';
export const COACH: Agent = { id: 'klyme', name: 'Klyme', prompt: '' };
export const VELU: Agent = { id: '__velu', name: 'Velu' };
export const SPOKEN_RULE = [
  'You are being spoken to out loud, and your reply is read aloud by a speech',
  'engine. Answer in one to three short spoken sentences. No markdown, no lists,',
  'no headings, no code blocks, no emoji — every character you write is',
  'pronounced.',
].join(' ');

export const TEXTS = {
  keysFailed: "Can't reach the server to start voice — still trying.",
  noTranscribe: 'No OpenAI key — add one in Settings → API keys for dictation.',
  keysUnknown: 'Still asking the server what this account has — one moment.',
  hardLimit: (m: number) => `mic hit its ${m}-minute limit — sending what I heard`,
  nothingHeard: "didn't hear anything — say “Velu” again when you're ready",
  tooShort: (s: number) => `too short to send (${s.toFixed(1)}s) — say it again`,
  couldNot: (e: string) => "couldn't transcribe: " + e.slice(0, 90),
  nevermind: 'nevermind — dropped that, say “Velu” when you want me again',
  timedOut: 'mic timed out — nothing was said, so nothing was sent',
  onlyExecute: 'that was only “execute” — nothing to send',
  stillExecute: "still listening — say “execute” when you're done",
  stillPause: "still listening — stop for a moment and I'll send it",
  goAhead: "go ahead — I'm listening",
  // This build ships no guide to the wake word, so the texts name what is missing and where it goes.
  noKey: 'no Picovoice key on this account',
  noFileIn: (dir: string) => 'no velu.ppn — train one and drop it in ' + dir,
  noFile: 'no velu.ppn keyword file',
  wakeFailed: (e: string) => 'local wake word failed: ' + e.slice(0, 160),
  listeningOff: 'listening is off',
  earStarting: 'starting the command ear…',
  noModel: 'no speech model in this build — commands are matched in the transcript',
  earSlow: 'still unpacking the speech model — the slower path is hearing commands meanwhile',
  earFailed: (e: string) => 'command ear failed: ' + e.slice(0, 160),
  notKeyword: (f: string) => f + " isn't a keyword file — it should be a .ppn of a few KB",
  installedAt: (n: string, p: string) => `${n}.ppn installed at ${p} — starting it now`,
  installed: (n: string) => `${n}.ppn installed — starting it now`,
  unreadable: (e: string) => "couldn't read that file: " + e.slice(0, 60),
  cantStart: "Klyme can't start — Claude Code isn't installed on this machine.",
  couldntAnswer: (e: string) => "Klyme couldn't answer: " + e.slice(0, 160),
};

// The wake-word engine's own worker and parameter file are not part of this build; the loop
// takes the engine's failure path when keyword files and a key are there.
export const WAKE_ENGINE_MISSING = 'the wake-word engine is not part of this build';

export type Status = 'off' | 'listening' | 'hearing' | 'thinking' | 'error';
export type Via = 'instant' | 'heard' | 'missed';

export interface Heard {
  label: string;
  via: Via;
  n: number;
  role: string;
}

export interface MicLike {
  recorder: RollingRecorder;
  level(): number;
  close(): void;
}

export interface LoopApi {
  voiceKeys(): Promise<any>;
  voiceTranscribe(audio: Uint8Array): Promise<any>;
  voiceSpeak(text: string, voice?: string | null): Promise<any>;
  voiceStop(): Promise<any>;
  voiceDuck(): Promise<any>;
  voiceUnduck(): Promise<any>;
  voiceOutputs(): Promise<any>;
  voiceSetOutput(id: string): Promise<any>;
  wakeKeyword(name?: string | null): Promise<any>;
  installWakeKeyword(name: string, keyword: string): Promise<any>;
  veluDictating(active: boolean, device: string): Promise<any>;
  klymeStart(id: string, options?: { model?: string; systemPrompt?: string } | null): Promise<any>;
  klymeSend(id: string, text: string, screen?: boolean): Promise<any>;
  klymeStop(id: string): Promise<any>;
}

export interface LoopDeps {
  api: LoopApi;
  openMic(): Promise<MicLike | string>;
  out: AudioOut;
  duck: MediaDuck;
  sound(slot: 'press' | 'done'): void;
  prompt(name: 'muted' | 'unmuted' | 'deafened'): void;
  fetch(path: string, init?: RequestInit): Promise<Response>;
  agents(): Agent[];
  persona(): Promise<string>;
  withNotepad(conversation: string, agentId: string, name: string, text: string): string;
  canvas: {
    onTranscript(text: string): void;
    onEarlyCommand(text: string): void;
    onTileIntent(intent: VoiceIntent): void;
    tileNames(): string[];
  };
  onChange(): void;
  now?: () => number;
  random?: () => number;
}

interface Segment {
  id: number;
  startedAt: number;
  quietSince: number;
  speechMs: number;
  probedMs: number;
  probing: boolean;
  clauseFrom: number;
  clauseProbedMs: number;
  clauseProbing: boolean;
}

export interface LoopView {
  status: Status;
  muted: boolean;
  listen: boolean;
  requireExecute: boolean;
  armed: boolean;
  pending: string;
  acted: string;
  note: string;
  heard: Heard | null;
  cmdOn: boolean;
  cmdWhy: string;
  wakeMode: 'instant' | 'delayed';
  wakeWhy: string;
  executeInstant: boolean;
  wakeDir: string | null;
  canTranscribe: boolean | null;
  keysError: string | null;
  awake: Agent | null;
  outputs: { id: string; label: string }[];
  output: string;
  activeRoute: string;
  needsGesture: boolean;
  speaking: boolean;
}

function flatten(md: string): string {
  return md
    .replace(/^(```|~~~)[^\n]*\n[\s\S]*?^\1[^\n]*$/gm, '')
    .replace(/`([^`]*)`/g, '$1')
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/^#{1,6}\s+/gm, '')
    .replace(/^\s*(?:[-*+]|\d+[.)])\s+/gm, '')
    .replace(/(\*\*|__|~~|\*|_)(.+?)\1/g, '$2')
    .replace(/\s+/g, ' ')
    .trim();
}

export function parseOutputs(text: string): { choice: string; active: string; outputs: { id: string; label: string }[] } {
  const out = { choice: 'auto', active: '', outputs: [] as { id: string; label: string }[] };
  for (const pair of String(text ?? '').split(';')) {
    const eq = pair.indexOf('=');
    if (eq < 0) continue;
    const k = pair.slice(0, eq).trim();
    const v = pair.slice(eq + 1);
    if (k === 'choice') out.choice = v || 'auto';
    else if (k === 'active') out.active = v;
    else if (k === 'outputs')
      out.outputs = v
        .split(',')
        .filter((e) => e.includes(':'))
        .map((e) => ({ id: e.slice(0, e.indexOf(':')), label: e.slice(e.indexOf(':') + 1) }));
  }
  return out;
}

// A keyword file counts when it is at least 512 bytes and not an HTML page.
export function isKeywordFile(bytes: Uint8Array): boolean {
  return bytes.length >= 512 && bytes[0] !== 0x3c;
}

function b64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

function unb64(text: string): Uint8Array {
  try {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  } catch {
    return new Uint8Array(0);
  }
}

function join(a: string, b: string): string {
  return [a.trim(), b.trim()].filter(Boolean).join(' ');
}

function readListen(): boolean {
  try {
    const v = readSessionKey(KEYS.listen);
    return v === null || v === undefined ? readKey(KEYS.listen) !== '0' : v !== '0';
  } catch {
    return true;
  }
}

export class VoiceLoop {
  view: LoopView;
  readonly speaker: Speaker;
  private mic: MicLike | null = null;
  private micOpening = false;
  private talkPressed = false;
  // The talk button was pressed while the microphone was closed: its turn opens once the
  // microphone is open, and never when the microphone cannot be opened.
  private talkWaiting = false;
  private tickTimer: ReturnType<typeof setInterval> | null = null;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private intervals: ReturnType<typeof setInterval>[] = [];
  private polls: StopPoll[] = [];
  private detector = new SpeechDetector();
  private seg: Segment | null = null;
  private segIds = 0;
  private lastLoud = 0;
  private graceAt = 0;
  private chain: Promise<void> = Promise.resolve();
  private inFlight = 0;
  // The listening epoch, raised whenever listening is turned off: speech captured before that is
  // never uploaded, and whatever its answers would have led to (a transcript, an agent's question
  // or answer, a canvas or early command) is dropped when it arrives after.
  private epoch = 0;
  // Turn state.
  private turnNo = 0;
  private turnAgent: Agent | null = null;
  private question = false;
  private pendingBase = '';
  private pendingSeg = '';
  private pendingSegId = 0;
  private early: string[] = [];
  private noSpeechAt = 0;
  private hardAt = 0;
  private turnOpenedAt = 0;
  private refuseUntil = 0;
  private beacon: ReturnType<typeof setInterval> | null = null;
  private instantHits = new Map<string, number>();
  private partialWhileSpeaking = false;
  private wakeRunning = false;
  private wakes = 0;
  private heardN = 0;
  private lastTopic: string | null = null;
  private lastLineId = 0;
  private lastFillerId: string | number | null = null;
  private ackJustSaid = 0;
  private starts = new Map<string, { prompt: string; p: Promise<unknown> }>();
  private alive = true;
  private noteTimer: ReturnType<typeof setTimeout> | null = null;
  private chipTimer: ReturnType<typeof setTimeout> | null = null;
  private actedTimer: ReturnType<typeof setTimeout> | null = null;
  private keysTimer: ReturnType<typeof setTimeout> | null = null;
  private wakeTimer: ReturnType<typeof setInterval> | null = null;
  private picoKey = '';
  // The account can synthesize speech (unknown counts as not).
  private canSpeak = false;
  private heldLine: { id: number; text: string } | null = null;
  private now: () => number;

  constructor(private readonly d: LoopDeps) {
    this.now = d.now ?? Date.now;
    const last = Number(readKey(KEYS.lastSpoken));
    this.lastLineId = Number.isFinite(last) ? last : 0;
    this.view = {
      status: 'off',
      muted: readKey(KEYS.muted) === '1',
      listen: readListen(),
      requireExecute: readKey(KEYS.requireExecute) === '1',
      armed: false,
      pending: '',
      acted: '',
      note: '',
      heard: null,
      cmdOn: false,
      cmdWhy: '',
      wakeMode: 'delayed',
      wakeWhy: '',
      executeInstant: false,
      wakeDir: null,
      canTranscribe: null,
      keysError: null,
      awake: null,
      outputs: [],
      output: readKey(KEYS.output) || 'auto',
      activeRoute: '',
      needsGesture: false,
      speaking: false,
    };
    this.speaker = new Speaker({
      speak: (text, voice) =>
        d.api.voiceSpeak(text, voice ?? null).then((r) => {
          if (typeof r !== 'string') throw new Error('no clip');
          return r;
        }),
      stopVoice: () => void d.api.voiceStop().catch(() => {}),
      out: d.out,
      duck: d.duck,
      muted: () => this.view.muted,
      turnOpen: () => this.view.armed,
      available: () => this.canSpeak,
      onSpeaking: (on) => this.set({ speaking: on }),
      onStopped: () => {
        if (this.view.armed && this.noSpeechAt) this.noSpeechAt = this.now() + T.noSpeech;
      },
      onGesture: (g) => this.set({ needsGesture: g }),
      now: this.now,
      random: d.random,
    });
  }

  private set(p: Partial<LoopView>): void {
    this.view = { ...this.view, ...p };
    if (this.alive) this.d.onChange();
  }

  private later(ms: number, fn: () => void): void {
    const t = setTimeout(() => {
      this.timers = this.timers.filter((x) => x !== t);
      if (this.alive) fn();
    }, ms);
    this.timers.push(t);
  }

  // --- start and stop ---------------------------------------------------------------------------

  start(): void {
    this.alive = true;
    this.askKeys(T.keysFirstRetry);
    void this.d.api.voiceSetOutput(this.view.output || 'auto').catch(() => {});
    this.polls.push(startPoll(() => this.readOutputs(), T.outputs));
    this.intervals.push(setInterval(() => this.queueCheck(), T.queueFlush));
    this.listeners();
  }

  dispose(): void {
    this.alive = false;
    this.closeMic();
    for (const t of this.timers) clearTimeout(t);
    for (const i of this.intervals) clearInterval(i);
    for (const stop of this.polls) stop();
    for (const t of [this.noteTimer, this.chipTimer, this.actedTimer, this.keysTimer]) if (t) clearTimeout(t);
    if (this.beacon) clearInterval(this.beacon);
    if (this.wakeTimer) clearInterval(this.wakeTimer);
    this.speaker.interrupt();
  }

  private askKeys(wait: number): void {
    this.d.api.voiceKeys().then(
      (k: { transcribe?: unknown; speak?: unknown; picovoiceKey?: unknown } | null) => {
        if (!this.alive) return;
        this.picoKey = typeof k?.picovoiceKey === 'string' ? k.picovoiceKey : '';
        this.canSpeak = k?.speak === true;
        const held = this.heldLine;
        this.heldLine = null;
        if (held) this.latestLine(held);
        this.set({ canTranscribe: k?.transcribe === true, keysError: null });
        this.listeners();
      },
      (e: unknown) => {
        if (!this.alive) return;
        this.set({ keysError: errorText(e).slice(0, 120) });
        this.keysTimer = setTimeout(() => this.askKeys(Math.min(T.keysMaxRetry, wait * 2)), wait);
      },
    );
  }

  private readOutputs(): Promise<void> {
    return this.d.api.voiceOutputs().then(
      (t: unknown) => {
        const o = parseOutputs(String(t ?? ''));
        if (this.alive) this.set({ outputs: o.outputs, activeRoute: o.active });
      },
      () => {},
    );
  }

  // Brings the microphone session, the wake-word engine and the command ear in line with the
  // account and the listening switch.
  private listeners(): void {
    const wantMic = this.view.canTranscribe === true && (this.view.listen || this.talkPressed);
    if (wantMic && !this.mic && !this.micOpening) void this.openMic();
    if (!wantMic && (this.mic || this.micOpening)) this.closeMic();
    this.setupWake();
    this.setupEar();
  }

  private async openMic(): Promise<void> {
    this.micOpening = true;
    const m = await this.d.openMic();
    this.micOpening = false;
    if (!this.alive) {
      if (typeof m !== 'string') m.close();
      return;
    }
    if (typeof m === 'string') {
      this.set({ status: 'error' });
      // A turn without a microphone would never hear anything, so it would never end.
      this.talkWaiting = false;
      this.talkPressed = false;
      if (this.view.armed) this.closeTurn(null);
      this.note(m);
      return;
    }
    this.mic = m;
    this.detector = new SpeechDetector();
    this.set({ status: 'listening' });
    this.tickTimer = setInterval(() => this.tick(), T.tick);
    if (!(this.view.canTranscribe === true && (this.view.listen || this.talkPressed))) {
      this.closeMic();
      return;
    }
    if (this.talkWaiting) {
      this.talkWaiting = false;
      if (!this.view.armed) this.openTurn({});
    }
  }

  private closeMic(): void {
    if (this.tickTimer) clearInterval(this.tickTimer);
    this.tickTimer = null;
    const m = this.mic;
    this.mic = null;
    this.seg = null;
    if (m) {
      m.close();
      void this.d.api.voiceUnduck().catch(() => {});
    }
    if (this.view.status !== 'off') this.set({ status: 'off' });
  }

  // --- notes and chips ------------------------------------------------------------------------

  note(text: string): void {
    if (this.noteTimer) clearTimeout(this.noteTimer);
    this.set({ note: text });
    this.noteTimer = setTimeout(() => this.alive && this.set({ note: '' }), T.note);
  }

  chip(label: string, via: Via, role: string): void {
    if (this.chipTimer) clearTimeout(this.chipTimer);
    this.set({ heard: { label, via, role, n: ++this.heardN } });
    this.chipTimer = setTimeout(() => this.alive && this.set({ heard: null }), T.chip);
  }

  // --- the tick ---------------------------------------------------------------------------------

  tick(): void {
    const m = this.mic;
    if (!m) return;
    const now = this.now();
    const r = m.recorder;
    const armed = this.view.armed;
    if (armed) {
      const pending = join(this.pendingBase, this.pendingSeg);
      const byQuiet = !this.view.requireExecute || this.turnAgent !== null;
      if (byQuiet && now - this.lastLoud > T.quiet && (pending !== '' || (this.seg !== null && this.seg.speechMs >= T.minSpeech))) {
        if (!this.graceAt) this.graceAt = now;
        else if (now - this.graceAt >= T.grace) {
          this.graceAt = 0;
          this.sendByQuiet();
          return;
        }
      } else if (this.hardAt && now > this.hardAt) {
        this.note(TEXTS.hardLimit(T.hard / 60_000));
        this.sendFinal(false);
        return;
      } else if (this.noSpeechAt && now > this.noSpeechAt && !this.seg && this.inFlight === 0) {
        this.note(TEXTS.nothingHeard);
        this.closeTurn(null);
        return;
      }
    }
    if (this.speaker.speaking) {
      this.lastLoud = now;
      this.graceAt = 0;
      if (armed) {
        if (this.seg) this.seg.quietSince = now;
        r.tick(now, false);
      } else {
        if (this.seg) {
          r.abandonSegment();
          this.seg = null;
        }
        r.flushPreroll();
      }
      return;
    }
    const loud = this.detector.loud(m.level(), this.seg !== null);
    if (loud) {
      this.lastLoud = now;
      this.graceAt = 0;
      if (!this.seg && (armed || !(this.wakeRunning && this.view.wakeMode === 'instant'))) {
        const max = armed ? T.turnSegment : T.maxSegment;
        r.openSegment(now, max);
        this.seg = {
          id: ++this.segIds, startedAt: now, quietSince: now, speechMs: 0, probedMs: 0, probing: false, clauseFrom: now,
          clauseProbedMs: 0, clauseProbing: false,
        };
        this.set({ status: 'hearing' });
      }
      if (this.seg) {
        this.seg.quietSince = now;
        this.seg.speechMs += T.tick;
      }
    }
    r.tick(now, !loud && !this.seg);
    const s = this.seg;
    if (!s) return;
    if (!armed && now - s.startedAt > T.maxSegment) {
      if (s.probing) {
        r.abandonSegment();
        this.seg = null;
      } else this.closeToSend(s);
      return;
    }
    if (armed && !s.clauseProbing && s.speechMs - s.clauseProbedMs >= T.clauseMin && now - s.quietSince >= T.clauseQuiet) {
      this.clauseProbe(s, now);
    }
    if (!s.probing) {
      const fresh = s.probedMs === 0 ? s.speechMs >= T.minSpeech : s.speechMs - s.probedMs >= T.probeMore;
      if (fresh && now - s.quietSince > (armed ? T.probeQuietTurn : T.probeQuietOut)) this.probe(s);
    }
  }

  private tooShortNote(s: Segment): void {
    if (join(this.pendingBase, this.pendingSeg) === '' && (this.view.armed || this.view.wakeMode === 'delayed')) {
      this.note(TEXTS.tooShort(s.speechMs / 1000));
    }
  }

  // Outside a turn: close the segment and send it whole.
  private closeToSend(s: Segment): void {
    const r = this.mic!.recorder;
    const blob = r.snapshotSegment();
    r.abandonSegment();
    this.seg = null;
    if (!blob || blob.size < T.minBytes || s.speechMs < T.minSpeech) {
      this.tooShortNote(s);
      return;
    }
    this.transcribe(blob, 'probe', this.turnNo, s.id);
  }

  private probe(s: Segment): void {
    const blob = this.mic!.recorder.snapshotSegment();
    if (!blob || blob.size < T.minBytes) return;
    s.probing = true;
    s.probedMs = s.speechMs;
    this.transcribe(blob, 'probe', this.turnNo, s.id, () => (s.probing = false));
  }

  private clauseProbe(s: Segment, now: number): void {
    const blob = this.mic!.recorder.snapshotSince(s.clauseFrom);
    s.clauseFrom = now;
    s.clauseProbedMs = s.speechMs;
    if (!blob || blob.size < T.minBytes) return;
    s.clauseProbing = true;
    const turn = this.turnNo;
    const epoch = this.epoch;
    blob
      .arrayBuffer()
      .then((b) => (epoch === this.epoch ? this.d.api.voiceTranscribe(new Uint8Array(b)) : ''))
      .then(
        (text: unknown) => {
          if (this.alive && epoch === this.epoch && turn === this.turnNo && this.view.armed) this.earlyCommands(String(text ?? ''));
        },
        () => {},
      )
      .finally(() => (s.clauseProbing = false));
  }

  // --- transcription ---------------------------------------------------------------------------

  private transcribe(blob: Blob, mode: 'probe' | 'final', turn: number, segId: number, done?: () => void, ctx?: FinalCtx): void {
    this.inFlight++;
    this.set({ status: 'thinking' });
    const epoch = this.epoch;
    this.chain = this.chain.then(async () => {
      try {
        const bytes = new Uint8Array(await blob.arrayBuffer());
        if (epoch !== this.epoch) {
          if (mode === 'final') this.clearPending();
          return;
        }
        const text = await this.d.api.voiceTranscribe(bytes);
        if (!this.alive) return;
        // Heard before listening was turned off, answered after: dropped like what is heard after.
        if (epoch !== this.epoch) {
          if (mode === 'final') this.clearPending();
          else this.dropSegment(segId);
          return;
        }
        this.onTranscript(String(text ?? ''), mode, turn, segId, ctx);
      } catch (e) {
        if (!this.alive) return;
        this.note(TEXTS.couldNot(errorText(e)));
        if (mode === 'final') this.clearPending();
      } finally {
        this.inFlight--;
        done?.();
        if (this.alive && this.mic) this.set({ status: this.seg ? 'hearing' : 'listening' });
      }
    });
  }

  private clearPending(): void {
    this.pendingBase = '';
    this.pendingSeg = '';
    this.pendingSegId = 0;
    this.set({ pending: '' });
  }

  private showPending(): void {
    let p = join(this.pendingBase, this.pendingSeg);
    for (const e of this.early) p = removeEarly(p, e);
    this.set({ pending: p });
  }

  private dropSegment(segId: number): void {
    if (this.seg && this.seg.id === segId) {
      this.mic?.recorder.abandonSegment();
      this.seg = null;
    }
  }

  onTranscript(text: string, mode: 'probe' | 'final', turn: number, segId: number, ctx?: FinalCtx): void {
    if (mode === 'final') return this.onFinal(text, ctx!);
    if (this.view.armed) {
      if (turn !== this.turnNo) return;
      return this.onProbeInTurn(text, segId);
    }
    if (turn !== this.turnNo) {
      this.dropSegment(segId);
      return;
    }
    try {
      this.onProbeOutside(text);
    } finally {
      this.dropSegment(segId);
    }
  }

  private onFinal(text: string, ctx: FinalCtx): void {
    const t = stripWakePrefix(text);
    if (isCancel(t)) {
      this.chip('nevermind', 'heard', 'cancelled');
      this.clearPending();
      this.note(TEXTS.nevermind);
      return;
    }
    const said = endWord(t).text;
    // A cough heard as "Thank you." adds nothing, but takes nothing away either.
    const whole = join(ctx.base, isFiller(said) ? '' : said);
    this.clearPending();
    if (whole && !isFiller(whole) && !(ctx.question && isShortAnswer(whole))) this.deliver(whole, ctx.agent, ctx.early);
    else this.note(TEXTS.timedOut);
  }

  private onProbeInTurn(text: string, segId: number): void {
    const t = stripWakePrefix(text);
    if (isCancel(t)) {
      this.chip(t.slice(0, 40), 'heard', 'cancelled');
      this.cancel();
      return;
    }
    if (isDeafen(t)) {
      this.setListen(false, t);
      return;
    }
    if (this.turnAgent && agentPhrase(t)) {
      this.dropSegment(segId);
      this.closeTurn(null);
      return;
    }
    const e = endWord(t);
    if (e.terminated) {
      this.dropSegment(segId);
      this.d.sound('press');
      this.setSegText(e.text, segId);
      const all = join(this.pendingBase, this.pendingSeg);
      if (!all) {
        this.note(TEXTS.onlyExecute);
        this.closeTurn(null);
      } else this.closeTurn(all);
      return;
    }
    if (!t || isFiller(t)) {
      this.note(this.view.requireExecute ? TEXTS.stillExecute : TEXTS.stillPause);
      return;
    }
    if (this.question && isShortAnswer(t)) {
      this.chip(t, 'missed', 'too short to answer with');
      return;
    }
    this.setSegText(t, segId);
    this.noSpeechAt = 0;
  }

  private setSegText(t: string, segId: number): void {
    if (segId !== this.pendingSegId) {
      this.pendingBase = join(this.pendingBase, this.pendingSeg);
      this.pendingSegId = segId;
    }
    this.pendingSeg = t;
    this.showPending();
  }

  private onProbeOutside(text: string): void {
    // "Good night." is a sign-off filler too; said outside a turn it puts the awake agent to sleep.
    if (agentPhrase(text)) {
      this.onAgentPhrase(text);
      return;
    }
    if (!text.trim() || isFiller(text)) return;
    const w = wakeHit(text);
    if (w.hit) {
      this.chip('velu', 'heard', 'wake word');
      this.speaker.interrupt();
      if (this.wakeRunning && this.view.wakeMode === 'instant') return;
      if (w.command && isDeafen(w.command)) {
        this.setListen(false, text);
        return;
      }
      if (w.command) {
        const e = endWord(w.command);
        if (e.terminated) {
          if (!e.text) this.note(TEXTS.onlyExecute);
          else this.deliver(e.text, null, []);
        } else this.openTurn({ text: w.command });
      } else this.wake();
      return;
    }
    const q = coachQuestion(text);
    if (q) {
      this.chip(q.slice(0, 40), 'heard', 'asking Klyme');
      void this.askAgent(this.coach(), q, false);
      return;
    }
    const intent = parse(text, this.d.canvas.tileNames());
    if (intent) {
      const key = intentKey(intent);
      const at = this.instantHits.get(key);
      if (at !== undefined && this.now() - at < T.instantSuppress) {
        this.chip(text.slice(0, 40), 'instant', 'already done — heard on the instant ear');
        return;
      }
      if (!this.tilesAccepted() && intent.action !== 'deafen') {
        this.chip(text.slice(0, 40), 'missed', 'not now — a turn is open');
        return;
      }
      this.chip(text.slice(0, 40), 'heard', 'canvas: ' + (intent.action ?? 'selected'));
      this.dispatch(intent, text);
      return;
    }
    const awake = this.view.awake;
    if (awake) {
      if (tooShortForAgent(text)) {
        this.chip(text.slice(0, 40), 'missed', 'too short to send to ' + awake.name);
        return;
      }
      this.chip(text.slice(0, 40), 'heard', awake.name + ' is listening');
      if (!this.mic) {
        this.d.sound('done');
        this.deliver(text, awake.id === VELU.id ? null : awake, []);
      } else this.openTurn({ agent: awake.id === VELU.id ? null : awake, text });
      return;
    }
    if (text.trim().split(/\s+/).length <= 6) this.chip(text.slice(0, 40), 'missed', 'heard, but not a command');
  }

  // --- the command ear's results -------------------------------------------------------------------

  onInstant(text: string): void {
    const t = text.trim();
    // The on-device ears stop with listening: a result still arriving was heard before that.
    if (!this.view.listen) return;
    if (!t || t.split(/\s+/).every((w) => w === '[unk]')) return;
    const speaking = this.speaker.speaking;
    if (speaking && !this.view.armed && isBargeIn(t, false)) {
      this.chip(t, 'instant', 'wake word');
      this.wake();
      return;
    }
    if (speaking || this.partialWhileSpeaking) {
      this.partialWhileSpeaking = false;
      if (!isBargeIn(t, false)) {
        this.chip(t, 'missed', 'her own voice — not a command');
        return;
      }
    }
    if (this.view.armed) {
      if (isCancel(t)) {
        this.chip(t, 'instant', 'cancelled');
        this.cancel();
        return;
      }
      if (endWord(t).terminated) {
        this.chip(t, 'instant', 'ends the turn');
        this.sendFinal(true);
        return;
      }
      if (isDeafen(t)) {
        this.setListen(false, t, 'instant');
        return;
      }
    }
    if (agentPhrase(t)) {
      this.onAgentPhrase(t);
      return;
    }
    const intent = instantText(t, this.d.canvas.tileNames());
    if (!intent) {
      this.chip(t, 'missed', 'heard, but not a command');
      return;
    }
    this.chip(t, 'instant', intent.action ? 'tile: ' + intent.action : 'select');
    if (this.dispatch(intent, t, 'instant')) this.instantHits.set(intentKey(intent), this.now());
  }

  onPartial(text: string): void {
    if (!this.view.listen || !text.trim()) return;
    if (this.speaker.speaking) {
      this.partialWhileSpeaking = true;
      if (!this.view.armed && isBargeIn(text, true)) {
        this.chip(text, 'instant', 'wake word');
        this.wake();
      }
    }
  }

  // A keyword of the wake-word engine.
  onKeyword(label: string): void {
    if (!this.view.listen) return;
    if (label === 'execute') {
      this.chip(label, 'instant', 'ends the turn');
      if (this.view.armed) this.sendFinal(true);
      return;
    }
    const action = MEDIA_KEYWORDS[label];
    if (action) {
      this.chip(label, 'instant', 'tile: ' + action);
      this.dispatch({ names: [], action }, label, 'instant');
      return;
    }
    this.chip(label, 'instant', 'wake word');
    this.wake();
  }

  // --- turns -----------------------------------------------------------------------------------

  private tilesAccepted(): boolean {
    return !this.view.armed && this.now() >= this.refuseUntil;
  }

  // Tile commands, with the words they were heard as. Answers whether the command was carried out.
  dispatch(intent: VoiceIntent, heard = intent.action ?? '', via: Via = 'heard'): boolean {
    // "deafen" names the state wanted: said twice, or said while deafened, it keeps the microphone
    // closed, and it is never refused. "mute" is the only word that gives her voice back, so it
    // turns muting over ("muted" / "unmuted"); it changes nothing the person could not hear.
    if (intent.action === 'deafen') {
      this.setListen(false, heard, via);
      return true;
    }
    if (!this.tilesAccepted()) return false;
    if (intent.action === 'mute') {
      this.setMuted(!this.view.muted, heard, via);
      return true;
    }
    if (intent.action === 'repeat') {
      this.speaker.replayLast();
      return true;
    }
    this.d.sound('press');
    this.d.canvas.onTileIntent(intent);
    if (intent.action === 'coach') this.openTurn({ agent: this.coach() });
    return true;
  }

  wake(): void {
    this.speaker.interrupt();
    this.wakes++;
    this.d.sound('done');
    this.openTurn({});
    if (this.view.muted || !this.canSpeak) return;
    const cached = WAKE_ACKS.filter((a) => this.speaker.cache.has(this.speaker.cacheKey(a)));
    const ack = cached.length ? cached[Math.floor((this.d.random ?? Math.random)() * cached.length)] : this.speaker.picker.pick(WAKE_ACKS);
    void this.speaker.say(ack, { now: true, cache: true, holdMic: true });
  }

  openTurn(o: { agent?: Agent | null; text?: string; question?: boolean }): void {
    const now = this.now();
    void this.d.api.voiceDuck().catch(() => {});
    this.d.duck.duck();
    this.turnNo++;
    this.turnAgent = o.agent ?? null;
    this.question = !!o.question;
    this.noSpeechAt = now + T.noSpeech;
    this.hardAt = now + T.hard;
    this.turnOpenedAt = now;
    this.pendingBase = '';
    this.pendingSeg = o.text ?? '';
    this.pendingSegId = 0;
    this.early = [];
    this.graceAt = 0;
    if (this.seg) this.mic?.recorder.holdUpTo(T.turnSegment);
    if (!o.text) this.lastLoud = now;
    this.set({ armed: true, pending: o.text ?? '' });
    const beat = () => void this.d.api.veluDictating(true, DEVICE).catch(() => {});
    beat();
    if (this.beacon) clearInterval(this.beacon);
    this.beacon = setInterval(beat, T.beacon);
  }

  closeTurn(text: string | null, o: { keepPending?: boolean; finalComing?: boolean } = {}): void {
    const agent = this.turnAgent;
    const early = this.early;
    void this.d.api.voiceUnduck().catch(() => {});
    this.turnNo++;
    this.turnAgent = null;
    this.question = false;
    this.noSpeechAt = 0;
    this.hardAt = 0;
    this.graceAt = 0;
    if (this.beacon) clearInterval(this.beacon);
    this.beacon = null;
    void this.d.api.veluDictating(false, DEVICE).catch(() => {});
    if (!o.keepPending) {
      this.pendingBase = '';
      this.pendingSeg = '';
      this.pendingSegId = 0;
    }
    this.set({ armed: false, pending: o.keepPending ? this.view.pending : '' });
    let sent = false;
    if (text !== null) sent = this.deliver(text, agent, early);
    this.d.duck.restore(sent ? T.restoreSent : T.restore);
    if (o.finalComing) this.refuseUntil = this.now() + T.refuse;
    else this.speaker.flushQueued(sent && !agent);
    // Deafened, the talk button opened the microphone for this one turn only.
    if (this.talkPressed && !this.view.listen) {
      this.later(T.endWordDelay + T.tick, () => {
        if (this.view.armed || this.view.listen) return;
        this.talkPressed = false;
        this.listeners();
      });
    }
  }

  // The text of a turn to its agent, or to the assistant. Answers whether anything was sent.
  private deliver(text: string, agent: Agent | null, early: string[]): boolean {
    let t = endWord(text).text;
    for (const e of early) t = removeEarly(t, e);
    t = t.trim();
    if (!t) return false;
    // However it was heard (a whole turn, a final transcript, a command after her name), a deafen
    // text deafens and is never passed on as a line.
    if (isDeafen(stripWakePrefix(t))) {
      this.setListen(false, t);
      return false;
    }
    if (agent) void this.askAgent(agent, t, agent.id === this.view.awake?.id && agent.id === COACH.id);
    else {
      this.lastTopic = topic(t);
      this.ackJustSaid = this.now();
      this.d.canvas.onTranscript(t);
    }
    return true;
  }

  private sendByQuiet(): void {
    const s = this.seg;
    if (s && !s.probing && s.probedMs >= s.speechMs && this.pendingSegId === s.id) {
      this.mic?.recorder.abandonSegment();
      this.seg = null;
      this.closeTurn(join(this.pendingBase, this.pendingSeg));
      return;
    }
    this.sendFinal(false);
  }

  // The end word, the talk button, the hard limit: the whole open segment transcribed once more.
  sendFinal(deviceEndWord: boolean): void {
    const s = this.seg;
    if (!s) {
      this.closeTurn(join(this.pendingBase, this.pendingSeg));
      return;
    }
    // The final transcript stands for this segment only; text heard before it is kept as it is.
    const base = this.pendingSegId === s.id ? this.pendingBase : join(this.pendingBase, this.pendingSeg);
    const ctx: FinalCtx = { agent: this.turnAgent, question: this.question, base, early: this.early };
    const fallback = join(this.pendingBase, this.pendingSeg);
    this.closeTurn(null, { keepPending: true, finalComing: true });
    const turn = this.turnNo;
    const go = () => {
      if (this.seg !== s || this.turnNo !== turn || !this.mic) return;
      const blob = this.mic.recorder.closeSegment();
      this.seg = null;
      if (!blob || blob.size < T.minBytes || s.speechMs < T.minSpeech) {
        this.clearPending();
        if (fallback) this.deliver(fallback, ctx.agent, ctx.early);
        return;
      }
      this.transcribe(blob, 'final', turn, s.id, undefined, ctx);
    };
    if (deviceEndWord) this.later(T.endWordDelay, go);
    else go();
  }

  cancel(): void {
    if (this.seg) {
      this.mic?.recorder.abandonSegment();
      this.seg = null;
    }
    this.closeTurn(null);
    this.d.sound('press');
    this.note(TEXTS.nevermind);
  }

  private earlyCommands(text: string): void {
    let t = endWord(stripWakePrefix(text)).text;
    for (const e of this.early) t = removeEarly(t, e);
    t = t.trim();
    if (!t || isFiller(t) || !isEarlyCommand(t)) return;
    this.d.canvas.onEarlyCommand(t);
    this.early.push(t);
    if (this.actedTimer) clearTimeout(this.actedTimer);
    this.set({ acted: t });
    this.actedTimer = setTimeout(() => this.alive && this.set({ acted: '' }), T.acted);
    this.showPending();
  }

  // --- the talk control, mute and deafen ---------------------------------------------------------

  talk(): void {
    if (this.view.canTranscribe !== true) {
      this.note(this.view.keysError !== null ? TEXTS.keysFailed : this.view.canTranscribe === false ? TEXTS.noTranscribe : TEXTS.keysUnknown);
      return;
    }
    if (this.view.armed) {
      this.sendFinal(false);
      return;
    }
    this.talkPressed = true;
    this.speaker.interrupt();
    if (!this.mic) this.talkWaiting = true;
    this.listeners();
    if (this.mic) this.openTurn({});
  }

  // Mute and listening take the state wanted, never the opposite of the state they find: a word
  // said twice, a word said in the state it names, or a button pressed just as another path
  // changed the state, all leave it as asked. `heard` is what a voice command was heard as; the
  // chip shows it, with the state it led to.
  setMuted(muted: boolean, heard?: string, via: Via = 'heard'): void {
    const changed = muted !== this.view.muted;
    writeKey(KEYS.muted, muted ? '1' : '0');
    if (changed) this.set({ muted });
    if (heard !== undefined) this.chip(heard.slice(0, 40), via, muted ? 'muted' : 'unmuted');
    if (muted) this.speaker.silence();
    if (changed || heard !== undefined) this.d.prompt(muted ? 'muted' : 'unmuted');
  }

  setListen(listen: boolean, heard?: string, via: Via = 'heard'): void {
    try {
      writeSessionKey(KEYS.listen, listen ? '1' : '0');
    } catch {
      /* storage off */
    }
    writeKey(KEYS.listen, listen ? '1' : '0');
    if (!listen) {
      // Already deafened, the talk button may still hold the microphone open for its one turn:
      // that turn ends, and everything on its way from before is dropped, in every case.
      if (this.view.armed) {
        if (this.seg) {
          this.mic?.recorder.abandonSegment();
          this.seg = null;
        }
        this.closeTurn(null);
      }
      this.epoch++;
      this.clearPending();
    }
    this.talkPressed = false;
    this.talkWaiting = false;
    const changed = listen !== this.view.listen;
    if (changed) this.set({ listen });
    if (heard !== undefined) this.chip(heard.slice(0, 40), via, listen ? 'listening again' : 'deafened');
    if (!listen && (changed || heard !== undefined)) this.d.prompt('deafened');
    this.listeners();
  }

  // The controls' toggles: the state wanted is the opposite of the one shown when asked.
  toggleMute(): void {
    this.setMuted(!this.view.muted);
  }

  toggleListen(): void {
    this.setListen(!this.view.listen);
  }

  toggleRequireExecute(): void {
    const on = !this.view.requireExecute;
    writeKey(KEYS.requireExecute, on ? '1' : '0');
    this.set({ requireExecute: on });
  }

  setOutput(id: string): void {
    writeKey(KEYS.output, id);
    this.set({ output: id });
    this.d.api.voiceSetOutput(id).then(
      (r: unknown) => {
        const t = typeof r === 'string' ? r.replace(/^!/, '') : '';
        if (t) this.note(t);
      },
      (e: unknown) => this.note(errorText(e)),
    );
  }

  // Opens the microphone afresh (after it was refused, busy or unplugged).
  fixMic(): void {
    this.closeMic();
    this.listeners();
  }

  unlockAudio(): void {
    void this.speaker.unlock();
  }

  // --- agents ---------------------------------------------------------------------------------

  private coach(): Agent {
    return this.d.agents().find((a) => a.id === COACH.id) ?? COACH;
  }

  private onAgentPhrase(text: string): void {
    const p = agentPhrase(text);
    if (!p) return;
    if (p.kind === 'sleep') {
      const a = this.view.awake;
      this.chip('go to sleep', 'heard', a ? a.name + ': sleeping' : 'nobody was listening');
      if (a) {
        this.set({ awake: null });
        this.d.sound('press');
        if (this.canSpeak) void this.speaker.say('going to sleep', { now: true, voice: this.voiceOf(a) });
      }
      return;
    }
    const found = findAgent(p.name, [VELU, this.coach(), ...this.d.agents().filter((a) => a.id !== COACH.id)]);
    if (!found) {
      this.chip(p.name, 'missed', 'no agent by that name');
      return;
    }
    if (this.view.awake?.id === found.id) {
      this.chip(found.name, 'heard', 'already listening');
      return;
    }
    this.set({ awake: found });
    if (found.id !== VELU.id) void this.startAgent(found).catch(() => {});
    this.d.sound('done');
    this.chip(found.name, 'heard', 'always listening');
    if (this.canSpeak) void this.speaker.say("I'm listening", { now: true, voice: this.voiceOf(found) });
  }

  voiceOf(a: Agent): string | undefined {
    if (a.id === VELU.id) return undefined;
    if (a.id === COACH.id) return readKey(KEYS.coachVoice) || DEFAULT_COACH_VOICE;
    return readKey(KEYS.agentVoice(a.id)) || undefined;
  }

  private conversation(a: Agent): string {
    return a.id === COACH.id ? 'klyme-voice' : AGENT_CONVERSATION + a.id;
  }

  // The agents' list changed. An agent no longer on it is no longer awake, and its conversation
  // (and the notepad it was handed) ends with it.
  agentsChanged(): void {
    const ids = new Set(this.d.agents().map((a) => a.id));
    const awake = this.view.awake;
    if (awake && awake.id !== VELU.id && awake.id !== COACH.id && !ids.has(awake.id)) this.set({ awake: null });
    for (const id of [...this.starts.keys()]) {
      if (!id.startsWith(AGENT_CONVERSATION) || ids.has(id.slice(AGENT_CONVERSATION.length))) continue;
      this.starts.delete(id);
      forgetSent(id);
      void this.d.api.klymeStop(id).catch(() => {});
    }
  }

  private async startAgent(a: Agent): Promise<string> {
    const id = this.conversation(a);
    let prompt = (a.prompt ?? '').trim();
    if (!prompt && a.id === COACH.id) prompt = (await this.d.persona().catch(() => '')).trim();
    const systemPrompt = (prompt + '\n\n' + SPOKEN_RULE).trim();
    const had = this.starts.get(id);
    if (had && had.prompt === systemPrompt) {
      await had.p;
      return id;
    }
    if (had) forgetSent(id);
    const p = this.d.api.klymeStart(id, { model: a.model, systemPrompt });
    this.starts.set(id, { prompt: systemPrompt, p });
    try {
      await p;
    } catch (e) {
      if (this.starts.get(id)?.p === p) this.starts.delete(id);
      throw e;
    }
    return id;
  }

  // A question heard before listening was turned off is not sent after it, and an answer to one
  // that arrives after it is neither shown nor said.
  async askAgent(a: Agent, text: string, screen: boolean): Promise<void> {
    const epoch = this.epoch;
    let answer: string;
    try {
      const id = await this.startAgent(a);
      if (epoch !== this.epoch) return;
      const reply = await this.d.api.klymeSend(id, this.d.withNotepad(id, a.id, a.name, text), screen);
      answer = flatten(typeof reply === 'string' ? reply : String((reply as { text?: unknown })?.text ?? ''));
    } catch (e) {
      const msg = errorText(e);
      answer = /claude|not found|no such file|enoent/i.test(msg) ? TEXTS.cantStart : TEXTS.couldntAnswer(msg);
    }
    if (!this.alive || epoch !== this.epoch) return;
    this.note((a.name || 'Agent') + ': ' + answer);
    if (!this.view.muted && this.canSpeak) void this.speaker.say(answer, { now: true, voice: this.voiceOf(a) });
  }

  // --- her lines ------------------------------------------------------------------------------

  latestLine(line: { id: number; text: string } | null): void {
    if (!line || !(line.id > this.lastLineId)) return;
    if (!this.canSpeak) {
      this.heldLine = line;
      return;
    }
    this.lastLineId = line.id;
    writeKey(KEYS.lastSpoken, String(line.id));
    if (this.view.muted) return;
    if (this.question && !join(this.pendingBase, this.pendingSeg)) this.closeTurn(null);
    const rest = this.speaker.takeUnspoken();
    const text = rest ? line.text + '\n\n' + this.speaker.picker.pick(RESUMES) + ' ' + rest : line.text;
    void this.speaker.say(text, { kind: 'reply', topic: this.lastTopic });
    // Deafened, the microphone is open only for a turn the person asked for with the talk button.
    if (isQuestion(line.text) && this.view.listen && !this.view.armed && !this.speaker.speaking && this.mic) {
      this.openTurn({ question: true });
      this.note(TEXTS.goAhead);
    }
  }

  filler(f: { id: string | number; text: string } | null): void {
    if (!f || f.id === this.lastFillerId) return;
    this.lastFillerId = f.id;
    if (this.view.muted || !this.canSpeak || this.speaker.speaking || this.view.armed) return;
    if (this.ackJustSaid && this.now() - this.ackJustSaid < T.restoreSent) return;
    void this.speaker.say(f.text, { now: true });
  }

  private queueCheck(): void {
    const s = this.speaker;
    if (!s.queued.length || this.now() < this.refuseUntil) return;
    if (!this.view.armed || this.now() - this.turnOpenedAt > T.queueTurn) s.flushQueued(false);
  }

  // --- wake-word engine -----------------------------------------------------------------------

  private wakeBusy = false;

  private setupWake(): void {
    if (!this.view.listen) {
      this.wakeRunning = false;
      if (this.wakeTimer) clearInterval(this.wakeTimer);
      this.wakeTimer = null;
      this.set({ wakeMode: 'delayed', wakeWhy: TEXTS.listeningOff, executeInstant: false });
      return;
    }
    if (!this.wakeTimer) this.wakeTimer = setInterval(() => this.view.wakeMode !== 'instant' && void this.startWake(), T.wakeRetry);
    void this.startWake();
  }

  private async keywordFile(name: string): Promise<{ bytes: Uint8Array | null; dir: string | null }> {
    let dir: string | null = null;
    try {
      const r = await this.d.fetch('/voice/' + name + '.ppn');
      if (r.ok) {
        const b = new Uint8Array(await r.arrayBuffer());
        if (isKeywordFile(b)) return { bytes: b, dir };
      }
    } catch {
      /* not shipped */
    }
    const stored = readKey(KEYS.keyword(name));
    if (stored) {
      const b = unb64(stored);
      if (isKeywordFile(b)) return { bytes: b, dir };
    }
    try {
      const k = (await this.d.api.wakeKeyword(name)) as { dir?: unknown; keyword?: unknown } | null;
      dir = typeof k?.dir === 'string' ? k.dir : null;
      if (typeof k?.keyword === 'string') {
        const b = unb64(k.keyword);
        if (isKeywordFile(b)) return { bytes: b, dir };
      }
    } catch {
      /* the back end has none */
    }
    return { bytes: null, dir };
  }

  private async startWake(): Promise<void> {
    if (this.wakeBusy || !this.alive) return;
    this.wakeBusy = true;
    try {
      if (!this.view.listen) return;
      if (!this.picoKey) {
        this.set({ wakeMode: 'delayed', wakeWhy: TEXTS.noKey, executeInstant: false });
        return;
      }
      const files: Record<string, Uint8Array> = {};
      let dir: string | null = null;
      for (const name of KEYWORDS) {
        const f = await this.keywordFile(name);
        if (f.dir) dir = f.dir;
        if (f.bytes) files[name] = f.bytes;
      }
      const noFile = dir ? TEXTS.noFileIn(dir) : TEXTS.noFile;
      this.set({ wakeDir: dir });
      if (!Object.keys(files).length) {
        this.set({ wakeMode: 'delayed', wakeWhy: noFile, executeInstant: false });
        return;
      }
      // The engine's worker would be created here with the key and the files; it does not ship.
      this.wakeRunning = false;
      this.set({ wakeMode: 'delayed', wakeWhy: TEXTS.wakeFailed(WAKE_ENGINE_MISSING), executeInstant: false });
    } finally {
      this.wakeBusy = false;
    }
  }

  // A keyword file the person picked.
  async installKeyword(name: string, file: { name: string; arrayBuffer(): Promise<ArrayBuffer> }): Promise<void> {
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      this.note(TEXTS.unreadable(errorText(e)));
      return;
    }
    if (!isKeywordFile(bytes)) {
      this.note(TEXTS.notKeyword(file.name));
      return;
    }
    const text = b64(bytes);
    writeKey(KEYS.keyword(name), text);
    try {
      const path = await this.d.api.installWakeKeyword(name, text);
      this.note(TEXTS.installedAt(name, String(path)));
    } catch {
      this.note(TEXTS.installed(name));
    }
    void this.startWake();
  }

  // --- command ear ------------------------------------------------------------------------------

  private earChecked = false;

  private setupEar(): void {
    if (!this.view.listen) {
      this.earChecked = false;
      this.set({ cmdOn: false, cmdWhy: TEXTS.listeningOff });
      return;
    }
    if (this.earChecked) return;
    this.earChecked = true;
    this.note(TEXTS.earStarting);
    // The person sees why the ear is off; the transcript path hears commands meanwhile.
    const off = (why: string) => {
      if (!this.alive) return;
      this.set({ cmdOn: false, cmdWhy: why });
      if (this.view.listen) this.note(why);
    };
    this.d.fetch(MODEL_PATH, { method: 'HEAD' }).then(
      (r) => {
        const type = r.headers.get('content-type') ?? '';
        if (!r.ok || /html/i.test(type)) off(TEXTS.noModel);
        // The recognizer's page module is not shipped beside a model either.
        else off(TEXTS.earFailed('the speech recognizer is not part of this build'));
      },
      () => off(TEXTS.noModel),
    );
  }

  // --- for the controller and tests -----------------------------------------------------------

  get segmentOpen(): boolean {
    return this.seg !== null;
  }
  get turn(): number {
    return this.turnNo;
  }
  get micOpen(): boolean {
    return this.mic !== null;
  }
}

interface FinalCtx {
  agent: Agent | null;
  question: boolean;
  base: string;
  early: string[];
}


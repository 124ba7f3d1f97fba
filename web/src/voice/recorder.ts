// The rolling recorder of the microphone session: a WebM/Opus stream cut into slices, from which
// a speech segment (the container header, a short pre-roll and the slices since) can be taken at
// any moment without re-encoding. The media recorder is injected, so the rules run under test
// with fake slices and a fake clock.

// The start of every WebM stream, and the id of the first media cluster: everything before it
// is the header.
export const EBML_MAGIC = [0x1a, 0x45, 0xdf, 0xa3];
export const CLUSTER_ID = [0x1f, 0x43, 0xb6, 0x75];
export const SNIFF_MAX_BYTES = 262_144;
export const HEADER_WAIT_MS = 1_500;
export const MAX_HEADER_RESTARTS = 3;
export const MIN_KEPT_SLICES = 4;

// What the rolling recorder needs of a media recorder: the engine's MediaRecorder, or our own
// WebCodecs one where the engine cannot write WebM.
export interface SliceRecorder {
  readonly state: string;
  ondataavailable: ((e: { data: Blob }) => void) | null;
  start(timesliceMs: number): void;
  stop(): void;
}

export type RecorderFactory = (stream: MediaStream, mime: string) => SliceRecorder;

export interface RecorderSettings {
  timesliceMs: number;
  prerollMs: number;
  recycleMs: number;
  maxSegmentMs: number;
}

export const DEFAULT_SETTINGS: RecorderSettings = { timesliceMs: 100, prerollMs: 600, recycleMs: 20_000, maxSegmentMs: 15_000 };

export function startsWith(bytes: Uint8Array, magic: number[], at = 0): boolean {
  if (bytes.length < at + magic.length) return false;
  return magic.every((b, i) => bytes[at + i] === b);
}

export function indexOfBytes(bytes: Uint8Array, needle: number[], from: number): number {
  for (let i = Math.max(0, from); i + needle.length <= bytes.length; i++) if (startsWith(bytes, needle, i)) return i;
  return -1;
}

interface Slice {
  at: number;
  data: Blob;
}

export class RollingRecorder {
  readonly stream: MediaStream;
  readonly timesliceMs: number;
  readonly prerollMs: number;
  readonly recycleMs: number;
  readonly maxSegmentMs: number;
  openMaxMs = 0;
  rec: SliceRecorder | null = null;
  gen = 0;
  header: Blob | null = null;
  chunks: Slice[] = [];
  startedAt = 0;
  openedAt = 0;
  mime: string;
  sniff = new Uint8Array(0);
  sniffScanned = 0;
  sniffChain: Promise<void> = Promise.resolve();
  sawData = false;
  headerRestarts = 0;
  lastPrerollChunks = 0;
  lastPrerollMs = 0;

  constructor(
    stream: MediaStream,
    settings: Partial<RecorderSettings>,
    private readonly create: RecorderFactory,
    private readonly now: () => number = Date.now,
    mime = '',
  ) {
    const s = { ...DEFAULT_SETTINGS, ...settings };
    this.stream = stream;
    this.timesliceMs = s.timesliceMs;
    this.prerollMs = s.prerollMs;
    this.recycleMs = s.recycleMs;
    this.maxSegmentMs = s.maxSegmentMs;
    this.mime = mime;
  }

  // The first container type the engine's recorder writes, else "" (its default).
  static supportedMime(isTypeSupported: (t: string) => boolean = (t) => typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(t)): string {
    for (const t of ['audio/webm;codecs=opus', 'audio/webm', 'audio/ogg;codecs=opus']) {
      try {
        if (isTypeSupported(t)) return t;
      } catch {
        /* an engine that throws here supports nothing */
      }
    }
    return '';
  }

  get recording(): boolean {
    return this.rec !== null && this.rec.state !== 'inactive';
  }

  get segmentOpen(): boolean {
    return this.openedAt !== 0;
  }

  private get type(): string {
    return this.mime || 'audio/webm';
  }

  start(now: number): void {
    if (this.recording) return;
    const g = ++this.gen;
    this.header = null;
    this.chunks = [];
    this.clearSniff();
    this.sawData = false;
    this.startedAt = now;
    const rec = this.create(this.stream, this.mime);
    this.rec = rec;
    rec.ondataavailable = (e) => this.onSlice(g, e.data);
    rec.start(this.timesliceMs);
  }

  private clearSniff(): void {
    this.sniff = new Uint8Array(0);
    this.sniffScanned = 0;
    this.sniffChain = Promise.resolve();
  }

  private onSlice(g: number, data: Blob | null | undefined): void {
    if (g !== this.gen || !data || data.size === 0) return;
    this.sawData = true;
    const at = this.now();
    if (this.header) {
      this.chunks.push({ at, data });
      return;
    }
    this.sniffChain = this.sniffChain.then(() => this.absorb(g, data, at));
  }

  private async absorb(g: number, data: Blob, at: number): Promise<void> {
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await data.arrayBuffer());
    } catch {
      return;
    }
    if (g !== this.gen) return;
    if (this.header) {
      this.chunks.push({ at, data });
      return;
    }
    const joined = new Uint8Array(this.sniff.length + bytes.length);
    joined.set(this.sniff);
    joined.set(bytes, this.sniff.length);
    this.sniff = joined;
    if (joined.length >= 4 && !startsWith(joined, EBML_MAGIC)) {
      this.restartForHeader();
      return;
    }
    const i = indexOfBytes(joined, CLUSTER_ID, this.sniffScanned - 3);
    if (i < 0) {
      this.sniffScanned = joined.length;
      if (joined.length > SNIFF_MAX_BYTES) {
        this.sniff = new Uint8Array(0);
        this.sniffScanned = 0;
        this.restartForHeader();
      }
      return;
    }
    this.header = new Blob([joined.slice(0, i)], { type: this.type });
    this.headerRestarts = 0;
    this.chunks.push({ at, data: new Blob([joined.slice(i)], { type: this.type }) });
    this.sniff = new Uint8Array(0);
    this.sniffScanned = 0;
  }

  private restartForHeader(): void {
    if (this.headerRestarts >= MAX_HEADER_RESTARTS) return;
    this.headerRestarts++;
    this.recycle(this.now());
  }

  tick(now: number, mayRecycle: boolean): void {
    if (!this.header && this.sawData && now - this.startedAt > HEADER_WAIT_MS) {
      this.restartForHeader();
    }
    if (!this.segmentOpen) {
      this.dropBefore(now - this.prerollMs, 0);
      if (mayRecycle && this.rec && now - this.startedAt > this.recycleMs) this.recycle(now);
    } else {
      this.dropBefore(now - (this.openMaxMs || this.maxSegmentMs) - this.prerollMs, MIN_KEPT_SLICES);
    }
  }

  private dropBefore(t: number, keep: number): void {
    while (this.chunks.length > keep && this.chunks[0].at < t) this.chunks.shift();
  }

  recycle(now: number): void {
    this.stopRecorder();
    this.start(now);
  }

  openSegment(now: number, maxMs?: number): void {
    if (this.segmentOpen) return;
    this.openMaxMs = maxMs ?? this.maxSegmentMs;
    this.dropBefore(now - this.prerollMs, 0);
    this.openedAt = now;
    this.lastPrerollChunks = this.chunks.length;
    this.lastPrerollMs = this.chunks.length ? now - this.chunks[0].at : 0;
  }

  holdUpTo(t: number): void {
    if (this.segmentOpen && t > this.openMaxMs) this.openMaxMs = t;
  }

  snapshotSegment(): Blob | null {
    if (!this.segmentOpen || !this.header || !this.chunks.length) return null;
    return new Blob([this.header, ...this.chunks.map((c) => c.data)], { type: this.type });
  }

  snapshotSince(t: number): Blob | null {
    if (!this.segmentOpen || !this.header) return null;
    const since = this.chunks.filter((c) => c.at >= t);
    if (!since.length) return null;
    return new Blob([this.header, ...since.map((c) => c.data)], { type: this.type });
  }

  closeSegment(): Blob | null {
    const s = this.snapshotSegment();
    this.openedAt = 0;
    return s;
  }

  abandonSegment(): void {
    this.openedAt = 0;
  }

  flushPreroll(): void {
    if (!this.segmentOpen) this.chunks = [];
  }

  private stopRecorder(): void {
    this.gen++;
    const rec = this.rec;
    this.rec = null;
    if (rec && rec.state !== 'inactive') {
      try {
        rec.stop();
      } catch {
        /* a recorder that cannot stop is dropped anyway */
      }
    }
  }

  stop(): void {
    this.stopRecorder();
    this.header = null;
    this.chunks = [];
    this.clearSniff();
    this.openedAt = 0;
    this.openMaxMs = 0;
    this.sawData = false;
  }
}

// --- speech detector -------------------------------------------------------------------------------

// Decides per 100 ms tick whether the level is speech, against a noise floor that falls fast and
// rises slowly.
export class SpeechDetector {
  minOfSecond = 255;
  ticks = 0;
  minima: number[] = [];
  floor: number | null = null;

  loud(peak: number, segmentOpen: boolean): boolean {
    this.minOfSecond = Math.min(this.minOfSecond, peak);
    if (++this.ticks % 10 === 0) {
      this.minima.push(this.minOfSecond);
      if (this.minima.length > 6) this.minima.shift();
      this.minOfSecond = 255;
    }
    const sample = this.minima.length ? Math.min(...this.minima) : peak;
    if (this.floor === null) this.floor = sample;
    else this.floor += (sample - this.floor) * (sample < this.floor ? 0.25 : 0.02);
    const f = this.floor;
    return segmentOpen ? peak > Math.max(2, f * 1.25 + 1) : peak > Math.max(3, f * 1.9 + 2);
  }
}

// --- booster rules -------------------------------------------------------------------------------

export const BOOST_WINDOW_MS = 2_000;
export const BOOST_MAX = 8;

// Soft knee above 0.7, so that raised quiet speech never clips hard.
export function shaperCurve(points = 4096): Float32Array<ArrayBuffer> {
  const c = new Float32Array(points);
  for (let i = 0; i < points; i++) {
    const x = (i / (points - 1)) * 2 - 1;
    const a = Math.abs(x);
    c[i] = a <= 0.7 ? x : Math.sign(x) * (0.7 + 0.3 * Math.tanh((a - 0.7) / 0.3));
  }
  return c;
}

// The gain to glide to for the largest recent peak, or null in silence (leave it as it is).
export function boosterTarget(peak: number): number | null {
  if (peak < 0.02) return null;
  if (peak >= 0.15) return 1;
  return Math.min(BOOST_MAX, Math.max(1, 0.35 / peak));
}

export class PeakWindow {
  private peaks: { at: number; v: number }[] = [];

  add(at: number, v: number): number {
    this.peaks.push({ at, v });
    while (this.peaks.length && this.peaks[0].at < at - BOOST_WINDOW_MS) this.peaks.shift();
    return Math.max(...this.peaks.map((p) => p.v));
  }
}

// The peak |byte − 128| of time-domain bytes.
export function bytePeak(bytes: Uint8Array): number {
  let p = 0;
  for (const b of bytes) p = Math.max(p, Math.abs(b - 128));
  return p;
}

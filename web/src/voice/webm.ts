// A WebM/Opus slice recorder for engines whose MediaRecorder cannot write WebM (WebKitGTK writes
// only MP4). An AudioWorklet taps the stream, WebCodecs encodes Opus and mediabunny writes the
// container append-only: the first slice is the header (EBML header and segment head), every
// following slice one finished cluster of about the time slice.
import { AudioSample, AudioSampleSource, NullTarget, Output, WebMOutputFormat } from 'mediabunny';
import type { SliceRecorder } from './recorder';

export const WEBM_OPUS = 'audio/webm;codecs=opus';
const TAP_NAME = 'qv-capture-tap';
const OPUS_RATE = 48_000;
const FRAMES_PER_POST = 960;

// Runs in the audio thread: copies the first channel and posts it in blocks.
const TAP_SOURCE = `
class Tap extends AudioWorkletProcessor {
  constructor() { super(); this.buf = new Float32Array(${FRAMES_PER_POST}); this.n = 0; }
  process(inputs) {
    const ch = inputs[0] && inputs[0][0];
    if (ch) {
      for (let i = 0; i < ch.length; i++) {
        this.buf[this.n++] = ch[i];
        if (this.n === this.buf.length) { this.port.postMessage(this.buf, [this.buf.buffer]); this.buf = new Float32Array(${FRAMES_PER_POST}); this.n = 0; }
      }
    }
    return true;
  }
}
registerProcessor('${TAP_NAME}', Tap);
`;

const loaded = new WeakMap<BaseAudioContext, Promise<void>>();

function loadTap(ctx: AudioContext): Promise<void> {
  let p = loaded.get(ctx);
  if (!p) {
    const url = URL.createObjectURL(new Blob([TAP_SOURCE], { type: 'text/javascript' }));
    p = ctx.audioWorklet.addModule(url).finally(() => URL.revokeObjectURL(url));
    loaded.set(ctx, p);
  }
  return p;
}

// WebCodecs and AudioWorklet are both present: the engine can record WebM through us.
export function webCodecsRecording(ctx: BaseAudioContext | null): boolean {
  return !!ctx && typeof AudioEncoder !== 'undefined' && typeof AudioWorkletNode !== 'undefined' && 'audioWorklet' in ctx;
}

export class WebmOpusRecorder implements SliceRecorder {
  state: 'inactive' | 'recording' = 'inactive';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onerror: ((message: string) => void) | null = null;
  readonly mimeType = WEBM_OPUS;
  private node: AudioWorkletNode | null = null;
  private src: MediaStreamAudioSourceNode | null = null;
  private sink: GainNode | null = null;
  private output: Output | null = null;
  private stopped = false;

  constructor(
    private readonly ctx: AudioContext,
    private readonly stream: MediaStream,
  ) {}

  start(timesliceMs: number): void {
    if (this.state === 'recording') return;
    this.state = 'recording';
    this.run(timesliceMs).catch((e) => {
      if (this.stopped) return;
      this.stop();
      this.onerror?.(e instanceof Error ? e.message : String(e));
    });
  }

  private emit(parts: Uint8Array[]): void {
    if (this.stopped) return;
    this.ondataavailable?.({ data: new Blob(parts.map((p) => p.slice()), { type: WEBM_OPUS }) });
  }

  private async run(timesliceMs: number): Promise<void> {
    await loadTap(this.ctx);
    if (this.stopped) return;
    const rate = this.ctx.sampleRate;
    const source = new AudioSampleSource({ codec: 'opus', bitrate: 32_000, transform: rate === OPUS_RATE ? undefined : { sampleRate: OPUS_RATE } });
    let ebml: Uint8Array | null = null;
    const output = new Output({
      format: new WebMOutputFormat({
        appendOnly: true,
        minimumClusterDuration: timesliceMs / 1000,
        onEbmlHeader: (d) => {
          ebml = d.slice();
        },
        onSegmentHeader: (d) => this.emit(ebml ? [ebml, d] : [d]),
        onCluster: (d) => this.emit([d]),
      }),
      target: new NullTarget(),
    });
    output.addAudioTrack(source);
    this.output = output;
    await output.start();
    if (this.stopped) return;

    const node = new AudioWorkletNode(this.ctx, TAP_NAME, { numberOfInputs: 1, numberOfOutputs: 1, channelCount: 1, channelCountMode: 'explicit' });
    let frames = 0;
    let chain: Promise<void> = Promise.resolve();
    node.port.onmessage = (e: MessageEvent<Float32Array>) => {
      if (this.stopped) return;
      const data = e.data;
      const sample = new AudioSample({ data, format: 'f32-planar', numberOfChannels: 1, sampleRate: rate, timestamp: frames / rate });
      frames += data.length;
      chain = chain.then(() => (this.stopped ? undefined : source.add(sample))).finally(() => sample.close());
      chain.catch((err) => {
        if (this.stopped) return;
        this.stop();
        this.onerror?.(err instanceof Error ? err.message : String(err));
      });
    };
    // The tap needs a path to the destination to be pulled; a silent gain keeps it inaudible.
    const sink = this.ctx.createGain();
    sink.gain.value = 0;
    const src = this.ctx.createMediaStreamSource(this.stream);
    src.connect(node);
    node.connect(sink);
    sink.connect(this.ctx.destination);
    this.node = node;
    this.src = src;
    this.sink = sink;
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.state = 'inactive';
    try {
      this.src?.disconnect();
      this.node?.disconnect();
      this.sink?.disconnect();
      if (this.node) this.node.port.onmessage = null;
    } catch {
      /* already disconnected */
    }
    void this.output?.cancel().catch(() => {});
  }
}

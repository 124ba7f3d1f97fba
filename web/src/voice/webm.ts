// A WebM/Opus slice recorder for engines whose MediaRecorder cannot write WebM (WebKitGTK writes
// only MP4). An AudioWorklet taps the stream, WebCodecs encodes Opus at 48 kHz and mediabunny
// writes the container append-only: the first slice is the header (EBML header and segment
// head), every following slice one finished cluster of about the time slice. The encoder is
// driven here rather than through mediabunny's own encoding source, whose encoder probe takes
// the WebKitGTK web process down.
import { EncodedAudioPacketSource, EncodedPacket, NullTarget, Output, WebMOutputFormat } from 'mediabunny';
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
  private encoder: AudioEncoder | null = null;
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
    const source = new EncodedAudioPacketSource('opus');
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

    let chain: Promise<void> = Promise.resolve();
    let first = true;
    const fail = (e: unknown) => {
      if (this.stopped) return;
      this.stop();
      this.onerror?.(e instanceof Error ? e.message : String(e));
    };
    const encoder = new AudioEncoder({
      output: (chunk, meta) => {
        const packet = EncodedPacket.fromEncodedChunk(chunk);
        const m = first && meta?.decoderConfig ? { decoderConfig: meta.decoderConfig } : undefined;
        first = false;
        chain = chain.then(() => (this.stopped ? undefined : source.add(packet, m))).catch(fail);
      },
      error: fail,
    });
    encoder.configure({ codec: 'opus', sampleRate: OPUS_RATE, numberOfChannels: 1, bitrate: 32_000 });
    this.encoder = encoder;

    const resample = new Resampler(this.ctx.sampleRate, OPUS_RATE);
    let frames = 0;
    const node = new AudioWorkletNode(this.ctx, TAP_NAME, { numberOfInputs: 1, numberOfOutputs: 1, channelCount: 1, channelCountMode: 'explicit' });
    node.port.onmessage = (e: MessageEvent<Float32Array>) => {
      if (this.stopped || encoder.state !== 'configured') return;
      const data = resample.push(e.data);
      if (!data.length) return;
      const audio = new AudioData({ format: 'f32-planar', sampleRate: OPUS_RATE, numberOfFrames: data.length, numberOfChannels: 1, timestamp: Math.round((frames * 1e6) / OPUS_RATE), data });
      frames += data.length;
      try {
        encoder.encode(audio);
      } catch (err) {
        fail(err);
      } finally {
        audio.close();
      }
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
    try {
      if (this.encoder && this.encoder.state !== 'closed') this.encoder.close();
    } catch {
      /* already closed */
    }
    void this.output?.cancel().catch(() => {});
  }
}

// Linear resampling of a mono stream, block by block, keeping its place between blocks. Enough
// for speech on its way to a transcription.
export class Resampler {
  private pos = 0; // position of the next output sample, in input samples from `last`
  private last = 0;
  private started = false;

  constructor(
    private readonly from: number,
    private readonly to: number,
  ) {}

  push(input: Float32Array): Float32Array<ArrayBuffer> {
    if (this.from === this.to) return new Float32Array(input);
    const step = this.from / this.to;
    if (!this.started) {
      this.started = true;
      this.last = input[0] ?? 0;
    }
    // x(-1) is `last`; input[i] is x(i).
    const out: number[] = [];
    let p = this.pos;
    while (p < input.length - 1) {
      const i = Math.floor(p);
      const f = p - i;
      const a = i < 0 ? this.last : input[i];
      const b = input[i + 1];
      out.push(a + (b - a) * f);
      p += step;
    }
    this.pos = p - input.length;
    this.last = input[input.length - 1] ?? this.last;
    return Float32Array.from(out);
  }
}

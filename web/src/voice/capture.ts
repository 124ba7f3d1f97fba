// Opening and closing the microphone: the stream, an audio context, a level analyser on the raw
// signal, the booster and the rolling recorder on the boosted stream.
import { boosterTarget, bytePeak, PeakWindow, RollingRecorder, shaperCurve, type RecorderSettings, type SliceRecorder } from './recorder';
import { WebmOpusRecorder, webCodecsRecording, WEBM_OPUS } from './webm';

export const BOOST_TICK_MS = 50;

export interface MicBooster {
  stream: MediaStream;
  readonly gain: number;
  readonly inputPeak: number;
  stop(): void;
}

export interface Microphone {
  raw: MediaStream;
  ctx: AudioContext;
  analyser: AnalyserNode;
  booster: MicBooster | null;
  recorder: RollingRecorder;
  // The recorder writes WebM through WebCodecs (the engine's own recorder cannot).
  encoded: boolean;
  level(): number;
  releaseResume(): void;
}

export function micFailureText(e: unknown): string {
  const name = (e as { name?: string } | null)?.name;
  let reason: string;
  if (name === 'NotAllowedError') reason = 'permission was refused';
  else if (name === 'NotFoundError') reason = 'no microphone on this device';
  else if (name === 'NotReadableError') reason = 'the microphone is busy elsewhere';
  else reason = String((e as { message?: string } | null)?.message ?? e).slice(0, 80);
  return 'No microphone access — ' + reason + '. The wake word needs it.';
}

export function recorderFailureText(e: unknown): string {
  return "Can't record on this machine: " + String((e as { message?: string } | null)?.message ?? e).slice(0, 80);
}

export function buildBooster(ctx: AudioContext, source: MediaStreamAudioSourceNode, now: () => number = () => performance.now()): MicBooster | null {
  try {
    if (typeof ctx.createMediaStreamDestination !== 'function') return null;
    const gain = ctx.createGain();
    gain.gain.value = 1;
    const shaper = ctx.createWaveShaper();
    shaper.curve = shaperCurve();
    shaper.oversample = '2x';
    const dest = ctx.createMediaStreamDestination();
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 2048;
    source.connect(gain);
    gain.connect(shaper);
    shaper.connect(dest);
    source.connect(analyser);
    const bytes = new Uint8Array(analyser.fftSize);
    const window = new PeakWindow();
    let current = 1;
    let peak = 0;
    const timer = setInterval(() => {
      analyser.getByteTimeDomainData(bytes);
      peak = window.add(now(), bytePeak(bytes) / 128);
      const target = boosterTarget(peak);
      if (target === null || Math.abs(target - current) < 0.05) return;
      current = target;
      try {
        gain.gain.setTargetAtTime(target, ctx.currentTime, 0.35);
      } catch {
        gain.gain.value = target;
      }
    }, BOOST_TICK_MS);
    return {
      stream: dest.stream,
      get gain() {
        return current;
      },
      get inputPeak() {
        return peak;
      },
      stop() {
        clearInterval(timer);
        try {
          source.disconnect(gain);
          source.disconnect(analyser);
          shaper.disconnect();
        } catch {
          /* already apart */
        }
      },
    };
  } catch {
    return null;
  }
}

// Answers the parts, or the failure text for the person.
export async function openMicrophone(settings: Partial<RecorderSettings>): Promise<Microphone | string> {
  let raw: MediaStream;
  try {
    raw = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
  } catch (e) {
    return micFailureText(e);
  }
  let ctx: AudioContext;
  try {
    ctx = new AudioContext();
  } catch (e) {
    raw.getTracks().forEach((t) => t.stop());
    return recorderFailureText(e);
  }
  // A context the page may not start yet starts on the first press.
  const resume = () => void ctx.resume().catch(() => {});
  window.addEventListener('pointerdown', resume);
  window.addEventListener('touchstart', resume);
  const releaseResume = () => {
    window.removeEventListener('pointerdown', resume);
    window.removeEventListener('touchstart', resume);
  };
  await ctx.resume().catch(() => {});
  if (ctx.state === 'running') releaseResume();
  else ctx.addEventListener('statechange', () => ctx.state === 'running' && releaseResume());

  const source = ctx.createMediaStreamSource(raw);
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 512;
  source.connect(analyser);
  const booster = buildBooster(ctx, source);
  const stream = booster?.stream ?? raw;

  const native = RollingRecorder.supportedMime();
  const encoded = !native.startsWith('audio/webm') && webCodecsRecording(ctx);
  const mime = encoded ? WEBM_OPUS : native;
  const create = (s: MediaStream, m: string): SliceRecorder => {
    if (encoded) return new WebmOpusRecorder(ctx, s);
    return new MediaRecorder(s, m ? { mimeType: m } : undefined) as unknown as SliceRecorder;
  };
  const recorder = new RollingRecorder(stream, settings, create, Date.now, mime);
  try {
    recorder.start(Date.now());
  } catch (e) {
    booster?.stop();
    raw.getTracks().forEach((t) => t.stop());
    releaseResume();
    void ctx.close().catch(() => {});
    return recorderFailureText(e);
  }
  const bytes = new Uint8Array(analyser.fftSize);
  return {
    raw,
    ctx,
    analyser,
    booster,
    recorder,
    encoded,
    level: () => {
      analyser.getByteTimeDomainData(bytes);
      return bytePeak(bytes);
    },
    releaseResume,
  };
}

export function closeMicrophone(m: Microphone): void {
  m.recorder.stop();
  m.booster?.stop();
  m.raw.getTracks().forEach((t) => t.stop());
  m.releaseResume();
  void m.ctx.close().catch(() => {});
}

// The page's player of speech clips (base64 MP3): her voice on one reused audio element, agents'
// voices through an audio context with a gain that lifts quiet clips.
import { readKey } from '../storage';
import { agentGain, type AudioOut, type PlayEnd, type Playing } from './speech';

export const START_WAIT_MS = 900;
export const START_POLL_MS = 60;
// A silent WAV of 8 samples, 8 kHz, 8-bit mono: enough to unlock audio on a gesture.
export const SILENT_WAV = 'UklGRiwAAABXQVZFZm10IBAAAAABAAEAQB8AAEAfAAABAAgAZGF0YQgAAACAgICAgICAgA==';

function bytesOf(b64: string): Uint8Array<ArrayBuffer> {
  const s = atob(b64);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

function isGestureRefusal(e: unknown): boolean {
  const name = (e as { name?: string } | null)?.name;
  const msg = String((e as { message?: string } | null)?.message ?? e);
  return name === 'NotAllowedError' || /gesture|user activation|interaction/i.test(msg);
}

export class PageAudio implements AudioOut {
  private el: HTMLAudioElement | null = null;
  private url: string | null = null;
  private ctx: AudioContext | null = null;
  private source: AudioBufferSourceNode | null = null;
  unlocked = false;

  private element(): HTMLAudioElement {
    if (!this.el) this.el = new Audio();
    return this.el;
  }

  private context(): AudioContext {
    if (!this.ctx) this.ctx = new AudioContext();
    return this.ctx;
  }

  private setClip(b64: string, type = 'audio/mpeg'): HTMLAudioElement {
    const el = this.element();
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = null;
    try {
      this.url = URL.createObjectURL(new Blob([bytesOf(b64)], { type }));
      el.src = this.url;
    } catch {
      el.src = `data:${type};base64,${b64}`;
    }
    return el;
  }

  // Plays through the audio context; answers when it ended, or throws when it cannot play.
  private async viaContext(b64: string, gainFor: (peak: number) => number, stopped: () => boolean): Promise<Promise<void>> {
    const ctx = this.context();
    if (ctx.state === 'suspended') await ctx.resume().catch(() => {});
    if (ctx.state !== 'running') throw new Error('the audio context does not run');
    const buf = await ctx.decodeAudioData(bytesOf(b64).buffer);
    if (stopped()) return Promise.resolve();
    let peak = 0;
    for (let c = 0; c < buf.numberOfChannels; c++) for (const v of buf.getChannelData(c)) peak = Math.max(peak, Math.abs(v));
    this.stopSource();
    const src = ctx.createBufferSource();
    src.buffer = buf;
    const gain = ctx.createGain();
    gain.gain.value = gainFor(peak);
    src.connect(gain);
    gain.connect(ctx.destination);
    this.source = src;
    const ended = new Promise<void>((res) => (src.onended = () => res()));
    src.start();
    return ended;
  }

  private stopSource(): void {
    try {
      this.source?.stop();
    } catch {
      /* not started */
    }
    this.source = null;
  }

  play(clip: string, o: { agent: boolean; limitMs: number }): Playing {
    let stopped = false;
    let finish: (e: PlayEnd) => void = () => {};
    const done = new Promise<PlayEnd>((res) => (finish = res));
    const startedAt = performance.now();
    const limit = setTimeout(() => finish('ended'), o.limitMs);
    const end = (e: PlayEnd) => {
      clearTimeout(limit);
      finish(e);
    };
    const stored = Number(readKey('agentVoiceGain'));
    const run = async () => {
      if (o.agent) {
        try {
          const ended = await this.viaContext(clip, (p) => agentGain(p, stored > 0 ? stored : 8), () => stopped);
          await ended;
          return end('ended');
        } catch {
          /* her player below */
        }
      }
      if (stopped) return;
      const el = this.setClip(clip);
      el.onended = () => end('ended');
      el.onerror = () => end('ended');
      try {
        await el.play();
      } catch (e) {
        if (!isGestureRefusal(e)) console.warn("Velu's voice: player refused the clip");
        return end('refused');
      }
      const started = await new Promise<boolean>((res) => {
        const t0 = performance.now();
        const poll = setInterval(() => {
          if (el.currentTime > 0 || el.ended) {
            clearInterval(poll);
            res(true);
          } else if (el.error || performance.now() - t0 > START_WAIT_MS) {
            clearInterval(poll);
            res(false);
          }
        }, START_POLL_MS);
      });
      if (stopped) return;
      if (started) {
        this.unlocked = true;
        return;
      }
      el.pause();
      try {
        const ended = await this.viaContext(clip, () => 1, () => stopped);
        await ended;
        end('ended');
      } catch {
        end('refused');
      }
    };
    void run();
    return {
      done,
      fraction: () => {
        const el = this.el;
        if (el && !o.agent && Number.isFinite(el.duration) && el.duration > 0) return el.currentTime / el.duration;
        return (performance.now() - startedAt) / o.limitMs;
      },
      stop: () => {
        stopped = true;
        if (this.el) {
          this.el.pause();
          try {
            this.el.currentTime = 0;
          } catch {
            /* no media */
          }
        }
        this.stopSource();
        end('stopped');
      },
    };
  }

  async unlock(pending: string | null): Promise<boolean> {
    const el = pending ? this.setClip(pending) : this.setClip(SILENT_WAV, 'audio/wav');
    try {
      await el.play();
      this.unlocked = true;
      return true;
    } catch {
      /* try the context */
    }
    try {
      if (pending) await this.viaContext(pending, () => 1, () => false);
      else await this.context().resume();
      if (this.context().state !== 'running') throw new Error('no audio');
      this.unlocked = true;
      return true;
    } catch {
      this.unlocked = false;
      return false;
    }
  }
}

// The interface sound engine: one audio context per window with one master gain, clips decoded once
// and reused, a minimum gap per slot, generated takes from the local sound cache in place of the
// shipped ones, and synthesized minesweeper clips when there is no generated take.
import { accountChanging } from '../account';
import { errorText, isRefusal } from '../api/auth';
import { currentAccount } from '../storage';
import { base64ToBytes } from './bytes';
import { MINESWEEPER_SLOTS, SOUND_SLOTS, findSlot, shippedUrl, takeName } from './slots';
import {
  adoptSettings, chosenTake, confirmSent, currentSettings, generationText, markUnsent, readUnsent, sfxEnabled, sfxVolume, storeEnabled,
  storeExtraWords, storeTake, storeVolume, type SoundField,
} from './settings';
import { isBig, synthesize } from './synth';

export interface PlayOptions {
  force?: boolean;
  weight?: number;
  lifted?: boolean;
}

// What the engine needs of the back end.
export interface SoundBackend {
  sfxLocal(): Promise<unknown>;
  sfxRead(name: string, take: string): Promise<unknown>;
  sfxSync(): Promise<unknown>;
  sfxSettingsGet(): Promise<unknown>;
  sfxSettingsPut(settings: unknown): Promise<unknown>;
  sfxGenerate(name: string, take: string, prompt: string, seconds: number): Promise<unknown>;
  sfxReset(): Promise<unknown>;
}

export interface SoundEnv {
  backend: SoundBackend;
  now: () => number;
  createContext: () => AudioContext | null;
  fetchBytes: (url: string) => Promise<ArrayBuffer | null>;
}

function defaultEnv(backend: SoundBackend): SoundEnv {
  return {
    backend,
    now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
    createContext: () => {
      const C = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
      try {
        return C ? new C() : null;
      } catch {
        return null;
      }
    },
    fetchBytes: async (url) => {
      try {
        const r = await fetch(url);
        return r.ok ? await r.arrayBuffer() : null;
      } catch {
        return null;
      }
    },
  };
}

// A choice is sent to the account this long after the last change; a failed upload is tried
// again after 5 s, then twice as long each time up to a minute.
export const SAVE_DELAY_MS = 800;
export const RETRY_FIRST_MS = 5_000;
export const RETRY_MAX_MS = 60_000;

const BUTTON_TARGETS = 'button, [role="button"], .seg-btn, [role="tab"], .tab-btn, .theme-swatch';
const EXCLUDED = '.ms-board';

export class SoundEngine {
  private ctx: AudioContext | null = null;
  private master: GainNode | null = null;
  private clips = new Map<string, AudioBuffer>();
  private synthCache = new WeakMap<AudioContext, Map<string, AudioBuffer>>();
  private local = new Set<string>();
  private lastPlayed = new Map<string, number>();
  private env: SoundEnv;
  // Uploads of the settings run one at a time; a change during one is sent after it.
  private uploading: Promise<boolean> | null = null;
  private uploadAgain = false;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryWait = RETRY_FIRST_MS;
  // The account a waiting retry belongs to: it is sent only while that account is signed in here.
  private retryFor: string | null = null;
  private saveWatchers = new Set<() => void>();
  // The last upload's failure, while the choices it carried have not reached the account.
  saveError: string | null = null;
  // The platform refused the last upload: it is not tried again until the next change.
  saveRefused = false;

  constructor(env: SoundEnv | SoundBackend) {
    this.env = 'backend' in env ? env : defaultEnv(env);
  }

  context(): AudioContext | null {
    if (this.ctx) return this.ctx;
    const ctx = this.env.createContext();
    if (!ctx) return null;
    const master = ctx.createGain();
    master.gain.value = sfxVolume();
    master.connect(ctx.destination);
    this.ctx = ctx;
    this.master = master;
    return ctx;
  }

  resume(): void {
    const ctx = this.context();
    if (ctx && ctx.state === 'suspended') ctx.resume().catch(() => {});
  }

  setEnabled(on: boolean): void {
    storeEnabled(on);
    this.changed('enabled');
  }

  setVolume(v: number): void {
    const c = storeVolume(v);
    if (this.ctx && this.master) this.master.gain.setTargetAtTime(c, this.ctx.currentTime, 0.003);
    this.changed('volume');
  }

  chosenTake(slot: string): string {
    return chosenTake(slot);
  }

  chooseTake(slot: string, take: string): void {
    storeTake(slot, take);
    this.changed('variant:' + slot);
    if (this.context()) void this.loadClip(slot, chosenTake(slot));
  }

  setExtraWords(slot: string, text: string): void {
    storeExtraWords(slot, text);
    this.changed('prompt:' + slot);
  }

  // --- the choices on their way to the account ---------------------------------------------------

  // A choice made here: kept as unsent (in storage, so it outlives the page) and sent a moment
  // after the last change.
  private changed(field: SoundField): void {
    markUnsent(field);
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      // An account being let go is sent its choices by the sign-out itself, with its own token.
      if (!accountChanging()) void this.pushSettings();
    }, SAVE_DELAY_MS);
  }

  // What a sign-out waits for: the choices made here, sent with the outgoing account's token.
  settle(): Promise<unknown> | void {
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    if (this.saveTimer || this.uploading || this.hasUnsent()) return this.pushSettings();
  }

  // Whether a retry of the account's choices is waiting.
  retryPending(): boolean {
    return this.retryTimer !== null;
  }

  hasUnsent(): boolean {
    return Object.keys(readUnsent()).length > 0;
  }

  watchSaving(f: () => void): () => void {
    this.saveWatchers.add(f);
    return () => this.saveWatchers.delete(f);
  }

  private setSaveError(e: string | null): void {
    if (e === this.saveError) return;
    this.saveError = e;
    for (const f of [...this.saveWatchers]) f();
  }

  // Sends every choice now (a change waiting for its moment too). Answers whether the account took
  // them. A failure is shown (`saveError`) and tried again later while anything is unsent.
  pushSettings(): Promise<boolean> {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    if (this.uploading) {
      this.uploadAgain = true;
      return this.uploading;
    }
    const run = async (): Promise<boolean> => {
      let ok = false;
      do {
        this.uploadAgain = false;
        // The choices go only to the account that made them: signed out (or signed in as another
        // person meanwhile), they wait for it.
        const who = currentAccount();
        if (!who) return false;
        const sent = currentSettings();
        try {
          await this.env.backend.sfxSettingsPut(sent);
          if (currentAccount() !== who) return false;
          confirmSent(sent);
          ok = true;
        } catch (e) {
          ok = false;
          this.saveRefused = isRefusal(e);
          this.setSaveError(errorText(e));
        }
      } while (this.uploadAgain);
      return ok;
    };
    this.uploading = run().then((ok) => {
      this.uploading = null;
      if (this.retryTimer) clearTimeout(this.retryTimer);
      this.retryTimer = null;
      if (ok) {
        this.retryWait = RETRY_FIRST_MS;
        this.saveRefused = false;
        this.setSaveError(null);
      } else if (this.hasUnsent() && currentAccount() && !this.saveRefused && !accountChanging()) {
        const wait = this.retryWait;
        this.retryWait = Math.min(RETRY_MAX_MS, wait * 2);
        this.retryFor = currentAccount();
        this.retryTimer = setTimeout(() => {
          this.retryTimer = null;
          // Another account signed in meanwhile: the choices stay unsent under their own account's
          // key, and go when it signs in here again.
          if (accountChanging() || currentAccount() !== this.retryFor) return;
          void this.pushSettings();
        }, wait);
      }
      return ok;
    });
    return this.uploading;
  }

  // However the page ends (closed, reloaded, hidden), what is unsent goes at once; what cannot
  // reach the account then is sent at the next start.
  installSaving(win: Window = window): () => void {
    const flush = () => {
      // A page whose account was let go sends nothing more: what is unsent waits under its key.
      if (accountChanging()) return;
      if (this.saveTimer || this.hasUnsent()) void this.pushSettings();
    };
    const hidden = () => {
      if (win.document.visibilityState === 'hidden') flush();
    };
    win.addEventListener('pagehide', flush);
    win.addEventListener('beforeunload', flush);
    win.document.addEventListener('visibilitychange', hidden);
    return () => {
      win.removeEventListener('pagehide', flush);
      win.removeEventListener('beforeunload', flush);
      win.document.removeEventListener('visibilitychange', hidden);
    };
  }

  hasLocal(name: string): boolean {
    return this.local.has(name);
  }

  async play(slot: string, opts: PlayOptions = {}): Promise<boolean> {
    const spec = findSlot(slot);
    if (!spec) return false;
    if (!opts.force && !sfxEnabled()) return false;
    const now = this.env.now();
    const last = this.lastPlayed.get(slot);
    if (last !== undefined && now - last < spec.minGapMs) return false;
    this.lastPlayed.set(slot, now);
    const ctx = this.context();
    if (!ctx || !this.master) return false;
    if (ctx.state === 'suspended') ctx.resume().catch(() => {});
    const take = chosenTake(slot);
    let clip: AudioBuffer | null;
    if (MINESWEEPER_SLOTS.has(slot) && !this.local.has(takeName(slot, take))) {
      clip = this.synthClip(ctx, slot, opts.weight ?? 1, !!opts.lifted);
    } else {
      clip = await this.loadClip(slot, take);
    }
    if (!clip) return false;
    try {
      const src = ctx.createBufferSource();
      const gain = ctx.createGain();
      gain.gain.value = spec.gain;
      src.buffer = clip;
      src.connect(gain);
      gain.connect(this.master);
      src.onended = () => {
        src.disconnect();
        gain.disconnect();
      };
      src.start();
      return true;
    } catch {
      return false;
    }
  }

  async loadClip(slot: string, take: string): Promise<AudioBuffer | null> {
    const name = takeName(slot, take);
    const cached = this.clips.get(name);
    if (cached) return cached;
    const ctx = this.context();
    if (!ctx) return null;
    try {
      let bytes: ArrayBuffer | null;
      if (this.local.has(name)) {
        const b64 = await this.env.backend.sfxRead(slot, take);
        bytes = typeof b64 === 'string' ? base64ToBytes(b64).buffer as ArrayBuffer : null;
      } else {
        bytes = await this.env.fetchBytes(shippedUrl(slot, take));
      }
      if (!bytes) return null;
      const clip = await ctx.decodeAudioData(bytes);
      this.clips.set(name, clip);
      return clip;
    } catch {
      return null;
    }
  }

  private synthClip(ctx: AudioContext, slot: string, weight: number, lifted: boolean): AudioBuffer | null {
    let cache = this.synthCache.get(ctx);
    if (!cache) {
      cache = new Map();
      this.synthCache.set(ctx, cache);
    }
    const big = isBig(weight);
    const key = `${slot}|${big ? 'big' : 'small'}|${lifted ? 'lifted' : 'planted'}`;
    const have = cache.get(key);
    if (have) return have;
    try {
      const c = synthesize(slot, big, lifted, ctx.sampleRate);
      const buf = ctx.createBuffer(2, c.left.length, ctx.sampleRate);
      buf.getChannelData(0).set(c.left);
      buf.getChannelData(1).set(c.right);
      cache.set(key, buf);
      return buf;
    } catch {
      return null;
    }
  }

  async refreshLocal(): Promise<void> {
    try {
      const names = await this.env.backend.sfxLocal();
      if (Array.isArray(names)) this.local = new Set(names.filter((n): n is string => typeof n === 'string'));
    } catch {
      /* keep the old set */
    }
  }

  // Brings the account's generated takes and choices into this window, except choices made here
  // that have not reached it yet, which are sent again; failures are ignored.
  async sync(): Promise<void> {
    try {
      await this.env.backend.sfxSync();
    } catch {
      /* ignored */
    }
    await this.refreshLocal();
    try {
      const who = currentAccount();
      const theirs = await this.env.backend.sfxSettingsGet();
      // An answer for an account no longer signed in here is not this one's.
      if (!who || currentAccount() !== who) return;
      adoptSettings(theirs);
      if (this.ctx && this.master) this.master.gain.setTargetAtTime(sfxVolume(), this.ctx.currentTime, 0.003);
    } catch {
      /* ignored */
    }
    if (this.hasUnsent()) void this.pushSettings();
  }

  // The page became an account's page (it was loaded with nobody signed in): nothing decoded for
  // nobody is kept, and the account's takes and choices are read.
  startAccount(): Promise<void> {
    this.clips.clear();
    this.local = new Set();
    return this.sync();
  }

  dropClips(slot: string): void {
    for (const t of findSlot(slot)?.takes ?? []) this.clips.delete(takeName(slot, t));
  }

  // Generates every take of the given slots for the account, one after another. The first failure
  // stops the run and rejects with the back end's text.
  async regenerate(slots: string[], progress?: (done: number, total: number) => void): Promise<void> {
    const jobs: { slot: string; take: string; text: string; seconds: number }[] = [];
    for (const slot of slots) {
      const s = findSlot(slot);
      if (!s) continue;
      s.takes.forEach((take, i) => jobs.push({ slot, take, text: generationText(slot, i), seconds: s.seconds }));
    }
    let done = 0;
    progress?.(done, jobs.length);
    for (const j of jobs) {
      await this.env.backend.sfxGenerate(j.slot, j.take, j.text, j.seconds);
      this.clips.delete(takeName(j.slot, j.take));
      progress?.(++done, jobs.length);
    }
    await this.refreshLocal();
    await this.pushSettings();
    if (slots.length) void this.play(slots[0], { force: true });
  }

  // Removes the account's generated takes: the shipped sounds play again.
  async restoreShipped(): Promise<void> {
    await this.env.backend.sfxReset();
    for (const s of SOUND_SLOTS) this.dropClips(s.slot);
    await this.refreshLocal();
  }

  // Hover and press sounds for every button of the document. Returns the remover.
  installButtonSounds(doc: Document = document): () => void {
    const counting = (t: EventTarget | null): Element | null => {
      if (!(t instanceof Element)) return null;
      const b = t.closest(BUTTON_TARGETS);
      if (!b || b.closest(EXCLUDED)) return null;
      return b;
    };
    const over = (e: Event) => {
      const b = counting(e.target);
      if (!b) return;
      const from = (e as PointerEvent).relatedTarget;
      if (from instanceof Node && b.contains(from)) return;
      void this.play('hover');
    };
    const down = (e: Event) => {
      const b = counting(e.target);
      if (!b) return;
      if ((b as HTMLButtonElement).disabled || b.getAttribute('aria-disabled') === 'true') return;
      void this.play('press');
    };
    let unlocked = false;
    const unlock = () => {
      if (unlocked) return;
      unlocked = true;
      this.resume();
      doc.removeEventListener('pointerdown', unlock, true);
      doc.removeEventListener('keydown', unlock, true);
    };
    doc.addEventListener('pointerover', over, true);
    doc.addEventListener('pointerdown', down, true);
    doc.addEventListener('pointerdown', unlock, true);
    doc.addEventListener('keydown', unlock, true);
    const saving = doc.defaultView ? this.installSaving(doc.defaultView) : () => {};
    void this.sync();
    return () => {
      saving();
      doc.removeEventListener('pointerover', over, true);
      doc.removeEventListener('pointerdown', down, true);
      doc.removeEventListener('pointerdown', unlock, true);
      doc.removeEventListener('keydown', unlock, true);
    };
  }

  // A spoken prompt at full gain straight to the output, whatever the interface-sound settings say.
  async playVoicePrompt(name: string): Promise<boolean> {
    const ctx = this.context();
    if (!ctx) return false;
    try {
      if (ctx.state === 'suspended') await ctx.resume();
      const key = `voice-${name}`;
      let clip = this.clips.get(key);
      if (!clip) {
        const bytes = await this.env.fetchBytes(`/voice/${name}.mp3`);
        if (!bytes) return false;
        clip = await ctx.decodeAudioData(bytes);
        this.clips.set(key, clip);
      }
      const src = ctx.createBufferSource();
      src.buffer = clip;
      src.connect(ctx.destination);
      src.onended = () => src.disconnect();
      src.start();
      return true;
    } catch {
      return false;
    }
  }
}

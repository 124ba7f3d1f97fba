// The Attention Reminder's clock: one cue said at start and on every interval, kept on the account
// when there is one, silenced and resumed with the time that was left.
import { CLIPS_KEY, listeningAgainText, runningText, saidReport, silencedText, STOPPED_ELSEWHERE, trimClips, clock } from './reminder';
import type { ServerAnswer } from './server';

export type Request = (method: string, path: string, body?: unknown) => Promise<ServerAnswer>;

export interface Voice {
  // A base64 MP3 clip of the text, or null when there is no voice.
  speak(text: string): Promise<string | null>;
  // Plays a clip at the volume; stop() ends whatever is playing.
  play(base64: string, volume: number): Promise<void>;
  // The browser's own speech, used without a voice.
  browserSay(text: string, volume: number): void;
  stop(): void;
}

export interface KeyStore {
  getItem(k: string): string | null;
  setItem(k: string, v: string): void;
}

export interface StartRequest {
  mode: 'objective' | 'custom';
  // The objective's text, or the typed phrase.
  subject: string;
  objective?: string;
  intervalSeconds: number;
}

const ROOT = '/api/student/reminder';

export class ReminderEngine {
  running = false;
  silenced = false;
  message = '';
  subject = '';
  word: string | null = null;
  intervalSeconds = 0;
  private custom = false;
  private dueAt = 0;
  private left = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private said = 0;
  private generated = 0;
  private replayed = 0;
  private voiced = true;
  private words = new Map<string, string | null>();
  private listeners = new Set<() => void>();
  volume = 1;
  // The objective the page would choose now when it follows the habit record ("whatever I am
  // working on now"), else null; read at every cue, so a habit finished meanwhile is not said again.
  follow: () => string | null = () => null;

  constructor(
    private request: Request | null,
    private voice: Voice,
    private store: KeyStore,
    private now: () => number = () => Date.now(),
  ) {}

  subscribe(f: () => void): () => void {
    this.listeners.add(f);
    return () => this.listeners.delete(f);
  }
  private changed() {
    for (const f of this.listeners) f();
  }

  secondsLeft(): number {
    if (!this.running) return 0;
    if (this.silenced) return this.left;
    return Math.max(0, (this.dueAt - this.now()) / 1000);
  }

  // The cue word of an objective, asked of the server once per text; null says the whole text.
  async cueWord(text: string): Promise<string | null> {
    if (this.words.has(text)) return this.words.get(text)!;
    let word: string | null = null;
    if (this.request) {
      const a = await this.request('POST', ROOT + '/keyword', { text });
      if (a.ok && typeof a.data?.keyword === 'string' && a.data.keyword.trim()) word = a.data.keyword.trim();
    }
    this.words.set(text, word);
    return word;
  }

  private clips(): [string, string][] {
    try {
      const raw = JSON.parse(this.store.getItem(CLIPS_KEY) ?? '[]');
      if (Array.isArray(raw)) return raw.filter((e) => Array.isArray(e) && typeof e[0] === 'string' && typeof e[1] === 'string');
      if (raw && typeof raw === 'object') return Object.entries(raw).filter((e): e is [string, string] => typeof e[1] === 'string');
    } catch {
      /* a broken cache is an empty one */
    }
    return [];
  }

  private storeClip(word: string, clip: string) {
    const entries = this.clips().filter(([w]) => w !== word);
    entries.push([word, clip]);
    try {
      this.store.setItem(CLIPS_KEY, JSON.stringify(Object.fromEntries(trimClips(entries))));
    } catch {
      /* the clip is still played; it is synthesised again next time */
    }
  }

  hasClip(word: string): boolean {
    return this.clips().some(([w]) => w === word);
  }

  private schedule(seconds: number) {
    if (this.timer) clearTimeout(this.timer);
    this.dueAt = this.now() + seconds * 1000;
    this.timer = setTimeout(() => void this.fire(), Math.max(0, seconds * 1000));
  }

  async start(r: StartRequest): Promise<void> {
    this.custom = r.mode === 'custom';
    this.subject = r.subject;
    this.intervalSeconds = r.intervalSeconds;
    this.word = this.custom ? r.subject : await this.cueWord(r.subject);
    if (this.request) {
      const body = this.custom
        ? { mode: r.mode, customPhrase: r.subject, intervalSeconds: r.intervalSeconds }
        : { mode: r.mode, objective: r.objective ?? r.subject, intervalSeconds: r.intervalSeconds };
      await this.request('POST', ROOT + '/start', body);
    }
    this.running = true;
    this.silenced = false;
    this.said = this.generated = this.replayed = 0;
    const cached = this.word ? this.hasClip(this.word) : false;
    this.message = runningText({ custom: this.custom, word: this.word, cached });
    this.schedule(this.intervalSeconds);
    this.changed();
    await this.say(false);
  }

  // A reminder already running on the account is taken over by this page.
  async adopt(): Promise<boolean> {
    if (!this.request) return false;
    const a = await this.request('GET', ROOT + '/state');
    const s = a.data;
    if (!a.ok || !s?.running) return false;
    this.custom = s.mode === 'custom';
    this.subject = String((this.custom ? s.customPhrase : s.objective) ?? s.subject ?? '');
    this.word = s.keywordSource === 'verbatim' ? null : typeof s.keyword === 'string' && s.keyword ? s.keyword : this.custom ? this.subject : null;
    this.intervalSeconds = Number(s.intervalSeconds) || 60;
    this.running = true;
    this.silenced = false;
    const started = s.startedAt ? new Date(s.startedAt).toLocaleTimeString() : 'earlier';
    this.message = `Running — started ${started}, every ${clock(this.intervalSeconds)}. This reminder is on your account, not this tab.`;
    this.schedule(Number.isFinite(Number(s.dueInSeconds)) ? Number(s.dueInSeconds) : this.intervalSeconds);
    this.changed();
    return true;
  }

  private async fire(): Promise<void> {
    this.timer = null;
    if (!this.running || this.silenced) return;
    if (this.request) {
      const a = await this.request('GET', ROOT + '/state');
      if (a.ok && a.data && typeof a.data === 'object') {
        const s = a.data;
        if (!s.running) {
          this.halt();
          this.message = STOPPED_ELSEWHERE;
          this.changed();
          return;
        }
        if (typeof s.subject === 'string' && s.subject) this.subject = s.subject;
        if (typeof s.keyword === 'string') this.word = s.keywordSource === 'verbatim' ? null : s.keyword || null;
        const interval = Number(s.intervalSeconds);
        if (Number.isFinite(interval) && interval > 0 && interval !== this.intervalSeconds) {
          this.intervalSeconds = interval;
          this.schedule(Number.isFinite(Number(s.dueInSeconds)) ? Number(s.dueInSeconds) : interval);
        }
      }
    }
    if (!this.timer) this.schedule(this.intervalSeconds);
    const want = this.custom ? null : this.follow();
    if (want && want !== this.subject) await this.retarget(want);
    await this.say();
    if (this.request) await this.request('POST', ROOT + '/fired', {});
  }

  // Moves a running objective reminder on to another objective, here and on the account.
  private async retarget(objective: string): Promise<void> {
    this.subject = objective;
    this.word = await this.cueWord(objective);
    if (this.request) await this.request('PUT', ROOT + '/state', { objective });
  }

  // Says the cue; the report replaces the status except for the first cue of a start, whose
  // status tells how the cue is made.
  private async say(report = true): Promise<void> {
    const text = this.word ?? this.subject;
    if (!text) return;
    const cachedClip = this.clips().find(([w]) => w === text)?.[1];
    let clip: string | null = cachedClip ?? null;
    if (clip) this.replayed++;
    else if (this.voiced) {
      clip = await this.voice.speak(text).catch(() => null);
      if (clip) {
        this.generated++;
        this.storeClip(text, clip);
      } else this.voiced = false;
    }
    this.said++;
    if (clip) await this.voice.play(clip, this.volume).catch(() => undefined);
    else this.voice.browserSay(text, this.volume);
    if (report) this.message = this.report();
    this.changed();
  }

  report(): string {
    return saidReport({ said: this.said, voice: this.voiced, generated: this.generated, replayed: this.replayed, volume: this.volume });
  }

  silence(on: boolean) {
    if (!this.running || on === this.silenced) return;
    if (on) {
      this.left = this.secondsLeft();
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      this.voice.stop();
      this.silenced = true;
      this.message = silencedText(this.left);
    } else {
      this.silenced = false;
      this.schedule(this.left);
      this.message = listeningAgainText(this.left);
    }
    this.changed();
  }

  private halt() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.running = false;
    this.silenced = false;
    this.voice.stop();
  }

  async stop(): Promise<void> {
    const report = this.report();
    this.halt();
    this.message = 'Stopped. ' + report;
    this.changed();
    if (this.request) await this.request('POST', ROOT + '/stop', {});
  }

  // Leaving the page ends this page's timers and sound, never the account's reminder.
  dispose() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.voice.stop();
    this.listeners.clear();
  }
}

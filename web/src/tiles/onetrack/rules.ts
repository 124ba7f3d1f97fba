// OneTrack: one task for the day and a nudge on the person's own interval.
import { readKey, writeKey } from '../../storage';

export const ONETRACK_KEY = 'qv.onetrack.v1';
export const TASK_MAX = 200;
export const MIN_EVERY = 5;
export const MAX_EVERY = 86400;
export const DEFAULT_EVERY = 900;
export const CHECK_MS = 250;
export const BANNER_MS = 30000;

export interface OneTrack {
  task: string;
  everySec: number;
  silenced: boolean;
  nextAt: number;
  fired: number;
  day: string;
}

export function blank(day: string): OneTrack {
  return { task: '', everySec: DEFAULT_EVERY, silenced: false, nextAt: 0, fired: 0, day };
}

const clampEvery = (n: number) => Math.min(MAX_EVERY, Math.max(MIN_EVERY, n));

export function readOneTrack(raw: string | null, day: string): OneTrack {
  const d = blank(day);
  if (!raw) return d;
  try {
    const v = JSON.parse(raw);
    if (!v || typeof v !== 'object') return d;
    const out: OneTrack = {
      task: typeof v.task === 'string' ? v.task.slice(0, TASK_MAX) : '',
      everySec: typeof v.everySec === 'number' && Number.isFinite(v.everySec) ? clampEvery(v.everySec) : DEFAULT_EVERY,
      silenced: v.silenced === true,
      nextAt: typeof v.nextAt === 'number' && Number.isFinite(v.nextAt) ? v.nextAt : 0,
      fired: typeof v.fired === 'number' && v.fired >= 0 ? Math.floor(v.fired) : 0,
      day: typeof v.day === 'string' ? v.day : day,
    };
    return rollDay(out, day);
  } catch {
    return d;
  }
}

export function rollDay(s: OneTrack, day: string): OneTrack {
  return s.day === day ? s : { ...s, day, fired: 0 };
}

export function loadOneTrack(day: string): OneTrack {
  return readOneTrack(readKey(ONETRACK_KEY), day);
}

export function storeOneTrack(s: OneTrack): void {
  writeKey(ONETRACK_KEY, JSON.stringify(s));
}

const HOURS = ['h', 'hr', 'hrs', 'hour', 'hours'];
const MINUTES = ['', 'm', 'min', 'mins', 'minute', 'minutes'];
const SECONDS = ['s', 'sec', 'secs', 'second', 'seconds'];

// A sum of numbers each with an optional unit (a plain number is minutes), clamped to 5 s … 24 h;
// null when unreadable or zero.
export function parseInterval(text: string): number | null {
  const t = text.trim().toLowerCase();
  if (!t) return null;
  const re = /(\d+(?:\.\d+)?)\s*([a-z]*)\s*/gy;
  let total = 0;
  let at = 0;
  let m: RegExpExecArray | null;
  while (at < t.length && (m = re.exec(t))) {
    if (m[0].length === 0) break;
    const n = Number(m[1]);
    const unit = m[2];
    if (HOURS.includes(unit)) total += n * 3600;
    else if (MINUTES.includes(unit)) total += n * 60;
    else if (SECONDS.includes(unit)) total += n;
    else return null;
    at = re.lastIndex;
  }
  if (at !== t.length || total <= 0) return null;
  return clampEvery(Math.round(total));
}

export function setTask(s: OneTrack, task: string, now: number): OneTrack {
  const t = task.slice(0, TASK_MAX);
  return { ...s, task: t, nextAt: t.trim() ? now + s.everySec * 1000 : 0 };
}

export function setEvery(s: OneTrack, everySec: number, now: number): OneTrack {
  return { ...s, everySec, nextAt: s.task.trim() ? now + everySec * 1000 : s.nextAt };
}

// One check: when a nudge is due, the next one is scheduled an interval later and counted for
// today (missed ones are not repeated). Returns whether it fired.
export function check(s: OneTrack, now: number, day: string): { state: OneTrack; fired: boolean } {
  const cur = rollDay(s, day);
  if (!cur.task.trim() || cur.silenced || !cur.nextAt || now < cur.nextAt) return { state: cur, fired: false };
  return { state: { ...cur, nextAt: now + cur.everySec * 1000, fired: cur.fired + 1 }, fired: true };
}

export function everyText(sec: number): string {
  if (sec < 60) return sec + ' sec';
  const h = Math.floor(sec / 3600);
  const m = Math.floor((sec % 3600) / 60);
  const s = sec % 60;
  return [h ? h + ' h' : '', m ? m + ' min' : '', s ? s + ' sec' : ''].filter(Boolean).join(' ');
}

export function countdown(ms: number): string {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function statusLine(s: OneTrack, bannerShown: boolean, now: number): string {
  if (!s.task.trim()) return 'nothing set';
  if (s.silenced) return s.task + ' · silenced';
  if (bannerShown) return s.task + ' · still on it?';
  return s.task + ' · next in ' + countdown(s.nextAt - now);
}

export function footer(fired: number): string {
  return fired ? fired + ' nudge' + (fired === 1 ? '' : 's') + ' today' : 'no nudges yet today';
}

// The chime: three triangle tones a little apart, through one master gain.
export function playChime(ctx: AudioContext): void {
  const master = ctx.createGain();
  master.gain.value = 0.9;
  master.connect(ctx.destination);
  const t0 = ctx.currentTime;
  [660, 880, 1320].forEach((f, i) => {
    const start = t0 + i * 0.16;
    const end = start + (i === 2 ? 0.7 : 0.3);
    const osc = ctx.createOscillator();
    osc.type = 'triangle';
    osc.frequency.value = f;
    const g = ctx.createGain();
    g.gain.setValueAtTime(0, start);
    g.gain.linearRampToValueAtTime(0.9, start + 0.02);
    g.gain.linearRampToValueAtTime(0, end);
    osc.connect(g).connect(master);
    osc.start(start);
    osc.stop(end + 0.02);
  });
}

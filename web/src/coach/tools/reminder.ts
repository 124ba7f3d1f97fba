// The Attention Reminder's texts and its choice of what to say.
import { HABITS, GAMES, type HabitState } from './habits';

export const CLIPS_KEY = 'klyme.reminder.clips.v1';
export const CLIPS_MAX_CHARS = 1_500_000;
export const CUSTOM_MAX = 120;

export function clock(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

export function countdownText(state: { running: boolean; silenced: boolean; left: number }): { label: string; time: string } {
  if (!state.running) return { label: 'Next reminder', time: '--:--' };
  if (state.silenced) return { label: 'Silenced — paused at …', time: clock(state.left) };
  return { label: 'Next reminder in ' + clock(state.left), time: clock(state.left) };
}

// The objectives are the habits; "auto" takes the active habit, else the first unfinished one.
export function objectives(s: HabitState): { id: string; text: string }[] {
  const current = HABITS.find((h) => s.habits[h.id]?.games.filter(Boolean).length !== GAMES);
  return HABITS.map((h) => {
    const done = s.habits[h.id]?.games.every(Boolean);
    return { id: h.id, text: h.name + (done ? ' (done)' : h === current ? ' (current)' : '') };
  });
}

export function autoObjective(s: HabitState): string {
  const unfinished = HABITS.find((h) => !s.habits[h.id]?.games.every(Boolean));
  return (unfinished ?? HABITS[0]).name;
}

// Why a start is refused, or null.
export function startRefusal(mode: 'objective' | 'custom', subject: string, interval: number): string | null {
  if (!subject.trim()) {
    return mode === 'custom' ? 'Type the word or phrase you want said.' : 'Nothing to remind you about yet — the Habit Tracker decides what this says.';
  }
  if (!Number.isFinite(interval) || interval <= 0) return 'The interval has to be a positive number.';
  return null;
}

export function runningText(opts: { custom: boolean; word: string | null; cached: boolean }): string {
  if (!opts.word) return 'Running — the Klyme server could not distil a cue word, so it says the whole objective.';
  return (
    (opts.custom ? `Running — your own cue, “${opts.word}”` : `Running — the cue is “${opts.word}”`) +
    (opts.cached ? ', already cached' : ', synthesised once and then replayed') +
    '.'
  );
}

export function saidReport(n: { said: number; voice: boolean; generated: number; replayed: number; volume: number }): string {
  const how = n.voice ? 'ElevenLabs' + ` · ${n.generated} generated, ${n.replayed} replayed from cache` : "the browser's voice";
  const vol = n.volume === 0 ? ' · muted' : ` · at ${Math.round(n.volume * 100)}%`;
  return `Said ${n.said}× with ${how}${vol}.`;
}

export const silencedText = (left: number) => `Silenced — nothing will be said until you switch this back on. ${clock(left)} was left.`;
export const listeningAgainText = (left: number) => `Listening again — next in ${clock(left)}.`;
export const STOPPED_ELSEWHERE = 'Stopped somewhere else — this reminder is off.';

// The clip cache keeps the newest entries up to the character limit.
export function trimClips(entries: [string, string][], max = CLIPS_MAX_CHARS): [string, string][] {
  const out: [string, string][] = [];
  let size = 0;
  for (let i = entries.length - 1; i >= 0; i--) {
    const len = entries[i][0].length + entries[i][1].length;
    if (size + len > max) break;
    size += len;
    out.unshift(entries[i]);
  }
  return out;
}

// The Habit Tracker's rules: three habits, five clean games each, strictly in order.
export interface Habit {
  id: 'recall' | 'poke' | 'zone';
  name: string;
  why: string;
  watch: string;
}

export const HABITS: Habit[] = [
  {
    id: 'recall',
    name: 'Recall from base on time',
    why: 'Going back with gold to spend, before you are forced out, is the cheapest lead in the game.',
    watch: 'Watch your gold and the wave: recall after a crash, not when you are already low.',
  },
  {
    id: 'poke',
    name: 'Avoid unnecessary poke damage from abilities',
    why: 'Every free hit you take is health you cannot trade with later.',
    watch: 'Watch the enemy cooldowns and stand out of their range while they are up.',
  },
  {
    id: 'zone',
    name: 'Zone the opponent instead of hitting the wave when ahead on HP',
    why: 'A health lead is worth most when you use it to deny gold and experience.',
    watch: 'When you are ahead on health, step forward and hold space instead of last-hitting.',
  },
];

export const GAMES = 5;
export const STORE_KEY = 'klyme.habits.v1';

export interface HabitEntry {
  games: boolean[];
  unlocked: boolean;
  completedAt: string | null;
}

export interface HabitState {
  v: 1;
  habits: Record<string, HabitEntry>;
}

const ticks = (e: HabitEntry | undefined) => (e ? e.games.filter(Boolean).length : 0);
const done = (e: HabitEntry | undefined) => ticks(e) === GAMES;

export function emptyState(): HabitState {
  const habits: Record<string, HabitEntry> = {};
  HABITS.forEach((h, i) => (habits[h.id] = { games: Array(GAMES).fill(false), unlocked: i === 0, completedAt: null }));
  return { v: 1, habits };
}

// A loaded state is made whole again: unknown shapes start over, and ticks of a habit that is
// still locked are cleared.
export function normalise(raw: unknown, now: () => string = () => new Date().toISOString()): HabitState {
  const out = emptyState();
  const src = raw && typeof raw === 'object' ? ((raw as { habits?: unknown }).habits as Record<string, any>) : null;
  let open = true;
  for (const h of HABITS) {
    const e = src && typeof src === 'object' ? src[h.id] : null;
    const games = Array.from({ length: GAMES }, (_, i) => open && Array.isArray(e?.games) && e.games[i] === true);
    const complete = games.every(Boolean);
    out.habits[h.id] = {
      games,
      unlocked: open,
      completedAt: complete ? (typeof e?.completedAt === 'string' ? e.completedAt : now()) : null,
    };
    open = open && complete;
  }
  return out;
}

export function totalTicks(s: HabitState): number {
  return HABITS.reduce((n, h) => n + ticks(s.habits[h.id]), 0);
}

// Ticking a game of a locked habit is refused with the reason.
export function toggleRefusal(s: HabitState, habit: string): string | null {
  const i = HABITS.findIndex((h) => h.id === habit);
  if (i <= 0) return null;
  const prev = HABITS[i - 1];
  if (done(s.habits[prev.id]) && s.habits[habit]?.unlocked !== false) return null;
  return `Finish “${prev.name}” first — ${ticks(s.habits[prev.id])}/5.`;
}

// Unticking a game of a completed habit while later habits have ticks asks first.
export function untickQuestion(s: HabitState, habit: string, game: number): string | null {
  const i = HABITS.findIndex((h) => h.id === habit);
  const e = s.habits[habit];
  if (i < 0 || !e || !done(e) || !e.games[game]) return null;
  const later = HABITS.slice(i + 1).filter((h) => ticks(s.habits[h.id]) > 0);
  if (!later.length) return null;
  const list = later.map((h) => `“${h.name}” (${ticks(s.habits[h.id])} ticked)`).join(' and ');
  return `Unticking this takes you back to 4/5, which re-locks ${list} and clears it.\n\nUntick anyway?`;
}

export function toggle(s: HabitState, habit: string, game: number, next: boolean, now: () => string = () => new Date().toISOString()): HabitState {
  const copy: HabitState = { v: 1, habits: {} };
  for (const h of HABITS) copy.habits[h.id] = { ...s.habits[h.id], games: [...s.habits[h.id].games] };
  copy.habits[habit].games[game] = next;
  // Re-deriving locks clears later habits when this one drops below five.
  const fixed = normalise(copy, now);
  return fixed;
}

export function statusText(s: HabitState): string {
  const total = totalTicks(s);
  if (total === HABITS.length * GAMES) return 'All three habits, five games each. That is the whole programme — reset it when you want another run.';
  const current = HABITS.find((h) => !done(s.habits[h.id]))!;
  const n = ticks(s.habits[current.id]);
  if (n === 0 && current !== HABITS[0]) return `“${current.name}” is unlocked. That is the only one to think about now.`;
  return `Working on “${current.name}” — ${n}/5.`;
}

export function progressText(s: HabitState): string {
  return `${totalTicks(s)} / 15`;
}

export type SyncState = 'local' | 'connecting' | 'syncing' | 'synced' | 'cached' | 'no-account';

const BADGES: Record<SyncState, [string, string]> = {
  local: ['local', 'Ticks are stored in this browser only.'],
  connecting: ['…', 'Connecting to the Klyme server.'],
  syncing: ['syncing', 'Sending this to your Klyme account.'],
  synced: ['synced', 'Saved to your Klyme account — the Klyme app sees the same ticks.'],
  cached: ['cached', 'Saved in this browser. It will reach your account when the server is reachable again.'],
  'no-account': ['local', 'No Klyme account is set, so ticks stay in this browser. Set one in the sidebar.'],
};

export function syncBadge(state: SyncState, queued: number): { label: string; title: string } {
  const [label, title] = BADGES[state];
  return { label: queued > 0 ? `${label} · ${queued}` : label, title };
}

export const RESET_QUESTION = 'Clear all fifteen ticks and start from habit one?';
export const RESET_DONE = 'Back to the start. Habit one is the only one open.';

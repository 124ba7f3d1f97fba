// Games live in page memory under the tile's slot and the game's id, so a games tile that is drawn
// again (moved, refocused, sent to another screen) finds its games where it left them. Closing the
// tile forgets them.
//
// A tile sent to another screen is drawn by that screen's own window, whose memory is its own: every
// change is therefore also told to the other windows (GAMES_EVENT), which keep it under the same
// slot, and a screen that takes a games tile over starts from the games the canvas sends with it.
//
// The memory belongs to the page's account (a change of account starts the page afresh), and
// a change told by a window of another account is not kept.
import { emit, subscribe } from '../../framework';
import { currentAccount } from '../../storage';

export const GAMES_EVENT = 'canvas:games';

const memory = new Map<string, unknown>();

const key = (slot: string, game: string) => slot + '::' + game;

export function recall<T>(slot: string, game: string): T | undefined {
  return memory.get(key(slot, game)) as T | undefined;
}

export function remember(slot: string, game: string, value: unknown): void {
  memory.set(key(slot, game), value);
}

// A change made by the person or by Velu here: kept, and told to the other windows.
export function share(slot: string, game: string, value: unknown): void {
  remember(slot, game, value);
  void emit(GAMES_EVENT, { slot, game, value, account: currentAccount() });
}

// Forgets every game of a slot (the canvas calls this when the tile is closed).
export function forgetGames(slot: string): void {
  const prefix = slot + '::';
  for (const k of [...memory.keys()]) if (k.startsWith(prefix)) memory.delete(k);
}

// Every game kept for a slot, by game id; none when nothing is kept.
export function gamesOf(slot: string): Record<string, unknown> | undefined {
  const prefix = slot + '::';
  let out: Record<string, unknown> | undefined;
  for (const [k, v] of memory) if (k.startsWith(prefix)) (out ??= {})[k.slice(prefix.length)] = v;
  return out;
}

// Takes over the games another window sent with a tile, in place of what this one kept.
export function adoptGames(slot: string, games: Record<string, unknown>): void {
  forgetGames(slot);
  for (const [game, value] of Object.entries(games)) remember(slot, game, value);
}

// Keeps what the other windows change; returns the function that stops listening.
export function followGames(): () => void {
  return subscribe<{ slot?: unknown; game?: unknown; value?: unknown; account?: unknown }>(GAMES_EVENT, (e) => {
    const p = e.payload;
    if (!p || !p.account || p.account !== currentAccount()) return;
    if (typeof p.slot === 'string' && typeof p.game === 'string' && p.value !== undefined) remember(p.slot, p.game, p.value);
  });
}

// Games live in page memory under the tile's slot and the game's id, so a games tile that is drawn
// again (moved, refocused, sent to another screen) finds its games where it left them. Closing the
// tile forgets them.
const memory = new Map<string, unknown>();

const key = (slot: string, game: string) => slot + '::' + game;

export function recall<T>(slot: string, game: string): T | undefined {
  return memory.get(key(slot, game)) as T | undefined;
}

export function remember(slot: string, game: string, value: unknown): void {
  memory.set(key(slot, game), value);
}

// Forgets every game of a slot (the canvas calls this when the tile is closed).
export function forgetGames(slot: string): void {
  const prefix = slot + '::';
  for (const k of [...memory.keys()]) if (k.startsWith(prefix)) memory.delete(k);
}

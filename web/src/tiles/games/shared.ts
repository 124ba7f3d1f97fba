// What the game bodies share: their state kept in page memory under the slot, and the controls
// each hands to the shelf.
import { useCallback, useRef, useState } from 'react';
import { recall, remember, share } from './store';
import { systemRandom, type Random } from './random';

export interface GameControls {
  play(code: number | undefined): string;
  power(n: number | undefined): string;
  flag(): string;
  status(): string;
  restart(): void;
}

export interface GameProps {
  slot: string;
  random?: Random;
  onControls(c: GameControls | null): void;
  onStatus(text: string): void;
  onExit(): void;
}

// Her reply comes a moment after the person's move, so the board shows "Velu is playing…".
export const VELU_DELAY_MS = 450;

// State that lives in page memory: every update is remembered at once and read back through the
// ref, so voice controls see a move made a moment ago even before React draws it.
export function useGameState<T>(slot: string, game: string, init: () => T): [T, (next: T) => void, { current: T }] {
  const [state, setState] = useState<T>(() => {
    const known = recall<T>(slot, game);
    if (known !== undefined) return known;
    const fresh = init();
    remember(slot, game, fresh);
    return fresh;
  });
  const ref = useRef(state);
  const update = useCallback(
    (next: T) => {
      ref.current = next;
      share(slot, game, next);
      setState(next);
    },
    [slot, game],
  );
  return [state, update, ref];
}

export function gameRandom(r?: Random): Random {
  return r ?? systemRandom;
}

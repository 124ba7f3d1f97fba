// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GamesTile, type ShelfControls } from '../src/tiles/games/GamesTile';
import { seededRandom } from '../src/tiles/games/random';
import { forgetGames } from '../src/tiles/games/store';
import { VELU_DELAY_MS } from '../src/tiles/games/shared';
import { freshStorage } from './helpers';

// A seed whose first toss gives the person X (a value under one half).
const seedFor = (youX: boolean) => {
  for (let s = 1; ; s++) if (seededRandom(s)() < 0.5 === youX) return s;
};

function mount(seed: number, slot = 'games:t1') {
  let controls: ShelfControls | null = null;
  const statuses: string[] = [];
  const view = render(
    <GamesTile slot={slot} random={seededRandom(seed)} onControls={(c) => (controls = c)} onStatus={(s) => statuses.push(s)} />,
  );
  return { view, c: () => controls!, status: () => statuses.at(-1) ?? '' };
}

describe('the games tile by the assistant\'s controls', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    freshStorage();
  });
  afterEach(() => {
    cleanup();
    forgetGames('games:t1');
    vi.useRealTimers();
  });

  it('answers for no open game, then plays Tic-Tac-Toe by voice', async () => {
    const { c, status } = mount(seedFor(true));
    expect([c().play(105), c().power(1), c().flag(), c().status()]).toEqual(['no-game', 'no-game', 'no-game', 'nothing open']);
    act(() => void c().newGame());
    expect(c().status()).toBe('you are X · your move');
    let word = '';
    act(() => void (word = c().play(5)));
    expect(word).toBe('ok');
    expect(c().play(1)).toBe('not-your-turn');
    expect(status()).toBe('Tic-Tac-Toe · you are X · Velu is playing');
    await act(() => vi.advanceTimersByTimeAsync(VELU_DELAY_MS));
    expect(c().status()).toBe('you are X · your move');
    expect(c().play(5)).toBe('taken');
    expect(c().play(100 + 3 * 16)).toBe('no-cells');
    expect(c().power(1)).toBe('no-power');
    expect(c().flag()).toBe('no-flags');
  });

  it('when Velu starts she takes the top left corner', async () => {
    const { c, view } = mount(seedFor(false));
    act(() => void c().newGame(1));
    await act(() => vi.advanceTimersByTimeAsync(VELU_DELAY_MS));
    expect(view.getByRole('button', { name: 'top left X' })).toBeTruthy();
  });

  it('plays Minesweeper: a spoken square, flag mode, levels, and "top right" on Expert', async () => {
    const { c, view, status } = mount(3);
    act(() => void c().newGame(3));
    let w = '';
    // The first move starts the clock between two of its ticks: it reads zero, not below.
    vi.setSystemTime(Date.now() + 400);
    act(() => void (w = c().play(5)));
    expect(w).toBe('ok');
    expect(view.container.querySelectorAll('.ms-digits')[1].textContent).toBe('000');
    expect(view.container.querySelector('[data-cell="40"]')!.className).toContain('revealed');
    expect(status()).toMatch(/^Minesweeper · Beginner · 10 mines left$/);
    act(() => void (w = c().flag()));
    expect(status()).toBe('Minesweeper · Beginner · 10 mines left · flag armed');
    const hidden = [...view.container.querySelectorAll('.ms-cell.hidden')].map((e) => Number(e.getAttribute('data-cell')));
    const corner = [0, 8, 72, 80].find((cell) => hidden.includes(cell))!;
    const code = { 0: 1, 8: 3, 72: 7, 80: 9 }[corner as 0 | 8 | 72 | 80];
    act(() => void (w = c().play(code)));
    expect(w).toBe('ok');
    expect(status()).toBe('Minesweeper · Beginner · 9 mines left · flag armed');
    expect(c().power(4)).toBe('no-power');
    act(() => void (w = c().power(3)));
    expect(w).toBe('ok');
    // A fresh board starts with flag mode off.
    expect(status()).toBe('Minesweeper · Expert · 99 mines left');
    act(() => void (w = c().play(3)));
    expect(w).toBe('ok');
    expect(view.container.querySelector('[data-cell="29"]')!.className).toContain('revealed');
    expect(status()).toMatch(/^Minesweeper · Expert · /);
    // A new game while one is going asks first; until answered, a move changes nothing.
    act(() => void c().newGame());
    expect(view.getByRole('dialog').textContent).toContain('Start a fresh Expert board?');
    expect(c().play(5)).toBe('taken');
    // The question is the pages' one kind of dialog: over the window, not inside the tile, and
    // Escape keeps the game going.
    expect(view.container.contains(view.getByRole('dialog'))).toBe(false);
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    expect(view.queryByRole('dialog')).toBeNull();
    expect(status()).toMatch(/^Minesweeper · Expert · /);
  });

  it('plays Conquest: powers by number, and the game is found again when the tile is drawn anew', async () => {
    const { c, view } = mount(seedFor(true));
    act(() => void c().newGame(2));
    expect(c().power(2)).toBe('no-energy');
    expect(c().power(5)).toBe('no-power');
    let w = '';
    act(() => void (w = c().play(5)));
    expect(w).toBe('ok');
    await act(() => vi.advanceTimersByTimeAsync(VELU_DELAY_MS));
    expect(c().status()).toBe('you are X · your move · 2⚡');
    view.unmount();
    const again = mount(seedFor(true));
    expect(again.c().status()).toBe('you are X · your move · 2⚡');
    expect(again.view.container.querySelectorAll('.cq-cell.you')).toHaveLength(1);
  });

  it('a Conquest click that is refused says why, and the next move clears it', async () => {
    const { c, view } = mount(seedFor(true));
    act(() => void c().newGame(2));
    const said = () => view.container.querySelector('.cq-refused')?.textContent ?? null;
    // One energy at the start: Double costs four, Strike three.
    for (const [power, want] of [['Double', 'not enough energy for that yet'], ['Strike', 'not enough energy for that yet']]) {
      act(() => view.getByRole('button', { name: new RegExp('^\\S+ ' + power + ' ') }).click());
      expect(said()).toBe(want);
    }
    act(() => view.getByRole('button', { name: 'row 1 column 1 empty' }).click());
    expect(said()).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(VELU_DELAY_MS));
    act(() => view.getByRole('button', { name: 'row 1 column 1 X' }).click());
    expect(said()).toBe('that square is taken — say another');
  });
});

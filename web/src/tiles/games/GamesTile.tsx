// The games shelf and the open game; its controls let the voice loop play whichever game is open.
import { useEffect, useRef, useState } from 'react';
import type { GamesControls } from '../types';
import { Conquest } from './Conquest';
import { Minesweeper } from './Minesweeper';
import type { Random } from './random';
import type { GameControls } from './shared';
import { recall, share } from './store';
import { TicTacToe } from './TicTacToe';
import './games.css';

export const GAMES = [
  { n: 1, id: 'ttt', name: 'Tic-Tac-Toe', glyph: '#', blurb: 'Three in a row against Velu, who has never lost.' },
  { n: 2, id: 'conquest', name: 'Conquest', glyph: '⚔', blurb: 'Four, five or six in a row, with powers — and she keeps a Strike.' },
  { n: 3, id: 'minesweeper', name: 'Minesweeper', glyph: '✹', blurb: 'Clear the field by voice or by hand. The first square is always safe.' },
] as const;

export type GameId = (typeof GAMES)[number]['id'];

export interface ShelfControls extends GamesControls {
  status(): string;
}

export interface GamesTileProps {
  slot: string;
  random?: Random;
  onControls(c: ShelfControls | null): void;
  onStatus(text: string): void;
}

export function GamesTile({ slot, random, onControls, onStatus }: GamesTileProps) {
  const [open, setOpenState] = useState<GameId | null>(() => recall<GameId | null>(slot, 'open') ?? null);
  const openRef = useRef(open);
  const game = useRef<GameControls | null>(null);
  // A restart asked for before the game's controls arrive (opening and restarting in one go).
  const setOpen = (g: GameId | null) => {
    openRef.current = g;
    share(slot, 'open', g);
    setOpenState(g);
  };

  useEffect(() => {
    if (!open) onStatus('');
  }, [open]);

  useEffect(() => {
    const noGame = () => 'no-game';
    onControls({
      play: (code) => (openRef.current && game.current ? game.current.play(code) : noGame()),
      power: (n) => (openRef.current && game.current ? game.current.power(n) : noGame()),
      flag: () => (openRef.current && game.current ? game.current.flag() : noGame()),
      status: () => (openRef.current && game.current ? game.current.status() : 'nothing open'),
      newGame: (n) => {
        const named = GAMES.find((g) => g.n === n);
        if (named) {
          if (openRef.current === named.id) game.current?.restart();
          else setOpen(named.id);
          return 'ok';
        }
        if (openRef.current) game.current?.restart();
        else setOpen('ttt');
        return 'ok';
      },
    });
    return () => onControls(null);
  }, []);

  const info = GAMES.find((g) => g.id === open);
  const props = {
    slot,
    random,
    onControls: (c: GameControls | null) => {
      game.current = c;
    },
    onStatus: (text: string) => info && onStatus(info.name + ' · ' + text),
    onExit: () => setOpen(null),
  };

  if (open === 'ttt') return <TicTacToe key="ttt" {...props} />;
  if (open === 'conquest') return <Conquest key="conquest" {...props} />;
  if (open === 'minesweeper') return <Minesweeper key="minesweeper" {...props} />;
  return (
    <div className="games-shelf">
      <div className="games-title">Games</div>
      <div className="muted small">Something small to play. Say the moves out loud.</div>
      <ul className="games-list">
        {GAMES.map((g) => (
          <li key={g.id} className="games-card">
            <span className="games-glyph">{g.glyph}</span>
            <span className="games-text">
              <span className="games-name">{g.name}</span>
              <span className="muted small">{g.blurb}</span>
            </span>
            <button onClick={() => setOpen(g.id)}>Play ›</button>
          </li>
        ))}
      </ul>
    </div>
  );
}

// The row above every game board: back to the shelf, the game's own controls, and a fresh start.
import type { ReactNode } from 'react';

export function GameHead({ onExit, marks, onNewGame, newGameTitle, children }: {
  onExit(): void;
  // Games against Velu show which mark each side plays beside the back button.
  marks?: { you: string; velu: string };
  onNewGame(): void;
  newGameTitle?: string;
  children?: ReactNode;
}) {
  return (
    <div className="game-head">
      <button className="ghost" onClick={onExit}>
        ‹ Games
      </button>
      {marks && (
        <span className="game-vs">
          <span>You {marks.you}</span> <span className="muted">vs</span> <span>Velu {marks.velu}</span>
        </span>
      )}
      {children}
      <button className="ghost" title={newGameTitle} onClick={onNewGame}>
        New game
      </button>
    </div>
  );
}

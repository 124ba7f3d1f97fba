// Tic-Tac-Toe against Velu.
import { useEffect, useRef } from 'react';
import { cellOf } from './cells';
import { GameHead } from './GameHead';
import { gameRandom, useGameState, VELU_DELAY_MS, type GameProps } from './shared';
import { CELL_NAMES, newTtt, playTtt, tttStatus, veluTtt, type TttState } from './tictactoe';

export function TicTacToe({ slot, random, onControls, onStatus, onExit }: GameProps) {
  const rnd = gameRandom(random);
  const [s, update, ref] = useGameState<TttState>(slot, 'ttt', () => newTtt(rnd));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Her move, a moment after it became hers.
  useEffect(() => {
    if (s.turn !== 'velu' || s.over) return;
    timer.current = setTimeout(() => update(veluTtt(ref.current)), VELU_DELAY_MS);
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [s]);

  useEffect(() => {
    onStatus(tttStatus(s));
  }, [s]);

  const playCell = (cell: number | undefined) => {
    const r = playTtt(ref.current, cell);
    if (r.state !== ref.current) update(r.state);
    return r.word;
  };
  const restart = () => update(newTtt(rnd));

  useEffect(() => {
    onControls({
      play: (code) => playCell(code === undefined ? undefined : cellOf(code, 3, 3) < 0 ? 9 : cellOf(code, 3, 3)),
      power: () => 'no-power',
      flag: () => 'no-flags',
      status: () => tttStatus(ref.current),
      restart,
    });
    return () => onControls(null);
  }, []);

  const result = s.over?.result;
  return (
    <div className="game ttt">
      <GameHead onExit={onExit} marks={s} onNewGame={restart} newGameTitle="Toss again and start over" />
      <div className="ttt-board" role="grid">
        {s.board.map((c, i) => (
          <button
            key={i}
            className={'ttt-cell' + (s.over?.line.includes(i) ? ' win' : '') + (s.hers === i ? ' hers' : '')}
            aria-label={CELL_NAMES[i] + ' ' + (c || 'empty')}
            onClick={() => playCell(i)}
          >
            {c}
          </button>
        ))}
      </div>
      {result ? (
        <div className="game-result">
          <span>{result === 'you' ? 'You beat her.' : result === 'velu' ? 'Velu takes it.' : 'A draw — the best there is against a perfect player.'}</span>
          <button onClick={restart}>Play again</button>
        </div>
      ) : (
        <div className="game-hint muted">
          {s.turn === 'velu' ? 'Velu is playing…' : 'Say a square — “top left”, “centre”, “bottom right”, or “row two column three” — “new game” deals again.'}
        </div>
      )}
    </div>
  );
}

// Conquest against Velu: a board, the energy meter, her Strike and the four powers.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { gameAnswer } from '../../canvas/intents';
import { cellOf } from './cells';
import { GameHead } from './GameHead';
import { armPower, conquestHint, conquestStatus, MODES, newConquest, playConquest, POWERS, veluConquest, type ConquestState, type Mode } from './conquest';
import { gameRandom, useGameState, VELU_DELAY_MS, type GameProps } from './shared';

export function Conquest({ slot, random, onControls, onStatus, onExit }: GameProps) {
  const rnd = gameRandom(random);
  const [s, update, ref] = useGameState<ConquestState>(slot, 'conquest', () => newConquest(MODES[0], rnd));
  const [, setThinking] = useState(false);
  // What a refused click answers (a power she cannot afford, a square that is not hers): the same
  // words the voice answer says, shown until the board changes.
  const [refused, setRefused] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (s.turn !== 'velu' || s.over) return;
    setThinking(true);
    timer.current = setTimeout(() => {
      update(veluConquest(ref.current));
      setThinking(false);
    }, VELU_DELAY_MS);
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [s]);

  useEffect(() => {
    onStatus(conquestStatus(s));
    setRefused(null);
  }, [s]);

  const apply = (r: { word: string; state: ConquestState }) => {
    if (r.state !== ref.current) update(r.state);
    return r.word;
  };
  const click = (r: { word: string; state: ConquestState }) => {
    const word = apply(r);
    setRefused(word === 'ok' ? null : gameAnswer(word, false));
  };
  const start = (mode: Mode) => update(newConquest(mode, rnd));
  const size = s.mode.size;

  useEffect(() => {
    onControls({
      play: (code) => {
        const n = ref.current.mode.size;
        return apply(playConquest(ref.current, code === undefined ? undefined : cellOf(code, n, n)));
      },
      power: (n) => apply(armPower(ref.current, n)),
      flag: () => 'no-flags',
      status: () => conquestStatus(ref.current),
      restart: () => start(ref.current.mode),
    });
    return () => onControls(null);
  }, []);

  const result = s.over?.result;
  return (
    <div className="game conquest">
      <GameHead onExit={onExit} marks={s} onNewGame={() => start(s.mode)} newGameTitle="Toss again and start over">
        <span className="cq-energy" title="One more every turn">
          {'⚡'.repeat(s.energy)}
        </span>
        <span className="cq-strike" title={s.herStrikes ? 'Velu has one Strike, and she saves it for a fork she cannot block' : 'Velu has spent her Strike'}>
          {'Velu ✸ ' + (s.herStrikes ? '1' : 'spent')}
        </span>
      </GameHead>
      <div className="cq-modes">
        {MODES.map((m) => (
          <button
            key={m.id}
            className={'ghost small' + (m.id === s.mode.id ? ' on' : '')}
            title={m.blurb}
            disabled={!s.over && s.cells.some((c) => c)}
            onClick={() => start(m)}
          >
            {m.name} <span className="muted">{m.blurb}</span>
          </button>
        ))}
      </div>
      <div
        className="cq-board"
        style={{ gridTemplateColumns: `repeat(${size}, 1fr)`, gridTemplateRows: `repeat(${size}, 1fr)`, ['--cq-size' as string]: size } as CSSProperties}
        role="grid"
      >
        {s.cells.map((c, i) => (
          <button
            key={i}
            className={
              'cq-cell' + (c ? ' ' + (c === s.you ? 'you' : 'velu') : '') + (s.over?.line.includes(i) ? ' win' : '') + (s.hers.includes(i) ? ' hers' : '') +
              (s.picked.includes(i) ? ' picked' : '')
            }
            aria-label={`row ${Math.floor(i / size) + 1} column ${(i % size) + 1} ${c || 'empty'}`}
            onClick={() => click(playConquest(ref.current, i))}
          >
            {c}
          </button>
        ))}
      </div>
      <div className="cq-powers">
        {POWERS.map((p) => (
          <button
            key={p.n}
            className={'ghost small cq-power' + (s.armed?.n === p.n ? ' armed' : '') + (s.energy < p.cost ? ' poor' : '')}
            title={`${p.name} — ${p.cost}⚡. ${p.blurb} Say “power ${p.n}”.`}
            onClick={() => click(armPower(ref.current, p.n))}
          >
            {p.glyph} {p.name} <span className="muted">{p.cost}⚡</span> <span className="cq-n">{p.n}</span>
          </button>
        ))}
      </div>
      {result ? (
        <div className="game-result">
          <span>{result === 'you' ? 'You took it off her.' : result === 'velu' ? 'Velu takes it.' : 'A draw — on a board this size, that is a hard-fought one.'}</span>
          <button onClick={() => start(s.mode)}>Play again</button>
        </div>
      ) : refused ? (
        <div className="game-hint cq-refused" role="status">
          {refused}
        </div>
      ) : (
        <div className="game-hint muted">{conquestHint(s)}</div>
      )}
      {s.herWord && s.turn === 'you' && !result ? <div className="cq-word">{s.herWord}</div> : null}
    </div>
  );
}

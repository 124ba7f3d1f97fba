// Minesweeper: clicks, touch, keyboard and voice on one board, with best times per level.
import { useEffect, useRef, useState } from 'react';
import { play as playSound } from '../../sound';
import { readKey, writeKey } from '../../storage';
import { Modal } from '../../ui/Modal';
import { cellOf } from './cells';
import { GameHead } from './GameHead';
import {
  BEST_KEY, chord, counter, cycleFlag, flaggedAround, LEVELS, mineDelay, minesLeft, msStatus, newBoard, readBestTimes, recordBest, reveal,
  SOUND_KEY, wrongFlags, type Board, type Level,
} from './minesweeper';
import { gameRandom, useGameState, type GameProps } from './shared';

export const TICK_MS = 200;
export const RIPPLE_MS = 480;
export const HINT_MS = 2600;
export const HOLD_MS = 420;
export const TOUCH_SLOP_PX = 10;
export const TOUCH_GUARD_MS = 800;
export const COMPACT_BELOW_PX = 490;

interface MsGame {
  level: number;
  board: Board;
  armed: boolean;
  startAt: number;
  stopAt: number;
  newBest: boolean;
}

const levelOf = (n: number): Level => LEVELS.find((l) => l.n === n) ?? LEVELS[0];
const fresh = (n: number): MsGame => {
  const l = levelOf(n);
  return { level: l.n, board: newBoard(l.cols, l.rows, l.mines), armed: false, startAt: 0, stopAt: 0, newBest: false };
};
const soundOn = () => readKey(SOUND_KEY) !== '0';
const sound = (slot: string, opts?: { weight?: number; lifted?: boolean }) => {
  if (soundOn()) void playSound(slot, opts);
};

export function Minesweeper({ slot, random, onControls, onStatus, onExit }: GameProps) {
  const rnd = gameRandom(random);
  const [g, update, ref] = useGameState<MsGame>(slot, 'minesweeper', () => fresh(1));
  const [ask, setAsk] = useState<number | null>(null);
  const askRef = useRef<number | null>(null);
  askRef.current = ask;
  const [hint, setHint] = useState('');
  const [cursor, setCursor] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const [help, setHelp] = useState(false);
  const [compact, setCompact] = useState(false);
  const [sfx, setSfx] = useState(soundOn);
  const [rippleAt, setRippleAt] = useState(0);
  const rootRef = useRef<HTMLDivElement>(null);
  const touch = useRef<{ x: number; y: number; cell: number; timer: ReturnType<typeof setTimeout> | null; held: boolean } | null>(null);
  const lastTouch = useRef(0);
  const hintTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const level = levelOf(g.level);
  const b = g.board;

  const flash = (text: string) => {
    setHint(text);
    if (hintTimer.current) clearTimeout(hintTimer.current);
    hintTimer.current = setTimeout(() => setHint(''), HINT_MS);
  };

  useEffect(() => {
    if (b.phase !== 'playing') return;
    const t = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(t);
  }, [b.phase]);

  useEffect(() => {
    onStatus(msStatus(level, b, g.armed));
  }, [g]);

  useEffect(() => {
    const el = rootRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setCompact(el.clientHeight < COMPACT_BELOW_PX));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Applies a new board: the clock, sounds and the best time follow its phase.
  const commit = (next: Board, before: MsGame) => {
    const t = Date.now();
    const out: MsGame = { ...before, board: next };
    if (before.board.phase === 'ready' && next.phase !== 'ready') out.startAt = t;
    if (next.phase === 'won' && before.board.phase !== 'won') {
      out.stopAt = t;
      const secs = Math.floor((t - (out.startAt || t)) / 1000);
      try {
        const r = recordBest(readBestTimes(readKey(BEST_KEY)), levelOf(before.level).id, secs);
        if (r.isNew) writeKey(BEST_KEY, JSON.stringify(r.best));
        out.newBest = r.isNew;
      } catch {
        out.newBest = false;
      }
      sound('ms-win');
    } else if (next.phase === 'lost' && before.board.phase !== 'lost') {
      out.stopAt = t;
      sound('ms-boom');
    } else if (next.revealedCount > before.board.revealedCount) {
      sound('ms-reveal', { weight: next.revealedCount - before.board.revealedCount });
    }
    if (next.ripple.length) setRippleAt(t);
    update(out);
  };

  const open = (cell: number): string => {
    const cur = ref.current;
    const bd = cur.board;
    if (bd.phase === 'won' || bd.phase === 'lost') return 'over';
    if (bd.state[cell] === 'flagged') {
      flash('Flagged square protected. Remove its flag to reveal it.');
      return 'taken';
    }
    if (bd.state[cell] === 'revealed') return chordAt(cell);
    const next = reveal(bd, cell, rnd);
    if (next === bd) return 'taken';
    commit(next, cur);
    return 'ok';
  };

  const chordAt = (cell: number): string => {
    const cur = ref.current;
    const bd = cur.board;
    if (bd.state[cell] !== 'revealed' || bd.count[cell] === 0) return 'taken';
    const flags = flaggedAround(bd, cell);
    if (flags !== bd.count[cell]) {
      flash(`${flags} of ${bd.count[cell]} flags placed around this number.`);
      return 'taken';
    }
    const next = chord(bd, cell);
    if (next === bd) return 'taken';
    commit(next, cur);
    return 'ok';
  };

  const flagAt = (cell: number): string => {
    const cur = ref.current;
    if (cur.board.phase === 'won' || cur.board.phase === 'lost') return 'over';
    const next = cycleFlag(cur.board, cell);
    if (next === cur.board) return 'taken';
    sound('ms-flag', { lifted: cur.board.state[cell] === 'flagged' });
    update({ ...cur, board: next });
    return 'ok';
  };

  // A fresh board of a level; while a game is going, ask first.
  const startLevel = (n: number, confirmFirst: boolean) => {
    if (confirmFirst && ref.current.board.phase === 'playing') {
      setAsk(n);
      return;
    }
    setAsk(null);
    update(fresh(n));
  };

  useEffect(() => {
    onControls({
      play: (code) => {
        if (askRef.current !== null) return 'taken';
        const cur = ref.current;
        if (code === undefined) return 'no-cells';
        const cell = cellOf(code, cur.board.rows, cur.board.cols);
        if (cell < 0) return 'no-cells';
        if (cur.board.phase === 'won' || cur.board.phase === 'lost') return 'over';
        setCursor(cell);
        return cur.armed ? flagAt(cell) : open(cell);
      },
      power: (n) => {
        if (!LEVELS.some((l) => l.n === n)) return 'no-power';
        startLevel(n!, false);
        return 'ok';
      },
      flag: () => {
        const cur = ref.current;
        if (cur.board.phase === 'won' || cur.board.phase === 'lost') return 'over';
        update({ ...cur, armed: !cur.armed });
        return 'ok';
      },
      status: () => msStatus(levelOf(ref.current.level), ref.current.board, ref.current.armed),
      restart: () => startLevel(ref.current.level, true),
    });
    return () => onControls(null);
  }, []);

  const onKey = (e: React.KeyboardEvent) => {
    const { cols, rows } = b;
    const r = Math.floor(cursor / cols);
    const c = cursor % cols;
    let next = cursor;
    switch (e.key) {
      case 'ArrowLeft': next = r * cols + Math.max(0, c - 1); break;
      case 'ArrowRight': next = r * cols + Math.min(cols - 1, c + 1); break;
      case 'ArrowUp': next = Math.max(0, r - 1) * cols + c; break;
      case 'ArrowDown': next = Math.min(rows - 1, r + 1) * cols + c; break;
      case 'Home': next = e.ctrlKey ? 0 : r * cols; break;
      case 'End': next = e.ctrlKey ? cols * rows - 1 : r * cols + cols - 1; break;
      case 'f': case 'F': flagAt(cursor); e.preventDefault(); return;
      case ' ': case 'Enter': open(cursor); e.preventDefault(); return;
      default: return;
    }
    e.preventDefault();
    setCursor(next);
    (rootRef.current?.querySelector(`[data-cell="${next}"]`) as HTMLElement | null)?.focus();
  };

  const ended = b.phase === 'won' || b.phase === 'lost';
  // `now` is the last tick's time, which the first move's start can be just after.
  const secs = g.startAt ? Math.max(0, Math.floor(((ended ? g.stopAt : b.phase === 'playing' ? now : g.startAt) - g.startAt) / 1000)) : 0;
  const best = readBestTimes(readKey(BEST_KEY))[level.id];
  const rippling = Date.now() - rippleAt < RIPPLE_MS;
  const ripple = new Map(rippling ? b.ripple.filter((x) => x.distance <= 10).map((x) => [x.cell, x.distance]) : []);
  const wrong = b.phase === 'lost' ? wrongFlags(b) : 0;

  return (
    <div className={'game ms' + (compact ? ' compact' : '')} ref={rootRef}>
      <GameHead onExit={onExit} onNewGame={() => startLevel(g.level, true)}>
        <span className="ms-levels">
          {LEVELS.map((l) => (
            <button key={l.id} className={'ghost small' + (l.n === g.level ? ' on' : '')} title={l.blurb} onClick={() => startLevel(l.n, true)}>
              {l.name}
            </button>
          ))}
        </span>
        <button
          className={'ghost small' + (g.armed ? ' on' : '')}
          title="Flag mode: taps and spoken squares plant flags"
          onClick={() => update({ ...ref.current, armed: !ref.current.armed })}
          disabled={ended}
        >
          ⚑ Flag
        </button>
        <button
          className="ghost small"
          title={sfx ? 'Sounds on — click to turn them off' : 'Sounds off — click to turn them on'}
          onClick={() => {
            writeKey(SOUND_KEY, sfx ? '0' : '1');
            setSfx(!sfx);
          }}
        >
          {sfx ? '♪ on' : '♪ off'}
        </button>
        <button className="ghost small" onClick={() => setHelp(!help)}>
          How to play
        </button>
      </GameHead>
      <div className="ms-counters">
        <span>
          <span className="muted small">Mines left</span> <b className="ms-digits">{counter(minesLeft(b))}</b>
        </span>
        <span>
          <span className="muted small">Time</span> <b className="ms-digits">{counter(secs)}</b>
        </span>
        <span>
          <span className="muted small">Best</span> <b className="ms-digits">{best === undefined ? '—' : best + 's'}</b>
        </span>
      </div>
      {help ? (
        <div className="ms-help small">
          <p>Click a square to reveal it. Numbers count the mines around them.</p>
          <p>Right-click (or hold on touch) to mark a mine with a flag; again for “?”, again to clear.</p>
          <p>Click a number whose flags are all placed to open every other square around it (a chord; middle-click or both buttons also chord).</p>
          <p>Keyboard: arrows move, Home and End go to the row’s ends (with Ctrl, the board’s), F flags, Space or Enter reveal.</p>
          <p>Voice: “Row two column three”, “top left”, “centre”. Say “flag” to mark, “power one / two / three” for difficulty.</p>
        </div>
      ) : null}
      <div
        className="ms-board"
        style={{ gridTemplateColumns: `repeat(${b.cols}, 1fr)`, width: `max(180px, min(100%, ${b.cols * 36}px, calc((100cqh - 170px) * ${b.cols / b.rows})))` }}
        role="grid"
        onKeyDown={onKey}
        onContextMenu={(e) => e.preventDefault()}
      >
        {b.state.map((st, i) => {
          const mine = b.mine[i];
          const showMine = b.phase === 'lost' && mine && st !== 'flagged';
          const crossed = b.phase === 'lost' && st === 'flagged' && !mine;
          const cls = ['ms-cell', st];
          if (st === 'revealed' && b.count[i]) cls.push('n' + b.count[i]);
          if (showMine) cls.push('mine');
          if (i === b.exploded) cls.push('exploded');
          if (crossed) cls.push('wrong');
          if (i === cursor) cls.push('cursor');
          const d = ripple.get(i);
          if (d !== undefined) cls.push('ripple');
          const label = st === 'revealed' ? (b.count[i] ? String(b.count[i]) : '') : st === 'flagged' ? (crossed ? '✕' : '⚑') : st === 'marked' ? '?' : showMine ? '✹' : '';
          return (
            <button
              key={i}
              data-cell={i}
              className={cls.join(' ')}
              tabIndex={i === cursor ? 0 : -1}
              style={{
                ...(d !== undefined ? { animationDelay: `${d * 40}ms` } : {}),
                ...(showMine ? { animationDelay: `${mineDelay(b, i) * 60}ms` } : {}),
              }}
              aria-label={`row ${Math.floor(i / b.cols) + 1} column ${(i % b.cols) + 1} ${st === 'revealed' ? b.count[i] || 'empty' : st}`}
              onMouseDown={(e) => {
                if (e.button === 1 || e.buttons === 3) {
                  e.preventDefault();
                  chordAt(i);
                }
              }}
              onClick={(e) => {
                if (e.button !== 0 || Date.now() - lastTouch.current < TOUCH_GUARD_MS) return;
                setCursor(i);
                open(i);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                if (Date.now() - lastTouch.current < TOUCH_GUARD_MS) return;
                flagAt(i);
              }}
              onTouchStart={(e) => {
                const t = e.touches[0];
                lastTouch.current = Date.now();
                const rec = { x: t.clientX, y: t.clientY, cell: i, timer: null as ReturnType<typeof setTimeout> | null, held: false };
                rec.timer = setTimeout(() => {
                  rec.held = true;
                  flagAt(i);
                }, HOLD_MS);
                touch.current = rec;
              }}
              onTouchMove={(e) => {
                const t = e.touches[0];
                const rec = touch.current;
                if (rec && Math.hypot(t.clientX - rec.x, t.clientY - rec.y) > TOUCH_SLOP_PX) {
                  if (rec.timer) clearTimeout(rec.timer);
                  touch.current = null;
                }
              }}
              onTouchEnd={(e) => {
                const rec = touch.current;
                touch.current = null;
                lastTouch.current = Date.now();
                if (!rec) return;
                if (rec.timer) clearTimeout(rec.timer);
                e.preventDefault();
                if (rec.held) return;
                if (ref.current.armed) flagAt(i);
                else open(i);
              }}
            >
              {label}
            </button>
          );
        })}
      </div>
      {ask !== null ? (
        <Modal label="Start a new game" className="ms-ask" onClose={() => setAsk(null)}>
          <div>{`Start a fresh ${levelOf(ask).name} board?`}</div>
          <div className="muted small">This will replace your current game.</div>
          <div className="game-buttons">
            <button className="ghost" onClick={() => setAsk(null)}>
              Keep playing
            </button>
            <button onClick={() => startLevel(ask, false)}>Start new game</button>
          </div>
        </Modal>
      ) : null}
      {b.phase === 'won' ? (
        <div className="game-result">
          <span>Beautifully cleared.</span>{' '}
          <span className="muted">{`${level.name} · ${Math.floor((g.stopAt - g.startAt) / 1000)}s` + (g.newBest ? ' · New best time!' : '')}</span>
        </div>
      ) : b.phase === 'lost' ? (
        <div className="game-result">
          <span>A mine. A fresh start?</span>{' '}
          <span className="muted">{'The field is revealed.' + (wrong ? ` ${wrong} incorrect flag${wrong === 1 ? '' : 's'}.` : '')}</span>
          <button onClick={() => startLevel(g.level, false)}>New game</button>
        </div>
      ) : (
        <div className="game-hint muted">
          {hint ||
            (g.armed
              ? 'Flag armed · Tap or say a square to mark. Mouse clicks still reveal.'
              : b.phase === 'ready'
                ? 'Choose your first square. It’s always safe.'
                : 'Click to reveal · right-click to flag · click a number to chord. On touch: tap to reveal, hold to flag.')}
        </div>
      )}
    </div>
  );
}

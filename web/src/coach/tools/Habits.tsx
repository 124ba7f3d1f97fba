// The Habit Tracker: three habits, five clean games each, strictly in order.
import { useEffect, useMemo, useReducer } from 'react';
import { useReloads, useTools } from './context';
import { HabitSync, REFRESH_MS } from './habitSync';
import { GAMES, HABITS, progressText, RESET_DONE, RESET_QUESTION, statusText, syncBadge, toggleRefusal, totalTicks, untickQuestion } from './habits';

export function Habits({ onChip }: { onChip?: (text: string) => void }) {
  const env = useTools();
  const reload = useReloads();
  const sync = useMemo(() => new HabitSync(env.store, env.identity ? env.request : null, undefined, env.identity ?? ''), [env]);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [note, setNote] = useReducer((_: string | null, v: string | null) => v, null);

  useEffect(() => sync.subscribe(redraw), [sync]);
  useEffect(() => {
    void sync.refresh();
    const t = setInterval(() => void sync.refresh(), REFRESH_MS);
    return () => clearInterval(t);
  }, [sync, reload]);

  const s = sync.state;
  const click = (habit: string, game: number) => {
    const next = !s.habits[habit].games[game];
    if (next) {
      const refusal = toggleRefusal(s, habit);
      if (refusal) return setNote(refusal);
    } else {
      const q = untickQuestion(s, habit, game);
      if (q && !env.confirm(q)) return;
    }
    setNote(null);
    sync.apply({ kind: 'toggle', habit, game, next });
  };
  const reset = () => {
    if (!env.confirm(RESET_QUESTION)) return;
    sync.apply({ kind: 'reset' });
    setNote(RESET_DONE);
  };

  const ticked = totalTicks(s);
  useEffect(() => onChip?.(ticked === HABITS.length * GAMES ? 'done' : `${ticked}/${HABITS.length * GAMES}`), [onChip, ticked]);
  const badge = syncBadge(sync.sync, sync.queue.length);
  const openId = HABITS.find((h) => !s.habits[h.id].games.every(Boolean))?.id;
  const all = totalTicks(s) === HABITS.length * GAMES;
  return (
    <div className="klyme-tool klyme-habits">
      <div className="klyme-habits-head">
        <span className="klyme-progress">{progressText(s)}</span>
        <span className="klyme-badge" title={badge.title} data-sync={sync.sync}>
          {badge.label}
        </span>
      </div>
      <ol className="klyme-habit-list">
        {HABITS.map((h, i) => {
          const e = s.habits[h.id];
          const n = e.games.filter(Boolean).length;
          const done = n === GAMES;
          const prev = HABITS[i - 1];
          return (
            <li key={h.id} data-habit={h.id} className={e.unlocked ? (done ? 'done' : 'open') : 'locked'}>
              <span className="klyme-step">{done ? '✓' : i + 1}</span>
              <div className="klyme-habit-body">
                <strong>{h.name}</strong>
                <div className="klyme-watch">{done ? 'Done — five clean games.' : e.unlocked ? h.watch : `Locked · finish “${prev?.name}” first`}</div>
                {h.id === openId && <div className="klyme-why">{h.why}</div>}
              </div>
              <span className="klyme-count">{e.unlocked ? `${n}/${GAMES}` : '🔒'}</span>
              <span className="klyme-games">
                {e.games.map((on, g) => (
                  <input
                    key={g}
                    type="checkbox"
                    aria-label={`${h.name}, game ${g + 1}`}
                    checked={on}
                    onChange={() => click(h.id, g)}
                  />
                ))}
              </span>
            </li>
          );
        })}
      </ol>
      <p className="klyme-status" role="status">
        {sync.message ?? note ?? (all ? 'Finished. Reset to run the three again.' : statusText(s))}
      </p>
      {all && <p className="klyme-muted">{statusText(s)}</p>}
      <button type="button" onClick={reset}>
        Reset
      </button>
    </div>
  );
}

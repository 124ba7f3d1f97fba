// The Attention Reminder: one cue word spoken on a rhythm while the person plays.
import { useEffect, useMemo, useReducer, useState } from 'react';
import { useReloads, useTools } from './context';
import { HABITS, normalise, STORE_KEY } from './habits';
import { autoObjective, clock, countdownText, CUSTOM_MAX, objectives, startRefusal } from './reminder';
import { ReminderEngine } from './reminderEngine';

export const VOLUME_KEY = 'klyme.reminder.volume.v1';
export const OBJECTIVE_KEY = 'klyme.reminder.objective.v1';
export const MODE_KEY = 'klyme.reminder.mode.v1';
export const CUSTOM_KEY = 'klyme.reminder.custom.v1';
export const NO_OBJECTIVE = 'No objective yet — open the Habit Tracker';
export const TICK_MS = 250;

export function Reminder({ onChip }: { onChip?: (text: string) => void }) {
  const env = useTools();
  const reload = useReloads();
  const engine = useMemo(() => new ReminderEngine(env.identity ? env.request : null, env.voice, env.store), [env]);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const read = (k: string) => {
    try {
      return env.store.getItem(k);
    } catch {
      return null;
    }
  };
  const write = (k: string, v: string) => {
    try {
      env.store.setItem(k, v);
    } catch {
      /* the choice lasts for this page only */
    }
  };
  const [mode, setMode] = useState<'objective' | 'custom'>(read(MODE_KEY) === 'custom' ? 'custom' : 'objective');
  const [objective, setObjective] = useState(read(OBJECTIVE_KEY) ?? 'auto');
  const [custom, setCustom] = useState((read(CUSTOM_KEY) ?? '').slice(0, CUSTOM_MAX));
  const [amount, setAmount] = useState('5');
  const [unit, setUnit] = useState<'min' | 'sec'>('min');
  const [volume, setVolume] = useState(() => {
    const v = Number(read(VOLUME_KEY));
    return read(VOLUME_KEY) != null && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
  });
  const [refusal, setRefusal] = useState('');
  // The Habit Tracker's copy of the habits, read again on every tick: ticks made there (or in
  // another window) change the objectives here without a reload.
  const [habitCopy, setHabitCopy] = useState(() => read(STORE_KEY));
  engine.volume = volume;

  useEffect(() => {
    const off = engine.subscribe(redraw);
    void engine.adopt();
    const t = setInterval(() => {
      setHabitCopy(read(STORE_KEY));
      redraw();
    }, TICK_MS);
    return () => {
      clearInterval(t);
      off();
      engine.dispose();
    };
  }, [engine]);

  useEffect(() => setHabitCopy(read(STORE_KEY)), [env, reload]);
  const habits = useMemo(() => {
    try {
      return normalise(JSON.parse(habitCopy ?? 'null'));
    } catch {
      return normalise(null);
    }
  }, [habitCopy]);
  const list = objectives(habits);
  engine.follow = () => (mode === 'objective' && objective === 'auto' ? autoObjective(habits) : null);

  const subject = (): string => {
    if (mode === 'custom') return custom.slice(0, CUSTOM_MAX);
    if (!HABITS.length) return '';
    if (objective === 'auto') return autoObjective(habits);
    return HABITS.find((h) => h.id === objective)?.name ?? autoObjective(habits);
  };

  const start = async () => {
    const seconds = Number(amount) * (unit === 'min' ? 60 : 1);
    const why = startRefusal(mode, subject(), seconds);
    setRefusal(why ?? '');
    if (why) return;
    await engine.start({ mode, subject: subject(), objective: mode === 'objective' ? subject() : undefined, intervalSeconds: seconds });
  };

  // The rail's chip: the countdown, or "muted" at volume 0; read every second.
  useEffect(() => {
    if (!onChip) return;
    const show = () => onChip(!engine.running ? '' : volume === 0 ? 'muted' : clock(engine.secondsLeft()));
    show();
    const t = setInterval(show, 1000);
    return () => clearInterval(t);
  }, [onChip, engine, volume]);

  const c = countdownText({ running: engine.running, silenced: engine.silenced, left: engine.secondsLeft() });
  return (
    <div className="klyme-tool klyme-reminder">
      <fieldset disabled={engine.running}>
        <label>
          <input type="radio" name="klyme-mode" checked={mode === 'objective'} onChange={() => (setMode('objective'), write(MODE_KEY, 'objective'))} /> My objective
        </label>
        <label>
          <input type="radio" name="klyme-mode" checked={mode === 'custom'} onChange={() => (setMode('custom'), write(MODE_KEY, 'custom'))} /> My own words
        </label>
        {mode === 'objective' ? (
          <select aria-label="Objective" value={objective} onChange={(e) => (setObjective(e.target.value), write(OBJECTIVE_KEY, e.target.value))}>
            <option value="auto">Whatever I am working on now</option>
            {list.length ? list.map((o) => <option key={o.id} value={o.id}>{o.text}</option>) : <option disabled>{NO_OBJECTIVE}</option>}
          </select>
        ) : (
          <input
            aria-label="Cue"
            maxLength={CUSTOM_MAX}
            value={custom}
            onChange={(e) => (setCustom(e.target.value), write(CUSTOM_KEY, e.target.value))}
          />
        )}
        <div className="klyme-every">
          <label>
            Every <input aria-label="Interval" type="number" min="1" value={amount} onChange={(e) => setAmount(e.target.value)} />
          </label>
          <select aria-label="Interval unit" value={unit} onChange={(e) => setUnit(e.target.value as 'min' | 'sec')}>
            <option value="min">minutes</option>
            <option value="sec">seconds</option>
          </select>
        </div>
      </fieldset>
      <p className="klyme-muted">The cue is spoken once when you start, then on every interval.</p>
      <div className="klyme-countdown" aria-label="Countdown">
        <span>{c.label}</span>
        {(!engine.running || engine.silenced) && <b> {c.time}</b>}
      </div>
      <label className="klyme-volume">
        Volume{' '}
        <input
          aria-label="Volume"
          type="range"
          min="0"
          max="1"
          step="0.05"
          value={volume}
          onChange={(e) => (setVolume(Number(e.target.value)), write(VOLUME_KEY, e.target.value))}
        />
      </label>
      <div className="klyme-buttons">
        {!engine.running ? (
          <button type="button" onClick={() => void start()}>
            Start
          </button>
        ) : (
          <>
            <button type="button" aria-pressed={engine.silenced} onClick={() => engine.silence(!engine.silenced)}>
              Silence
            </button>
            <button type="button" onClick={() => void engine.stop()}>
              Stop
            </button>
          </>
        )}
      </div>
      <p className="klyme-status" role="status">
        {refusal || engine.message}
      </p>
    </div>
  );
}


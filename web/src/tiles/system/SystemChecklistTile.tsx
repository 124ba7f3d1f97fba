// The System: the daily list and the one-off list, from the page's one shared copy of the record.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api';
import { dailyDone, localDate, makeId, orderTodos, streakTitle, todoNote, type SystemRecord } from './rules';
import { systemStore, type StoreView } from './store';
import './system.css';

export const TODAY_EVERY_MS = 30000;
export const POP_MS = 700;

export interface SystemChecklistTileProps {
  onCount(done: number, total: number): void;
}

function Ring({ done, total }: { done: number; total: number }) {
  const c = 2 * Math.PI * 14;
  const part = total ? done / total : 0;
  return (
    <svg className={'sys-ring' + (total && done === total ? ' full' : '')} viewBox="0 0 34 34" width="34" height="34" aria-label={`${done} of ${total}`}>
      <circle cx="17" cy="17" r="14" className="sys-ring-track" />
      {part > 0 ? <circle cx="17" cy="17" r="14" className="sys-ring-fill" strokeDasharray={`${c * part} ${c}`} transform="rotate(-90 17 17)" /> : null}
    </svg>
  );
}

function EditableText({ text, onCommit }: { text: string; onCommit(t: string): void }) {
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(text);
  const done = useRef(false);
  if (!editing) {
    return (
      <span
        className="sys-text"
        onClick={() => {
          done.current = false;
          setValue(text);
          setEditing(true);
        }}
      >
        {text}
      </span>
    );
  }
  const commit = () => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    const t = value.trim();
    if (t && t !== text) onCommit(t);
  };
  return (
    <input
      className="sys-edit"
      autoFocus
      value={value}
      maxLength={120}
      onChange={(e) => setValue(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') {
          done.current = true;
          setEditing(false);
        }
      }}
    />
  );
}

function AddRow({ placeholder, onAdd }: { placeholder: string; onAdd(text: string): void }) {
  const [v, setV] = useState('');
  return (
    <form
      className="sys-add"
      onSubmit={(e) => {
        e.preventDefault();
        onAdd(v);
        setV('');
      }}
    >
      <input value={v} maxLength={120} placeholder={placeholder} onChange={(e) => setV(e.target.value)} />
      <button type="submit" disabled={!v.trim()}>
        Add
      </button>
    </form>
  );
}

export function SystemChecklistTile({ onCount }: SystemChecklistTileProps) {
  const store = systemStore(() => api);
  const [view, setView] = useState<StoreView>(() => store.current());
  const [today, setToday] = useState(() => localDate(new Date()));
  const [popped, setPopped] = useState<Set<string>>(new Set());

  useEffect(() => {
    const off = store.subscribe(setView);
    setView(store.current());
    const t = setInterval(() => setToday(localDate(new Date())), TODAY_EVERY_MS);
    return () => {
      off();
      clearInterval(t);
      void store.flush();
    };
  }, []);

  const r: SystemRecord | null = view.record;
  const doneCount = r ? r.items.filter((i) => dailyDone(i, r, today)).length : 0;
  const total = r?.items.length ?? 0;
  useEffect(() => {
    onCount(doneCount, total);
  }, [doneCount, total]);

  const pop = (id: string) => {
    setPopped((p) => new Set(p).add(id));
    setTimeout(() => setPopped((p) => {
      const n = new Set(p);
      n.delete(id);
      return n;
    }), POP_MS);
  };

  const dateText = new Date(today + 'T12:00:00').toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' });

  if (!r) {
    return (
      <div className="sys-tile">
        <div className="sys-head">
          <Ring done={0} total={0} />
          <div className="sys-title">The System</div>
        </div>
      </div>
    );
  }

  const todos = orderTodos(r.todos);
  const doneTodos = todos.filter((t) => t.done).length;
  const complete = total > 0 && doneCount === total;

  return (
    <div className={'sys-tile' + (complete ? ' complete' : '')}>
      <div className="sys-head">
        <Ring done={doneCount} total={total} />
        <div>
          <div className="sys-title">The System</div>
          <div className="sys-date muted">{dateText}</div>
        </div>
        <div className="sys-score">
          {doneCount}/{total}
        </div>
        {complete ? <div className="sys-complete">Day complete</div> : null}
      </div>
      {view.saveError ? <div className="sys-error">{view.saveError}</div> : null}
      <div className="sys-columns">
        <section className="sys-col">
          <div className="sys-col-head">
            <span>Every day</span>
            <span className="muted small">{r.dailyReset ? 'clears at midnight' : 'stays ticked'}</span>
            <button className="ghost small sys-rule" onClick={() => store.change({ kind: 'rule', dailyReset: !r.dailyReset })}>
              {r.dailyReset ? 'Resets daily' : 'Stays ticked'}
            </button>
          </div>
          {r.items.length ? (
            <ul className="sys-list">
              {r.items.map((it, i) => {
                const done = dailyDone(it, r, today);
                return (
                  <li key={it.id} className={'sys-row' + (done ? ' done' : '') + (popped.has(it.id) ? ' pop' : '')}>
                    <input
                      type="checkbox"
                      checked={done}
                      aria-label={it.text}
                      onChange={() => {
                        if (!done) pop(it.id);
                        store.tickDaily(it.id);
                      }}
                    />
                    <EditableText text={it.text} onCommit={(t) => store.change({ kind: 'rename', id: it.id, text: t })} />
                    {it.streak > 0 ? (
                      <span className="sys-streak" title={streakTitle(it.streak)}>
                        {it.streak}d
                      </span>
                    ) : null}
                    <span className="sys-move">
                      <button className="ghost small" aria-label="Move up" disabled={i === 0} onClick={() => store.change({ kind: 'move', id: it.id, by: -1 })}>
                        ↑
                      </button>
                      <button className="ghost small" aria-label="Move down" disabled={i === r.items.length - 1} onClick={() => store.change({ kind: 'move', id: it.id, by: 1 })}>
                        ↓
                      </button>
                    </span>
                  </li>
                );
              })}
            </ul>
          ) : (
            <div className="sys-empty">
              <div>Nothing daily yet.</div>
              <div className="muted small">The things you do every single day. Their ticks clear overnight; the list itself stays.</div>
            </div>
          )}
          <AddRow placeholder="Add something you do every day" onAdd={(text) => store.change({ kind: 'add-daily', id: makeId('h', Date.now(), Math.random), text })} />
        </section>
        <section className="sys-col">
          <div className="sys-col-head">
            <span>To do once</span>
            <span className="muted small">{todoNote(r)}</span>
            {doneTodos ? (
              <button className="ghost small" onClick={() => store.change({ kind: 'clear-done' })}>
                {'Clear ' + doneTodos + ' done'}
              </button>
            ) : null}
          </div>
          {todos.length ? (
            <ul className="sys-list">
              {todos.map((t, i) => (
                <li key={t.id} className={'sys-row' + (t.done ? ' done' : '') + (popped.has(t.id) ? ' pop' : '')}>
                  <input
                    type="checkbox"
                    checked={t.done}
                    aria-label={t.text}
                    onChange={() => {
                      if (!t.done) pop(t.id);
                      store.change({ kind: 'todo', id: t.id, done: !t.done });
                    }}
                  />
                  <EditableText text={t.text} onCommit={(x) => store.change({ kind: 'rename', id: t.id, text: x })} />
                  {!t.done ? (
                    <span className="sys-move">
                      <button className="ghost small" aria-label="Move up" disabled={i === 0} onClick={() => store.change({ kind: 'move', id: t.id, by: -1 })}>
                        ↑
                      </button>
                      <button
                        className="ghost small"
                        aria-label="Move down"
                        disabled={i + 1 >= todos.length || todos[i + 1].done}
                        onClick={() => store.change({ kind: 'move', id: t.id, by: 1 })}
                      >
                        ↓
                      </button>
                    </span>
                  ) : null}
                </li>
              ))}
            </ul>
          ) : (
            <div className="sys-empty">
              <div>Nothing to do once.</div>
              <div className="muted small">Jobs, errands, the one-offs. Tick one and it stays ticked — no day turning over takes it back.</div>
            </div>
          )}
          <AddRow placeholder="Add a one-off" onAdd={(text) => store.change({ kind: 'add-todo', id: makeId('t', Date.now(), Math.random), text })} />
        </section>
      </div>
    </div>
  );
}

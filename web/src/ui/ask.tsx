// Questions the pages ask the person (an address to open, a yes or no, a word of failure), drawn by
// the pages' one Modal under the application's own words, never by the engine's prompt window,
// which is titled with the page's internal address. `AskHost` draws them; it is mounted once, by the
// canvas. Without a host (a page that has none) the engine's own window asks instead.
import { useEffect, useState } from 'react';
import { Modal } from './Modal';
import './ask.css';

export type Question =
  | { kind: 'text'; title: string; text: string; initial?: string; ok?: string }
  | { kind: 'yes'; title: string; text: string; ok?: string }
  | { kind: 'tell'; title: string; text: string };

interface Asked {
  id: number;
  q: Question;
  answer(v: string | boolean | null): void;
}

const asked: Asked[] = [];
let lastId = 0;
const hosts = new Set<() => void>();

function post(q: Question): Promise<string | boolean | null> {
  if (!hosts.size) {
    // No host: the engine's own window (the window layer may answer with a promise).
    const w = window as Window & typeof globalThis;
    if (q.kind === 'text') return Promise.resolve(w.prompt(q.text, q.initial ?? '') as unknown as string | null);
    if (q.kind === 'yes') return Promise.resolve(w.confirm(q.text) as unknown as boolean).then((y) => y === true);
    return Promise.resolve(w.alert(q.text) as unknown).then(() => null);
  }
  return new Promise((resolve) => {
    asked.push({ id: ++lastId, q, answer: resolve });
    for (const h of hosts) h();
  });
}

// The text the person typed, or null when they cancelled.
export function askText(title: string, text: string, initial = '', ok = 'Open'): Promise<string | null> {
  return post({ kind: 'text', title, text, initial, ok }).then((v) => (typeof v === 'string' ? v : null));
}

export function askYes(title: string, text: string, ok = 'OK'): Promise<boolean> {
  return post({ kind: 'yes', title, text, ok }).then((v) => v === true);
}

export function tell(title: string, text: string): Promise<void> {
  return post({ kind: 'tell', title, text }).then(() => undefined);
}

function AskDialog({ q, answer }: Omit<Asked, 'id'>) {
  const [value, setValue] = useState(q.kind === 'text' ? (q.initial ?? '') : '');
  const cancel = () => answer(q.kind === 'yes' ? false : null);
  const submit = () => answer(q.kind === 'text' ? value : q.kind === 'yes' ? true : null);
  return (
    <Modal label={q.title} className="ask-dialog" onClose={cancel} onSubmit={submit}>
      <h3>{q.title}</h3>
      {q.kind === 'text' ? (
        <label className="ask-field">
          <span>{q.text}</span>
          <input
            value={value}
            onChange={(e) => setValue(e.target.value)}
            onFocus={(e) => e.target.select()}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
          />
        </label>
      ) : (
        <p>{q.text}</p>
      )}
      <div className="ask-buttons">
        {q.kind === 'tell' ? null : (
          <button type="button" onClick={cancel}>
            Cancel
          </button>
        )}
        <button type="submit" className="primary">
          {q.kind === 'tell' ? 'OK' : (q.ok ?? 'OK')}
        </button>
      </div>
    </Modal>
  );
}

// Draws the questions asked, one at a time, oldest first.
export function AskHost() {
  const [, redraw] = useState(0);
  useEffect(() => {
    const h = () => redraw((n) => n + 1);
    hosts.add(h);
    if (asked.length) h();
    return () => {
      hosts.delete(h);
    };
  }, []);
  const top = asked[0];
  if (!top) return null;
  const answer = (v: string | boolean | null) => {
    asked.shift();
    top.answer(v);
    for (const h of hosts) h();
  };
  return <AskDialog key={top.id} q={top.q} answer={answer} />;
}

// Preparation: the pre-game checklist kept on the account.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTools } from './context';
import { DUPLICATE_TEXT, NO_IDENTITY_TEXT, progress, removeQuestion, UNTICK_ALL_QUESTION, verdict, type PrepItem } from './prep';

export const PREP_RELOAD_MS = 30_000;

const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

export function Prep({ onChip }: { onChip?: (text: string) => void }) {
  const env = useTools();
  const [items, setItems] = useState<PrepItem[] | null>(null);
  const [error, setError] = useState('');
  const [label, setLabel] = useState('');
  const day = useRef<string | null>(null);

  const take = (a: { ok: boolean; data: any; status: number }) => {
    if (a.ok && Array.isArray(a.data?.items)) {
      setItems(a.data.items);
      day.current = typeof a.data.day === 'string' ? a.data.day : null;
      setError('');
      return true;
    }
    setError(a.data?.code === 'DUPLICATE' ? DUPLICATE_TEXT : typeof a.data?.error === 'string' ? a.data.error : `The Klyme server answered ${a.status}.`);
    return false;
  };

  const load = useCallback(
    async (quiet: boolean) => {
      const a = await env.request('GET', '/api/student/prep');
      // A quiet reload on the same day keeps what is shown when the server cannot be read.
      if (!a.ok && quiet && day.current === today()) return;
      take(a);
    },
    [env],
  );

  useEffect(() => {
    if (!env.identity) return;
    void load(false);
    const t = setInterval(() => void load(true), PREP_RELOAD_MS);
    return () => clearInterval(t);
  }, [env.identity, load]);

  const all = items ?? [];
  const ticked = all.filter((x) => x.checked).length;
  useEffect(() => {
    onChip?.(!items ? '' : all.length && ticked === all.length ? 'ready' : `${ticked}/${all.length}`);
  }, [onChip, items, ticked, all.length]);

  if (!env.identity) return <div className="klyme-tool klyme-prep"><p className="klyme-muted">{NO_IDENTITY_TEXT}</p></div>;

  const tick = async (item: PrepItem) => {
    const next = !item.checked;
    setItems((list) => list?.map((x) => (x.id === item.id ? { ...x, checked: next } : x)) ?? null);
    const a = await env.request('PATCH', `/api/student/prep/${encodeURIComponent(item.id)}`, { checked: next });
    if (!take(a)) setItems((list) => list?.map((x) => (x.id === item.id ? { ...x, checked: item.checked } : x)) ?? null);
  };

  const add = async () => {
    const text = label.trim();
    if (!text) return;
    const a = await env.request('POST', '/api/student/prep', { label: text });
    if (take(a)) setLabel('');
  };

  const remove = async (item: PrepItem) => {
    if (!env.confirm(removeQuestion(item.label))) return;
    take(await env.request('DELETE', `/api/student/prep/${encodeURIComponent(item.id)}`));
  };

  const reset = async () => {
    if (!env.confirm(UNTICK_ALL_QUESTION)) return;
    take(await env.request('POST', '/api/student/prep/reset', {}));
  };

  const list = items ?? [];
  return (
    <div className="klyme-tool klyme-prep">
      <div className="klyme-prep-head">
        <strong className="klyme-verdict">{items ? verdict(list) : ''}</strong>
        <span className="klyme-progress">{items ? progress(list) : ''}</span>
      </div>
      <ul className="klyme-prep-list">
        {list.map((item) => (
          <li key={item.id}>
            <label>
              <input type="checkbox" checked={item.checked} onChange={() => void tick(item)} /> {item.label}
            </label>
            <button type="button" aria-label={`Remove ${item.label}`} onClick={() => void remove(item)}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <input aria-label="New checklist item" value={label} onChange={(e) => setLabel(e.target.value)} />
        <button type="submit">Add</button>
        <button type="button" onClick={() => void reset()} disabled={!list.some((x) => x.checked)}>
          Untick all
        </button>
      </form>
      {error && <p className="klyme-error" role="alert">{error}</p>}
    </div>
  );
}

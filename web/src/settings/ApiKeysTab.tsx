// API keys: the person's secrets on the platform, by name only. Values go up and never come back.
import { useEffect, useState, type KeyboardEvent } from 'react';
import { api, errorText } from '../api';
import { ErrorLine, useAlive } from './common';
import { checkSecret, keyRows } from './rules';
import { failureText } from '../ui/listRead';

const ANOTHER = '\u0000another';

export const KEYS_READING = 'Reading the stored keys…';

export function ApiKeysTab() {
  const alive = useAlive();
  const [names, setNames] = useState<string[]>([]);
  // Whether the stored names were read: until then (and after a failed read) no key is shown as
  // "Not set", which would be a guess.
  const [listed, setListed] = useState<'reading' | 'read' | string>('reading');
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  const [editing, setEditing] = useState<string | null>(null);
  const [value, setValue] = useState('');
  const [newName, setNewName] = useState('');
  const [busy, setBusy] = useState(false);

  const load = () =>
    api.listSecrets().then(
      (r: unknown) => {
        if (!alive.current) return;
        setNames(Array.isArray(r) ? r.filter((n): n is string => typeof n === 'string') : []);
        setListed('read');
      },
      (e: unknown) => {
        if (!alive.current) return;
        setListed((was) => (was === 'read' ? was : failureText(errorText(e))));
      },
    );
  useEffect(() => {
    void load();
  }, []);

  const open = (name: string) => {
    setEditing(name);
    setValue('');
    setNewName('');
    setNote('');
    setError('');
  };
  const cancel = () => {
    setEditing(null);
    setValue('');
    setNewName('');
  };

  const save = async () => {
    if (editing === null || busy) return;
    const name = editing === ANOTHER ? newName : editing;
    const check = checkSecret(name, value);
    if (!check.ok) {
      if (check.message) setError(check.message);
      return;
    }
    setBusy(true);
    setError('');
    try {
      await api.setSecret(check.name, check.value);
      if (!alive.current) return;
      cancel();
      setNote(check.name + ' saved — new terminals will have it.');
      void load();
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const remove = async (name: string) => {
    setError('');
    setNote('');
    try {
      await api.deleteSecret(name);
      if (!alive.current) return;
      setNote(name + ' removed.');
      void load();
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  };

  const keys = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void save();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      cancel();
    }
  };

  const rows = keyRows(names);
  return (
    <div className="set-tab set-keys">
      <p className="muted small">
        Stored encrypted on the server and injected into every terminal and build as an environment variable, so projects never hold a
        key in their repo. Keys can be replaced but never read back — not even here.
      </p>
      {listed !== 'read' && listed !== 'reading' ? (
        <div className="error small set-error" role="alert">
          {'The stored keys could not be read. ' + listed}{' '}
          <button
            onClick={() => {
              setListed('reading');
              void load();
            }}
          >
            Try again
          </button>
        </div>
      ) : null}
      {rows.map((r) => (
        <div key={r.name} className="set-key" data-key={r.name}>
          <div className="set-key-head">
            <b>{r.label}</b> {r.label !== r.name ? <code className="small">{r.name}</code> : null}
            {listed === 'read' ? <span className={'set-chip' + (r.stored ? ' on' : '')}>{r.stored ? 'Stored' : 'Not set'}</span> : null}
          </div>
          {r.hint ? <p className="muted small">{r.hint}</p> : null}
          {editing === r.name ? (
            <div className="set-key-edit">
              <input
                type="password"
                autoFocus
                autoComplete="off"
                placeholder={'Paste your ' + r.label + ' key'}
                aria-label={'Paste your ' + r.label + ' key'}
                value={value}
                onChange={(e) => setValue(e.target.value)}
                onKeyDown={keys}
              />
              <button className="primary" disabled={busy} onClick={() => void save()}>
                Save
              </button>
              <button onClick={cancel}>Cancel</button>
            </div>
          ) : listed === 'read' ? (
            <div className="set-buttons">
              <button onClick={() => open(r.name)}>{r.stored ? 'Replace' : 'Add key'}</button>
              {r.stored ? <button onClick={() => void remove(r.name)}>Remove</button> : null}
            </div>
          ) : listed === 'reading' ? (
            // Whether the key is stored is not known yet: "Add key" would say it is missing.
            <div className="set-buttons muted small" role="status">
              {KEYS_READING}
            </div>
          ) : null}
        </div>
      ))}
      <div className="set-key" data-key="another">
        <div className="set-key-head">
          <b>Another key</b>
        </div>
        <p className="muted small">Any environment variable name — it will be available to every session the same way.</p>
        {editing === ANOTHER ? (
          <div className="set-key-edit">
            <input
              autoFocus
              autoComplete="off"
              spellCheck={false}
              placeholder="MY_SERVICE_API_KEY"
              aria-label="Key name"
              value={newName}
              onChange={(e) => setNewName(e.target.value.toUpperCase())}
              onKeyDown={keys}
            />
            <input
              type="password"
              autoComplete="off"
              placeholder="Paste the value"
              aria-label="Paste the value"
              value={value}
              onChange={(e) => setValue(e.target.value)}
              onKeyDown={keys}
            />
            <button className="primary" disabled={busy} onClick={() => void save()}>
              Save
            </button>
            <button onClick={cancel}>Cancel</button>
          </div>
        ) : (
          <div className="set-buttons">
            <button onClick={() => open(ANOTHER)}>Add key</button>
          </div>
        )}
      </div>
      <p className="muted small">A key reaches terminals opened after it is saved; shells already running keep the environment they started with.</p>
      {note ? <div className="small set-note">{note}</div> : null}
      <ErrorLine text={error} />
    </div>
  );
}

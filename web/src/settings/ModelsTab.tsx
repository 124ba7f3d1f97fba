// Models: which provider and model serve each difficulty of background task, and per task which
// difficulty it counts as. Changes save themselves a moment after the last one.
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { failureText } from '../ui/listRead';
import { ErrorLine, useAlive } from './common';
import {
  MODEL_SAVE_DELAY_MS,
  SAVED_NOTE_MS,
  TIERS,
  chooseModel,
  chooseProvider,
  readCatalog,
  readModelSettings,
  setTaskTier,
  taskTier,
  type ModelCatalog,
  type ModelSettings,
} from './rules';

// What failed to be read, before the failure's own text.
export const MODELS_READ = ['The model catalog could not be read: ', 'Your model settings could not be read: '];

export function ModelsTab() {
  const alive = useAlive();
  const [catalog, setCatalog] = useState<ModelCatalog | null>(null);
  const [settings, setSettings] = useState<ModelSettings | null>(null);
  const [error, setError] = useState('');
  const [saved, setSaved] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const unsaved = useRef<ModelSettings | null>(null);

  // Both are asked for together; a failure says which of the two could not be read, with its text.
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    void Promise.allSettled([api.modelCatalog(), api.getModelSettings()]).then(([c, s]) => {
      if (!alive.current) return;
      const failed = [c, s].flatMap((r, i) => (r.status === 'rejected' ? [MODELS_READ[i] + failureText(errorText(r.reason))] : []));
      if (failed.length) return setError(failed.join('\n'));
      setError('');
      setCatalog(readCatalog((c as PromiseFulfilledResult<unknown>).value));
      setSettings(readModelSettings((s as PromiseFulfilledResult<unknown>).value));
    });
  }, [alive, asked]);

  const save = (next: ModelSettings) => {
    unsaved.current = null;
    api.setModelSettings(next).then(
      () => {
        if (!alive.current) return;
        setSaved(true);
        if (savedTimer.current) clearTimeout(savedTimer.current);
        savedTimer.current = setTimeout(() => alive.current && setSaved(false), SAVED_NOTE_MS);
      },
      (e: unknown) => alive.current && setError(errorText(e)),
    );
  };

  // A change still waiting when the tab closes is saved at once rather than lost.
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      if (unsaved.current) save(unsaved.current);
    },
    [],
  );

  const change = (next: ModelSettings) => {
    setSettings(next);
    setError('');
    unsaved.current = next;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => save(next), MODEL_SAVE_DELAY_MS);
  };

  if (!catalog || !settings) {
    return (
      <div className="set-tab set-models">
        {error ? (
          <>
            <ErrorLine text={error} />
            <button
              onClick={() => {
                setError('');
                setAsked((n) => n + 1);
              }}
            >
              Try again
            </button>
          </>
        ) : (
          <p className="muted">Loading model settings…</p>
        )}
      </div>
    );
  }

  return (
    <div className="set-tab set-models">
      <p className="muted small">Background features run an agent for you. Pick which model handles each difficulty of task.</p>
      {TIERS.map((t) => {
        const chosen = settings.tiers[t.id] ?? { provider: '', model: '' };
        const provider = catalog.providers.find((p) => p.id === chosen.provider);
        return (
          <div key={t.id} className="set-tier" data-tier={t.id}>
            <div className="set-tier-name">
              <b>{t.label}</b> <span className="muted small">{t.hint}</span>
            </div>
            <select
              aria-label={t.label + ' provider'}
              value={chosen.provider}
              onChange={(e) => change(chooseProvider(catalog, settings, t.id, e.target.value))}
            >
              {provider ? null : <option value={chosen.provider}>{chosen.provider || '—'}</option>}
              {catalog.providers.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.label}
                </option>
              ))}
            </select>
            <select aria-label={t.label + ' model'} value={chosen.model} onChange={(e) => change(chooseModel(settings, t.id, e.target.value))}>
              {provider?.models.some((m) => m.id === chosen.model) ? null : <option value={chosen.model}>{chosen.model || '—'}</option>}
              {(provider?.models ?? []).map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label}
                </option>
              ))}
            </select>
          </div>
        );
      })}
      <button className="ghost set-advanced" aria-expanded={advanced} onClick={() => setAdvanced((a) => !a)}>
        {(advanced ? '▾' : '▸') + ' Advanced — per-task difficulty'}
      </button>
      {advanced ? (
        <div className="set-tasks">
          <p className="set-warning small">
            {'⚠ '}
            In order to maximize the usage of your tokens, please attempt to fully understand the task and what aspects are using
            inference before changing these settings
          </p>
          {catalog.tasks.map((task) => {
            const tier = taskTier(settings, task);
            const index = TIERS.findIndex((x) => x.id === tier);
            return (
              <label key={task.id} className="set-task" title={task.description}>
                <span className="set-task-name">{task.label}</span>
                {task.description ? <span className="muted small">{task.description}</span> : null}
                <input
                  type="range"
                  min={0}
                  max={2}
                  step={1}
                  value={index}
                  aria-label={task.label}
                  onChange={(e) => change(setTaskTier(settings, task.id, TIERS[Number(e.target.value)].id))}
                />
                <span className="set-task-tier">{TIERS[index].label}</span>
              </label>
            );
          })}
        </div>
      ) : null}
      {saved ? <span className="set-saved small"> ✓ saved</span> : null}
      <ErrorLine text={error} />
    </div>
  );
}

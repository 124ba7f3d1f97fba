// Downloads everything the server holds into one archive on this computer, with progress and stop.
import { useEffect, useRef, useState } from 'react';
import { listen } from '../framework/event';
import { api, errorText } from '../api';
import { formatBytes } from '../tiles/library/rules';
import './full-backup.css';
import { fullBackupName, fullBackupStatus, fullProgressLine, type FullProgress } from './backupRules';

export interface FullBackupPanelProps {
  onStatus?(text: string): void;
}

type State = 'idle' | 'running' | 'saved' | 'failed';

export function FullBackupPanel({ onStatus }: FullBackupPanelProps) {
  const [state, setState] = useState<State>('idle');
  const [progress, setProgress] = useState<FullProgress | null>(null);
  const [result, setResult] = useState('');
  const [error, setError] = useState('');
  const [, setTick] = useState(0);
  const started = useRef(0);
  const running = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    let off: (() => void) | null = null;
    let gone = false;
    listen<{ received?: number; total?: number; path?: string }>('full-backup-progress', (e) => {
      if (gone || !running.current) return;
      const p = e.payload ?? {};
      setProgress({ received: Number(p.received) || 0, total: Number(p.total) || 0, path: typeof p.path === 'string' ? p.path : undefined });
    })
      .then((f) => (gone ? f() : (off = f)))
      .catch(() => {});
    return () => {
      gone = true;
      alive.current = false;
      off?.();
    };
  }, []);

  // The speed and time left move on even between progress events.
  useEffect(() => {
    if (state !== 'running') return;
    const t = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, [state]);

  useEffect(() => {
    onStatus?.(fullBackupStatus(state, progress));
  }, [state, progress, onStatus]);

  const start = async () => {
    setError('');
    setResult('');
    setProgress(null);
    started.current = Date.now();
    running.current = true;
    setState('running');
    try {
      const r = (await api.fullBackupDownload(fullBackupName(new Date()))) as { bytes?: number; path?: string } | null;
      if (!alive.current) return;
      // Null: the person closed the folder dialog, and nothing was saved.
      if (!r) {
        setState('idle');
        return;
      }
      setResult('Saved ' + formatBytes(r.bytes ?? 0) + ' to ' + (r.path ?? ''));
      setState('saved');
    } catch (e) {
      const text = errorText(e);
      if (!alive.current) return;
      setError(text);
      setState('failed');
    } finally {
      running.current = false;
      if (alive.current) setProgress(null);
    }
  };

  const stop = () => {
    api.fullBackupCancel().catch((e: unknown) => alive.current && setError(errorText(e)));
  };

  return (
    <div className="full-backup">
      <p className="muted small">
        Everything the server holds, in one archive on this computer: every project repo, the database, the platform config and
        secrets, and the agents' memory. Pick a folder with a few gigabytes free — the archive measured about 2.4 GB. Take this
        before decommissioning the droplet.
      </p>
      <div className="full-backup-buttons">
        <button disabled={state === 'running'} onClick={() => void start()}>
          {state === 'running' ? 'Downloading…' : 'Download All Data (~2.4GB)'}
        </button>
        {state === 'running' ? <button onClick={stop}>Stop</button> : null}
      </div>
      {state === 'running' && progress ? (
        <div className="full-backup-progress">
          <progress max={progress.total || undefined} value={progress.total ? Math.min(progress.received, progress.total) : undefined} />
          <span className="full-backup-line">{fullProgressLine(progress, (Date.now() - started.current) / 1000)}</span>
        </div>
      ) : null}
      {result ? <div className="full-backup-result">{result}</div> : null}
      {error ? (
        <div className="full-backup-error" role="alert">
          {error}{' '}
          <button onClick={() => void start()}>Try again</button>
        </div>
      ) : null}
    </div>
  );
}

// Backup: the platform's own backup archive (check, download, restore) and the full download of
// everything the server holds.
import { useEffect, useState } from 'react';
import { api, errorText } from '../api';
import { listen } from '../framework/event';
import { formatBytes } from '../tiles/library/rules';
import { ErrorLine, useAlive } from './common';
import { FullBackupPanel } from './FullBackupPanel';
import { RESTORE_WORD, backupName, backupProgressText, restoreArmed, restoredText } from './rules';

interface Preflight {
  ok?: boolean;
  estimatedBytes?: number;
  blockers?: unknown;
}

export function BackupTab() {
  const alive = useAlive();
  const [preflight, setPreflight] = useState<Preflight | null>(null);
  const [backingUp, setBackingUp] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [progress, setProgress] = useState<{ received: number; total: number } | null>(null);
  const [saved, setSaved] = useState('');
  const [restored, setRestored] = useState('');
  const [typed, setTyped] = useState('');
  const [error, setError] = useState('');

  const check = () =>
    api.backupPreflight().then(
      (p: unknown) => alive.current && setPreflight((p as Preflight) ?? {}),
      (e: unknown) => alive.current && setError(errorText(e)),
    );

  useEffect(() => {
    void check();
    let off: (() => void) | null = null;
    let gone = false;
    listen<{ received?: number; total?: number }>('backup-progress', (e) => {
      if (gone) return;
      const p = e.payload ?? {};
      setProgress({ received: Number(p.received) || 0, total: Number(p.total) || 0 });
    })
      .then((f) => (gone ? f() : (off = f)))
      .catch(() => {});
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  const backUp = async (force: boolean) => {
    setBackingUp(true);
    setError('');
    setSaved('');
    setProgress(null);
    try {
      const path = await api.backupDownload(force, backupName(new Date()));
      if (alive.current && typeof path === 'string' && path) setSaved('Saved to ' + path);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) {
        setBackingUp(false);
        setProgress(null);
        void check();
      }
    }
  };

  const restore = async () => {
    setRestoring(true);
    setError('');
    setRestored('');
    try {
      const r = (await api.backupRestore()) as { restored?: unknown; note?: unknown } | null;
      if (alive.current && r) {
        setRestored(restoredText(r));
        setTyped('');
      }
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) {
        setRestoring(false);
        void check();
      }
    }
  };

  const busy = backingUp || restoring;
  const blockers = Array.isArray(preflight?.blockers) ? (preflight!.blockers as unknown[]).filter((b) => typeof b === 'string') : [];
  return (
    <div className="set-tab set-backup">
      <p className="muted small">
        Everything irreplaceable, in one archive: the database, the platform source, every project's git repo, and all release blobs. Keep
        a copy somewhere that isn't this server.
      </p>
      {preflight ? (
        <div className="set-key-head">
          <span className={'set-chip' + (preflight.ok ? ' on' : ' warn')}>{preflight.ok ? 'Ready to back up' : 'Busy right now'}</span>
          <span className="small">{'about ' + formatBytes(Number(preflight.estimatedBytes) || 0)}</span>
        </div>
      ) : null}
      {preflight && !preflight.ok && blockers.length ? (
        <ul className="set-blockers small">
          {blockers.map((b, i) => (
            <li key={i}>{b as string}</li>
          ))}
        </ul>
      ) : null}
      <div className="set-buttons">
        <button className="primary" disabled={busy} onClick={() => void backUp(false)}>
          {backingUp ? 'Backing up…' : 'Back up to this computer'}
        </button>
        {preflight && !preflight.ok ? (
          <button disabled={busy} onClick={() => void backUp(true)}>
            Back up anyway
          </button>
        ) : null}
        <button disabled={busy} onClick={() => void check()}>
          Re-check
        </button>
      </div>
      {backingUp && progress ? (
        <div className="set-progress">
          <progress max={progress.total || undefined} value={progress.total ? Math.min(progress.received, progress.total) : undefined} />
          <span className="small">{backupProgressText(progress.received, progress.total)}</span>
        </div>
      ) : null}
      {saved ? <div className="small set-note">{saved}</div> : null}

      <h3 className="set-heading">Download all data</h3>
      <FullBackupPanel />

      <h3 className="set-heading">Restore</h3>
      <p className="muted small">
        Replaces the live database, source, repos and blobs with the contents of an archive. There is no undo. Type {RESTORE_WORD} to enable
        it.
      </p>
      <div className="set-key-edit">
        <input aria-label="Type RESTORE" autoComplete="off" spellCheck={false} value={typed} onChange={(e) => setTyped(e.target.value)} />
        <button className="danger" disabled={busy || !restoreArmed(typed)} onClick={() => void restore()}>
          {restoring ? 'Restoring…' : 'Choose archive and restore'}
        </button>
      </div>
      {restored ? <div className="small set-note">{restored}</div> : null}
      <ErrorLine text={error} />
    </div>
  );
}

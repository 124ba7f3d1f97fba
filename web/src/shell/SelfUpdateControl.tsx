import { useContext, useEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { BUILD, versionLabel } from '../build';
import { subscribe } from '../framework';
import { Icon } from '../ui/Icon';
import { modalOpen } from '../ui/Modal';
import { TasksContext, TasksFailureContext } from './context';
import { TaskStrip } from './TaskStrip';
import {
  activeCount, canAutoStage, COUNTDOWN_S, pageStale, pickAsset, UPDATE_ERROR_MS, updateAvailable, updateChip,
  type DownloadProgress, type Release,
} from './rules';

export interface SelfUpdateProps {
  selfProject: string;
  selfVersion?: string;
  latest: Release | null | undefined;
  autoUpdate: boolean;
  canAutoApply: boolean;
}

// The launcher's own update: stage the new release, then restart into it. Automatic staging and the
// automatic restart only happen for a release file that carries a SHA-256 digest.
export function SelfUpdateControl({ selfProject, selfVersion, latest, autoUpdate, canAutoApply }: SelfUpdateProps) {
  const tasks = useContext(TasksContext);
  const tasksFailed = useContext(TasksFailureContext);
  const [progress, setProgress] = useState<{ received: number; total: number } | null>(null);
  const [staging, setStaging] = useState(false);
  const [staged, setStaged] = useState<{ path: string; checked: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [countdown, setCountdown] = useState<number | null>(null);
  const [open, setOpen] = useState(false);
  const alive = useRef(true);
  const box = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(
    () =>
      subscribe<DownloadProgress>('download-progress', (e) => {
        const p = e.payload;
        if (p && p.project === selfProject) setProgress({ received: Number(p.received) || 0, total: Number(p.total) || 0 });
      }),
    [selfProject],
  );

  const asset = pickAsset(latest);
  const available = updateAvailable(latest, selfVersion);
  const stale = pageStale(selfVersion, BUILD.version);

  const stage = () => {
    if (!latest || !asset || staging) return;
    setStaging(true);
    setError(null);
    setProgress({ received: 0, total: Number(asset.size) || 0 });
    const checked = canAutoStage(asset);
    api
      .stageSelfUpdate(latest.version, asset.filename, typeof asset.sha256 === 'string' ? asset.sha256 : null)
      .then(
        (path: string) => {
          if (alive.current) setStaged({ path: String(path), checked });
        },
        (e: unknown) => {
          if (alive.current) setError(errorText(e));
        },
      )
      .finally(() => {
        if (!alive.current) return;
        setStaging(false);
        setProgress(null);
      });
  };

  const apply = () => {
    if (!staged) return;
    setError(null);
    api.applySelfUpdate(staged.path).catch((e: unknown) => {
      if (!alive.current) return;
      setError(errorText(e));
      setCountdown(null);
    });
  };

  // Automatic staging, only for a file whose digest the back end can check.
  useEffect(() => {
    if (autoUpdate && available && !staged && !staging && !error && canAutoStage(asset)) stage();
  });

  // With auto-update on, an error clears itself after ten minutes so staging can try again.
  useEffect(() => {
    if (!error || !autoUpdate) return;
    const t = setTimeout(() => alive.current && setError(null), UPDATE_ERROR_MS);
    return () => clearTimeout(t);
  }, [error, autoUpdate]);

  const counting = autoUpdate && canAutoApply && !!staged && staged.checked && !error;
  useEffect(() => {
    if (!counting) {
      setCountdown(null);
      return;
    }
    setCountdown(COUNTDOWN_S);
    const t = setInterval(() => setCountdown((c) => (c === null ? null : Math.max(0, c - 1))), 1000);
    return () => clearInterval(t);
  }, [counting, staged?.path]);

  useEffect(() => {
    if (counting && countdown === 0) apply();
  }, [countdown, counting]);

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !modalOpen(e)) setOpen(false);
    };
    document.addEventListener('mousedown', down);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('mousedown', down);
      document.removeEventListener('keydown', key);
    };
  }, [open]);

  const buildLine = versionLabel();
  const chip = updateChip({
    error, staging, progress, staged: staged?.path ?? null, countdown, available, latestVersion: latest?.version, stale,
    pageVersion: BUILD.version, running: selfVersion, buildLine,
  });
  const n = activeCount(tasks);
  const busyTip = n > 0 ? `${n} thing${n === 1 ? '' : 's'} being worked on — click to see them` : 'What is being worked on — builds, icon generations, downloads';
  const action = staged
    ? { text: '⟳ Restart launcher', title: 'Restarts the launcher only — not your computer.', run: apply, disabled: false }
    : available && !staging
      ? { text: 'Update', title: undefined, run: stage, disabled: !asset }
      : null;

  return (
    <div ref={box} className={'bw-status' + (open ? ' tasks-open' : '')} title={error ?? `Quorvane v${selfVersion ?? '—'} · ${buildLine}`}>
      <button className={'bw-chip-btn' + (n > 0 ? ' busy' : '')} title={busyTip} onClick={() => setOpen((o) => !o)}>
        <span className={`status-chip ${chip.variant}`} title={chip.tooltip}>
          <Icon name={chip.icon} size={13} />
          <span>{chip.text}</span>
        </span>
        {n > 0 ? (
          <span className="bw-busy-count" aria-label={`${n} running`}>
            {n}
          </span>
        ) : null}
      </button>
      <button
        className={'primary bw-action' + (action ? '' : ' slot-hidden')}
        disabled={!action || action.disabled}
        title={action?.title}
        onClick={action?.run}
      >
        {action?.text ?? ''}
      </button>
      {open ? (
        <div className="bw-tasks">
          <div className="bw-tasks-head">Being worked on</div>
          <TaskStrip tasks={tasks} failed={tasksFailed} />
        </div>
      ) : null}
    </div>
  );
}

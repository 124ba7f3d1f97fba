// One project of the library: its versions, install progress and what can be done with it.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../ipc';
import { listen } from '../../framework/event';
import { revealItemInDir } from '../../framework';
import { errorText, isAuthLost } from '../../api';
import { raiseAuthLost } from '../../api/auth';
import { play } from '../../sound';
import { Icon } from '../../ui/Icon';
import { Modal } from '../../ui/Modal';
import { ProjectIcon } from './ProjectIcon';
import { ProjectSettings } from './ProjectSettings';
import {
  autoUpdates,
  canOpenWeb,
  cardStatus,
  formatBytes,
  installedVersion,
  isAppRunning,
  isWebShortcut,
  pickAsset,
  progressLabel,
  webPageInstalled,
  type InstalledRecord,
  type Project,
  type Release,
  type ReleaseView,
} from './rules';

export interface ProjectCardProps {
  project: Project;
  release: Release | null;
  // Whether the release was read: "No releases yet" only for one that was read and is none.
  // Absent: read (a card drawn with a release it was given).
  releaseView?: ReleaseView;
  releaseError?: string;
  onRetryRelease?(): void;
  installed: InstalledRecord | undefined;
  selfProject: string | undefined;
  selfVersion: string | undefined;
  iconBase: string | null;
  iconStamp: number;
  autoUpdate: boolean;
  onInstalledChanged(): void;
  onProjectChanged(): void;
}

interface Progress {
  received: number;
  total: number;
}

export function ProjectCard(p: ProjectCardProps) {
  const { project, release, installed } = p;
  const isSelf = !!p.selfProject && project.name === p.selfProject;
  const asset = pickAsset(release);
  const version = installedVersion(installed, isSelf, p.selfVersion);
  const status = cardStatus(release, version);
  const name = project.displayName || project.name;

  const [busy, setBusy] = useState(false);
  const [cloning, setCloning] = useState(false);
  const [error, setError] = useState('');
  const [progress, setProgress] = useState<Progress | null>(null);
  const [restart, setRestart] = useState(false);
  const [settings, setSettings] = useState(false);
  const tried = useRef<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    listen<{ project?: string; received?: number; total?: number }>('download-progress', (e) => {
      if (gone || e.payload?.project !== project.name) return;
      setProgress({ received: Number(e.payload.received) || 0, total: Number(e.payload.total) || 0 });
    })
      .then((f) => (gone ? f() : (off = f)))
      .catch(() => {});
    return () => {
      gone = true;
      off?.();
    };
  }, [project.name]);

  const fail = (e: unknown) => {
    const text = errorText(e);
    if (isAuthLost(text)) raiseAuthLost();
    if (alive.current) setError(text);
  };

  const run = async (action: () => Promise<unknown>) => {
    setError('');
    setBusy(true);
    try {
      await action();
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const installArgs = () => ({
    project: project.name,
    version: release!.version,
    filename: asset!.filename,
    expectedSha: asset!.sha256 ?? null,
  });

  const install = async () => {
    if (!release || !asset) return;
    setError('');
    setBusy(true);
    setProgress({ received: 0, total: asset.size ?? 0 });
    try {
      await invoke('download_and_install', installArgs());
      void play('update');
      p.onInstalledChanged();
    } catch (e) {
      if (isAppRunning(errorText(e))) {
        if (alive.current) setRestart(true);
      } else fail(e);
    } finally {
      if (alive.current) {
        setBusy(false);
        setProgress(null);
      }
    }
  };

  const restartAndUpdate = async () => {
    setRestart(false);
    if (!release || !asset) return;
    setError('');
    setBusy(true);
    setProgress({ received: 0, total: asset.size ?? 0 });
    void play('update');
    try {
      await invoke('update_restarting', installArgs());
      p.onInstalledChanged();
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) {
        setBusy(false);
        setProgress(null);
      }
    }
  };

  // Automatic update, once per release version.
  useEffect(() => {
    const pair = project.name + '@' + (release?.version ?? '');
    if (!autoUpdates({ autoUpdate: p.autoUpdate, isSelf, busy, dialogOpen: restart, status, asset, tried: tried.current === pair })) return;
    tried.current = pair;
    void install();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.autoUpdate, isSelf, busy, restart, status, asset?.filename, release?.version, project.name]);

  const openWeb = () => {
    setError('');
    const call = project.web ? invoke('open_external', { url: project.web }) : invoke('open_web_app', { project: project.name, html: project.html });
    call.catch(fail);
  };

  const clone = async () => {
    setError('');
    setCloning(true);
    try {
      const path = await invoke('clone_project', { slug: project.name });
      if (typeof path === 'string' && path) await revealItemInDir(path).catch(() => {});
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setCloning(false);
    }
  };

  const hasFiles = !!installed && (installed.files?.length ?? 0) > 0;
  const pageInstalled = webPageInstalled(project, installed);

  return (
    <article className="lib-card" data-project={project.name}>
      <div className="lib-head">
        <ProjectIcon iconBase={p.iconBase} project={project.name} name={name} stamp={p.iconStamp} />
        <div className="lib-titles">
          <div className="lib-name">{name}</div>
          <div className="lib-desc muted">{project.description || 'No description'}</div>
        </div>
        <button className="ghost lib-wrench" title="Project settings" aria-label="Project settings" onClick={() => setSettings(true)}>
          <Icon name="settings" />
        </button>
      </div>
      <div className="lib-versions">
        <span>Installed: {version ?? '—'}</span> <span>·</span> <span>Latest: {release?.version ?? 'none'}</span>
        {status === 'update' ? <span className="lib-badge update">Update</span> : null}
        {status === 'current' ? <span className="lib-badge">{isSelf ? 'Running' : 'Up to date'}</span> : null}
      </div>
      {progress ? (
        <div className="lib-progress">
          <progress max={progress.total || undefined} value={progress.total ? Math.min(progress.received, progress.total) : undefined} />
          <span className="lib-progress-label">{progressLabel(progress.received, progress.total)}</span>
        </div>
      ) : null}
      <div className="lib-buttons">
        {canOpenWeb(project, installed) ? (
          <button className="ghost" title="Open the web app" onClick={openWeb}>
            <Icon name="web" />
          </button>
        ) : null}
        {status === 'current' && installed?.primary_exe ? (
          <button disabled={busy} onClick={() => run(() => invoke('launch', { project: project.name }))}>
            ▶ Launch
          </button>
        ) : null}
        {status === 'current' && isSelf && !installed?.primary_exe ? <button disabled>✓ Running latest</button> : null}
        {status === 'install' || status === 'update' ? (
          <button disabled={busy || !asset} onClick={() => void install()}>
            {(status === 'install' ? 'Install' : 'Update') + (asset ? ' · ' + formatBytes(asset.size) : '')}
          </button>
        ) : null}
        {isWebShortcut(project, asset) && !installed ? (
          <button
            disabled={busy}
            onClick={() =>
              run(async () => {
                await invoke('install_web_shortcut', { project: project.name });
                p.onInstalledChanged();
              })
            }
          >
            Install
          </button>
        ) : null}
        {status === 'none' && !project.web && !pageInstalled && (p.releaseView ?? 'none') === 'none' ? <button disabled>No releases yet</button> : null}
        {status === 'none' && p.releaseView === 'reading' ? (
          <span className="muted lib-release-state" role="status">
            Loading…
          </span>
        ) : null}
        {status === 'none' && p.releaseView === 'failed' ? (
          <span className="lib-release-state break-anywhere" role="alert">
            {p.releaseError}{' '}
            <button type="button" className="ghost" onClick={() => p.onRetryRelease?.()}>
              Try again
            </button>
          </span>
        ) : null}
        <button className="ghost" disabled={cloning} title="git clone this project's repository into a folder you pick" onClick={() => void clone()}>
          {cloning ? 'Cloning…' : <Icon name="clone" />}
        </button>
        {hasFiles ? (
          <button
            disabled={busy}
            onClick={() =>
              run(async () => {
                const path = await invoke('get_install_path', { project: project.name });
                if (typeof path === 'string') await revealItemInDir(path);
              })
            }
          >
            Folder
          </button>
        ) : null}
        {installed ? (
          <button
            disabled={busy}
            onClick={() =>
              run(async () => {
                await invoke('uninstall', { project: project.name });
                p.onInstalledChanged();
              })
            }
          >
            Uninstall
          </button>
        ) : null}
      </div>
      {error ? <div className="lib-error" role="alert">{error}</div> : null}
      {restart ? (
        <Modal label={name + ' is running'} className="lib-modal" onClose={() => setRestart(false)}>
          <h3>{name + ' is running'}</h3>
          <p>{"The update can't be installed while " + name + ' is open. Close it now, install the update, and reopen it?'}</p>
          <div className="lib-buttons">
            <button onClick={() => setRestart(false)}>Cancel</button>
            <button onClick={() => void restartAndUpdate()}>Restart &amp; update</button>
          </div>
        </Modal>
      ) : null}
      {settings ? (
        <ProjectSettings
          project={project}
          iconBase={p.iconBase}
          iconStamp={p.iconStamp}
          onClose={() => setSettings(false)}
          onChanged={p.onProjectChanged}
          onDeleted={p.onProjectChanged}
        />
      ) : null}
    </article>
  );
}

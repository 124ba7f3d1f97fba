// A project's settings over the whole window: its name and description, a second instance, and
// the danger zone. Icons are not offered here yet.
import { useState } from 'react';
import { invoke } from '../../ipc';
import { errorText, isAuthLost } from '../../api';
import { raiseAuthLost } from '../../api/auth';
import { deleteConfirmed, killedText, type Project } from './rules';

export interface ProjectSettingsProps {
  project: Project;
  onClose(): void;
  onChanged(): void;
  onDeleted(): void;
}

export function ProjectSettings({ project, onClose, onChanged, onDeleted }: ProjectSettingsProps) {
  const [section, setSection] = useState<'general' | 'danger'>('general');
  const [error, setError] = useState('');
  const [name, setName] = useState(project.displayName || project.name);
  const [description, setDescription] = useState(project.description ?? '');
  const [saving, setSaving] = useState(false);
  const [launchNote, setLaunchNote] = useState('Launching from the Library or taskbar focuses the running app; this starts a second copy.');
  const [confirmKill, setConfirmKill] = useState(false);
  const [killing, setKilling] = useState(false);
  const [killNote, setKillNote] = useState('');
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [typed, setTyped] = useState('');
  const [deleting, setDeleting] = useState(false);

  const fail = (e: unknown) => {
    const text = errorText(e);
    if (isAuthLost(text)) raiseAuthLost();
    setError(text);
  };
  const switchTo = (s: 'general' | 'danger') => {
    setError('');
    if (s !== 'danger') {
      setConfirmKill(false);
      setConfirmDelete(false);
    }
    setSection(s);
  };

  const save = async () => {
    setSaving(true);
    setError('');
    try {
      const d = description.trim();
      await invoke('update_project', { slug: project.name, name: name.trim(), description: d === '' ? null : d });
      onChanged();
      onClose();
    } catch (e) {
      fail(e);
    } finally {
      setSaving(false);
    }
  };

  const kill = async () => {
    setKilling(true);
    setError('');
    try {
      const n = Number(await invoke('console_kill_project', { project: project.name })) || 0;
      setKillNote(killedText(n));
      setConfirmKill(false);
    } catch (e) {
      fail(e);
    } finally {
      setKilling(false);
    }
  };

  const remove = async () => {
    setDeleting(true);
    setError('');
    try {
      await invoke('delete_project', { slug: project.name });
      onClose();
      onDeleted();
    } catch (e) {
      fail(e);
    } finally {
      setDeleting(false);
    }
  };

  return (
    <div className="lib-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="lib-modal lib-settings" role="dialog" aria-label="Project settings">
        <header className="lib-settings-head">
          <button className={section === 'general' ? 'active' : 'ghost'} onClick={() => switchTo('general')}>
            General
          </button>
          <button className={section === 'danger' ? 'active' : 'ghost'} onClick={() => switchTo('danger')}>
            Danger zone
          </button>
          <button className="ghost" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </header>
        {section === 'general' ? (
          <div className="lib-settings-body">
            <label>
              Name
              <input value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label>
              Description
              <input value={description} placeholder="What is this project?" onChange={(e) => setDescription(e.target.value)} />
            </label>
            <button disabled={saving || name.trim() === ''} onClick={() => void save()}>
              {saving ? 'Saving…' : 'Save changes'}
            </button>
            <div className="lib-buttons">
              <button
                onClick={() =>
                  invoke('launch_new', { project: project.name }).then(
                    () => setLaunchNote('Launched another instance.'),
                    (e: unknown) => setLaunchNote(errorText(e)),
                  )
                }
              >
                ⧉ Open another instance
              </button>
              <span className="muted small">{launchNote}</span>
            </div>
          </div>
        ) : (
          <div className="lib-settings-body">
            <p className="muted small">Closes and kills every terminal session for this project. Any Claude that is mid-task dies with its shell.</p>
            {confirmKill ? (
              <button disabled={killing} onClick={() => void kill()}>
                {killing ? 'Killing…' : 'Sure? Kill them all'}
              </button>
            ) : (
              <button onClick={() => setConfirmKill(true)}>💀 Kill all sessions</button>
            )}
            {killNote ? <span className="small">{killNote}</span> : null}
            <p className="muted small">
              Permanently removes the project, all its releases and downloads, and its git repository. This cannot be undone.
            </p>
            {confirmDelete ? (
              <div>
                <p>
                  This permanently deletes <b>{project.name}</b> and everything in it — every release, download, and the git repository —{' '}
                  <b>forever</b>. To confirm, type <b>{project.name}</b> below.
                </p>
                <input value={typed} onChange={(e) => setTyped(e.target.value)} aria-label="Project name to confirm" />
                <button disabled={deleting || !deleteConfirmed(typed, project.name)} onClick={() => void remove()}>
                  {deleting ? 'Deleting…' : 'Delete this project forever'}
                </button>
              </div>
            ) : (
              <button onClick={() => setConfirmDelete(true)}>Delete project</button>
            )}
          </div>
        )}
        {error ? (
          <div className="lib-error" role="alert">
            {error}
          </div>
        ) : null}
      </div>
    </div>
  );
}

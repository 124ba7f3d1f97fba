// A new project on the platform, from the canvas menu's "+ New project".
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../../api';
import { Modal } from '../../ui/Modal';
import './library.css';

export interface NewProjectDialogProps {
  onClose(): void;
  onCreated(project: unknown): void;
}

export function NewProjectDialog({ onClose, onCreated }: NewProjectDialogProps) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const submit = async () => {
    if (busy || name.trim() === '') return;
    setBusy(true);
    setError('');
    try {
      const created = await api.createProject(name, description);
      if (alive.current) onCreated(created);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return (
    <Modal label="New project" className="new-project" onClose={onClose} onSubmit={() => void submit()}>
        <div className="modal-head">
          <h2>New project</h2>
        </div>
        <label className="field">
          Name
          <input
            autoFocus
            autoComplete="off"
            spellCheck={false}
            placeholder="my-project"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
          <span className="muted small">Letters, numbers, and . _ - — used as the repo name.</span>
        </label>
        <label className="field">
          Description (optional)
          <input value={description} onChange={(e) => setDescription(e.target.value)} />
        </label>
        {error ? (
          <div className="error small" role="alert">
            {error}
          </div>
        ) : null}
        <div className="new-project-buttons">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={busy || name.trim() === ''}>
            {busy ? 'Creating…' : 'Create & open'}
          </button>
        </div>
    </Modal>
  );
}

// A project's settings over the whole window: its icon, name and description, a second
// instance, and the danger zone. Generating an icon may first need the agent on the dev machine
// signed in, which the sign-in card walks through.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { api, errorText } from '../../api';
import { isOpenableLink } from '../../canvas/markdown';
import { readKey, writeKey } from '../../storage';
import { startPoll, type StopPoll } from '../../poll';
import { Modal } from '../../ui/Modal';
import { ProjectIcon } from './ProjectIcon';
import {
  AGENT_LOGIN_POLL_MS,
  ICON_GEN_BG_KEY,
  ICON_POLL_MS,
  ICON_TASK_STARTED,
  SIGN_IN_FAILED_TEXT,
  agentSignedIn,
  deleteConfirmed,
  iconPoll,
  killedText,
  notSignedIn,
  providerLabel,
  type AgentLoginStatus,
  type IconTask,
  type Project,
} from './rules';

export interface ProjectSettingsProps {
  project: Project;
  iconBase: string | null;
  iconStamp: number;
  onClose(): void;
  onChanged(): void;
  onDeleted(): void;
}

// A sign-in that has not finished after this long is given up.
export const AGENT_LOGIN_GIVE_UP_MS = 315_000;
const SIGN_IN_TOO_LONG = 'that sign-in took too long — try again';

interface SignIn {
  provider: string;
  url: string | null; // the address the icon generation is retried with
  polling: boolean;
  page: string | null; // the sign-in page the platform gave
  code: string | null;
}

function openOutside(url: string) {
  if (isOpenableLink(url)) api.openExternal(url).catch(() => {});
}

export function ProjectSettings({ project, iconBase, iconStamp, onClose, onChanged, onDeleted }: ProjectSettingsProps) {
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

  // Icon.
  const [stamp, setStamp] = useState(iconStamp);
  const [genBg, setGenBg] = useState(() => readKey(ICON_GEN_BG_KEY) !== '0');
  const [iconField, setIconField] = useState('');
  const [generating, setGenerating] = useState(false);
  const [iconNote, setIconNote] = useState('');
  const [signIn, setSignIn] = useState<SignIn | null>(null);
  const [pasted, setPasted] = useState('');

  const alive = useRef(true);
  const iconTimer = useRef<StopPoll | null>(null);
  const loginTimer = useRef<StopPoll | null>(null);
  const openedPage = useRef<string | null>(null);

  const stopIconPoll = () => {
    iconTimer.current?.();
    iconTimer.current = null;
  };
  const stopLoginPoll = () => {
    loginTimer.current?.();
    loginTimer.current = null;
  };

  // Closing the modal stops every poll it started.
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      stopIconPoll();
      stopLoginPoll();
    };
  }, []);
  useEffect(() => setStamp(iconStamp), [iconStamp]);

  const fail = (e: unknown) => {
    if (alive.current) setError(errorText(e));
  };
  const switchTo = (s: 'general' | 'danger') => {
    setError('');
    if (s !== 'danger') {
      setConfirmKill(false);
      setConfirmDelete(false);
    }
    setSection(s);
  };

  const refreshIcon = () => setStamp(Date.now());

  const followIconTask = () => {
    stopIconPoll();
    iconTimer.current = startPoll(
      () =>
        api.iconTaskStatus(project.name).then(
          (t: unknown) => {
            if (!alive.current || !iconTimer.current) return;
            const r = iconPoll(t as IconTask | null);
            if (r.kind === 'running') {
              if (r.note) setIconNote(r.note);
              return;
            }
            stopIconPoll();
            setGenerating(false);
            if (r.kind === 'done') {
              setIconNote(r.note);
              refreshIcon();
              onChanged();
            } else {
              setIconNote('');
              setError(r.error);
            }
          },
          () => {
            // A failed poll changes nothing; the next one asks again.
          },
        ),
      ICON_POLL_MS,
      { immediate: false },
    );
  };

  const generate = async (url: string | null) => {
    setError('');
    setGenerating(true);
    let task: unknown;
    try {
      task = await api.generateProjectIcon(project.name, url);
    } catch (e) {
      if (!alive.current) return;
      setGenerating(false);
      const text = errorText(e);
      const provider = notSignedIn(text);
      if (provider) setSignIn({ provider, url, polling: false, page: null, code: null });
      else setError(text);
      return;
    }
    if (!alive.current) return;
    // The person closed the file picker.
    if (task === null || task === undefined) {
      setGenerating(false);
      return;
    }
    setIconNote('⏳ ' + ICON_TASK_STARTED);
    followIconTask();
  };

  const changeIcon = async (url: string | null) => {
    setError('');
    setGenerating(true);
    try {
      const stored = await api.setProjectIcon(project.name, url);
      if (!alive.current) return;
      if (stored === true) {
        refreshIcon();
        setIconField('');
        onChanged();
      }
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setGenerating(false);
    }
  };

  const pick = () => void (genBg ? generate(null) : changeIcon(null));
  const useUrl = () => {
    const url = iconField.trim();
    if (!url || generating) return;
    void (genBg ? generate(url) : changeIcon(url));
  };

  // Agent sign-in.
  const startSignIn = async () => {
    if (!signIn) return;
    const { provider, url } = signIn;
    setError('');
    openedPage.current = null;
    try {
      await api.agentLogin(project.name, provider);
    } catch (e) {
      fail(e);
      return;
    }
    if (!alive.current) return;
    setSignIn((s) => (s ? { ...s, polling: true } : s));
    const giveUpAt = Date.now() + AGENT_LOGIN_GIVE_UP_MS;
    stopLoginPoll();
    loginTimer.current = startPoll(
      () => {
        if (Date.now() > giveUpAt) {
          stopLoginPoll();
          setSignIn((s) => (s ? { ...s, polling: false } : s));
          setError(SIGN_IN_TOO_LONG);
          return;
        }
        return api.agentLoginStatus(project.name).then(
          (v: unknown) => {
            if (!alive.current || !loginTimer.current) return;
            const st = (v ?? {}) as AgentLoginStatus;
            if (agentSignedIn(st, provider)) {
              stopLoginPoll();
              setSignIn(null);
              void generate(url);
              return;
            }
            if (st.stage === 'error') {
              stopLoginPoll();
              setSignIn((s) => (s ? { ...s, polling: false } : s));
              setError(st.detail || SIGN_IN_FAILED_TEXT);
              return;
            }
            if (st.stage === 'url' && typeof st.url === 'string' && st.url && st.url !== openedPage.current) {
              openedPage.current = st.url;
              openOutside(st.url);
            }
            setSignIn((s) =>
              s
                ? {
                    ...s,
                    page: typeof st.url === 'string' && st.url ? st.url : s.page,
                    code: typeof st.code === 'string' && st.code ? st.code : s.code,
                  }
                : s,
            );
          },
          () => {
            // The next poll asks again.
          },
        );
      },
      AGENT_LOGIN_POLL_MS,
      { immediate: false },
    );
  };

  const submitCode = () => {
    const code = pasted.trim();
    if (!code) return;
    setError('');
    api.agentLoginCode(project.name, code).then(
      () => alive.current && setPasted(''),
      fail,
    );
  };

  const cancelSignIn = () => {
    stopLoginPoll();
    setSignIn(null);
    setPasted('');
  };

  const save = async () => {
    setSaving(true);
    setError('');
    try {
      const d = description.trim();
      await api.updateProject(project.name, name.trim(), d === '' ? null : d);
      if (!alive.current) return;
      onChanged();
      onClose();
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const kill = async () => {
    setKilling(true);
    setError('');
    try {
      const n = Number(await api.consoleKillProject(project.name)) || 0;
      if (!alive.current) return;
      setKillNote(killedText(n));
      setConfirmKill(false);
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setKilling(false);
    }
  };

  const remove = async () => {
    setDeleting(true);
    setError('');
    try {
      await api.deleteProject(project.name);
      if (!alive.current) return;
      onClose();
      onDeleted();
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setDeleting(false);
    }
  };

  const enter = (run: () => void) => (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      run();
    }
  };

  const shownName = project.displayName || project.name;
  return (
    <Modal label="Project settings" className="lib-modal lib-settings" onClose={onClose}>
        <header className="lib-settings-head">
          <button className={'tab-btn' + (section === 'general' ? ' active' : '')} onClick={() => switchTo('general')}>
            General
          </button>
          <button className={'tab-btn' + (section === 'danger' ? ' active' : '')} onClick={() => switchTo('danger')}>
            Danger zone
          </button>
          <button className="ghost" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </header>
        {section === 'general' ? (
          <div className="lib-settings-body">
            <div className="lib-icon-section">
              <ProjectIcon iconBase={iconBase} project={project.name} name={shownName} stamp={stamp} />
              <div className="lib-icon-controls">
                <label className="lib-switch">
                  <input
                    type="checkbox"
                    checked={genBg}
                    disabled={generating}
                    onChange={(e) => {
                      writeKey(ICON_GEN_BG_KEY, e.target.checked ? '1' : '0');
                      setGenBg(e.target.checked);
                    }}
                  />
                  Generate a background
                </label>
                <button disabled={generating} onClick={pick}>
                  {generating ? 'Generating…' : genBg ? 'Choose image & generate…' : 'Change icon…'}
                </button>
                <div className="lib-icon-url">
                  <input
                    aria-label="…or paste an image URL"
                    placeholder="…or paste an image URL"
                    value={iconField}
                    disabled={generating}
                    onChange={(e) => setIconField(e.target.value)}
                    onKeyDown={enter(useUrl)}
                  />
                  <button disabled={generating || !iconField.trim()} onClick={useUrl}>
                    Use URL
                  </button>
                </div>
                <span className="muted small">
                  {genBg ? 'Your image is cut out and placed on a backdrop that fits its colors.' : 'A square PNG works best.'}
                </span>
              </div>
            </div>
            {iconNote ? <div className="small lib-icon-note">{iconNote}</div> : null}
            {signIn ? (
              <div className="lib-signin" role="group" aria-label={'Sign in to ' + providerLabel(signIn.provider)}>
                <b>{'Sign in to ' + providerLabel(signIn.provider)}</b>
                <p className="muted small">
                  Generating a background runs an agent on your dev machine, which needs you to sign in once. This opens the sign-in page
                  for you — no need to touch the terminal.
                </p>
                {signIn.page ? (
                  <button className="ghost" onClick={() => openOutside(signIn.page!)}>
                    ↗ Open sign-in page
                  </button>
                ) : null}
                {signIn.code ? (
                  <div className="small">
                    Enter this code on that page: <code>{signIn.code}</code>
                  </div>
                ) : null}
                {signIn.page ? (
                  <div className="lib-icon-url">
                    <input aria-label="Paste code…" placeholder="Paste code…" value={pasted} onChange={(e) => setPasted(e.target.value)} onKeyDown={enter(submitCode)} />
                    <button disabled={!pasted.trim()} onClick={submitCode}>
                      Submit
                    </button>
                  </div>
                ) : null}
                <div className="lib-buttons">
                  <button className="primary" disabled={signIn.polling} onClick={() => void startSignIn()}>
                    Sign in
                  </button>
                  <button onClick={cancelSignIn}>Cancel</button>
                </div>
              </div>
            ) : null}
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
                  api.launchNew(project.name).then(
                    () => alive.current && setLaunchNote('Launched another instance.'),
                    (e: unknown) => alive.current && setLaunchNote(errorText(e)),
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
    </Modal>
  );
}

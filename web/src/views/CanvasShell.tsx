import { useEffect, useState } from 'react';
import { api } from '../api';
import { versionLabel } from '../build';

export const SESSIONS_POLL_MS = 3000;

// The signed-in frame. The canvas, its drawer and the notifications come later; for now the frame
// keeps the development sessions and the task list fresh and offers its own "Sign out" entry.
export function CanvasShell({ onLogout }: { onLogout: () => void }) {
  const [sessions, setSessions] = useState<unknown[]>([]);
  const [tasks, setTasks] = useState<unknown[]>([]);

  useEffect(() => {
    let alive = true;
    const poll = () => {
      Promise.all([
        api.devSessions().catch(() => []),
        api.listTasks().catch(() => null),
      ]).then(([s, t]) => {
        if (!alive) return;
        setSessions(Array.isArray(s) ? s : []);
        setTasks(Array.isArray(t?.tasks) ? t.tasks : []);
      });
    };
    poll();
    const timer = setInterval(poll, SESSIONS_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);

  const signOut = () => {
    api.clearToken().catch(() => {}).finally(onLogout);
  };

  return (
    <div className="app-shell" data-root="shell" data-sessions={sessions.length} data-tasks={tasks.length}>
      <header className="top-bar">
        <span className="brand" title={versionLabel()}>
          Quorvane
        </span>
        <button className="ghost" onClick={signOut}>
          Sign out
        </button>
      </header>
      <main className="center-page muted">Loading…</main>
    </div>
  );
}

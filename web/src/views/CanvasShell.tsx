import { api } from '../api';
import { versionLabel } from '../build';

// The signed-in frame. The canvas and its drawer come later; for now the frame offers its own
// "Sign out" entry.
export function CanvasShell({ onLogout }: { onLogout: () => void }) {
  const signOut = () => {
    api.clearToken().catch(() => {}).finally(onLogout);
  };
  return (
    <div className="app-shell" data-root="shell">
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

// The body of session and gauntlet tiles: the session's terminal.
import type { TileBody } from '../types';
import { ConsoleTerminal } from './ConsoleTerminal';
import './console.css';

export const Body: TileBody = (p) => {
  const project = p.project ?? p.tile.session?.project;
  const session = p.session ?? p.tile.session?.sid;
  if (!project || !session) return <div className="pane-away muted">This tile has no session to attach to.</div>;
  return <ConsoleTerminal project={project} session={session} active={p.active} />;
};

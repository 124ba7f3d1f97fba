// A shelf of small tools, one card each.
import { useEffect, useState } from 'react';
import { FullBackupPanel } from '../../settings/FullBackupPanel';
import '../games/games.css';
import { toolStatus } from './rules';

export const TOOLS = [
  { id: 'full-backup', name: 'Full Backup', glyph: '⤓', blurb: 'Download everything on the server to a folder on this computer.' },
] as const;

export interface UtilitiesTileProps {
  slot: string;
  onStatus(text: string): void;
}

export function UtilitiesTile({ onStatus }: UtilitiesTileProps) {
  const [open, setOpen] = useState<string | null>(null);
  const tool = TOOLS.find((t) => t.id === open);
  useEffect(() => {
    if (!tool) onStatus('');
  }, [tool]);

  if (tool) {
    return (
      <div className="games-shelf">
        <div className="game-head">
          <button className="ghost" onClick={() => setOpen(null)}>
            ‹ Utilities
          </button>
          <span className="games-name">{tool.name}</span>
        </div>
        <FullBackupPanel onStatus={(s) => onStatus(toolStatus(tool.name, s))} />
      </div>
    );
  }
  return (
    <div className="games-shelf">
      <div className="games-title">Utilities</div>
      <div className="muted small">Small tools, one card each. Open one to use it.</div>
      {TOOLS.length ? (
        <ul className="games-list">
          {TOOLS.map((t) => (
            <li key={t.id} className="games-card">
              <span className="games-glyph">{t.glyph}</span>
              <span className="games-text">
                <span className="games-name">{t.name}</span>
                <span className="muted small">{t.blurb}</span>
              </span>
              <button onClick={() => setOpen(t.id)}>Open ›</button>
            </li>
          ))}
        </ul>
      ) : (
        <div className="muted">Nothing on the shelf yet — the first tool is on its way.</div>
      )}
    </div>
  );
}

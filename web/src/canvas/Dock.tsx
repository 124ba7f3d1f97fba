import { dockGlyph, dockName, isLive, type TileStatus } from './describe';
import type { CanvasTile } from './tiles';

export interface DockProps {
  tiles: CanvasTile[];
  callsigns: Map<string, string>;
  statuses: Record<string, TileStatus>;
  focus: string[];
  strip: boolean;
  onToggle(key: string): void;
  onEverything(): void;
}

// Every tile of the canvas as a button; a click brings a tile into the focus or takes it out.
export function Dock({ tiles, callsigns, statuses, focus, strip, onToggle, onEverything }: DockProps) {
  return (
    <nav className={'inf-dock' + (strip ? ' strip' : '')} aria-label="Tiles">
      {tiles.length === 0 ? <div className="muted small">Nothing open — the canvas was already clear.</div> : null}
      {tiles.map((t) => {
        const st = statuses[t.key] ?? {};
        return (
          <button key={t.key} className={'dock-btn' + (focus.includes(t.key) ? ' out' : '')} data-key={t.key} onClick={() => onToggle(t.key)}>
            <span className="dock-glyph">{dockGlyph(t)}</span>
            <span className="dock-name">{dockName(t, callsigns.get(t.key), st)}</span>
            {isLive(t, st) ? <span className="dock-live" aria-label="live" /> : null}
          </button>
        );
      })}
      <button className="ghost dock-all" onClick={onEverything}>
        ⊞ everything back
      </button>
      <div className="muted small">Nothing is closed. Click a tile to bring it back, or press Esc for the grid.</div>
    </nav>
  );
}

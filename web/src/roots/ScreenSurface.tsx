import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { PaneBoundary } from '../canvas/Pane';
import { surfaceColumns, type ScreensPayload, type TileDescriptor } from '../canvas/screens';
import type { CanvasTile, TileKind } from '../canvas/tiles';
import { TILE_KINDS } from '../canvas/tiles';
import { subscribe } from '../framework';
import { currentAccount } from '../storage';
import { applyStoredTheme, applyTheme, currentTheme } from '../theme/themes';
import { adoptGames, followGames } from '../tiles/games/store';
import { TILE_BODIES } from '../tiles/registry';
import type { TileBodyProps } from '../tiles/types';

// The tile a descriptor stands for, as the tile bodies expect it.
function tileOf(d: TileDescriptor): CanvasTile | null {
  const kind = d.kind as TileKind;
  if (!TILE_KINDS.includes(kind)) return null;
  const id = d.key.includes(':') ? d.key.slice(d.key.indexOf(':') + 1) : d.key;
  if (kind === 'session' || kind === 'gauntlet') return { kind, key: d.key, session: { project: d.project, sid: d.sid, name: d.title } };
  return {
    kind,
    key: d.key,
    item: {
      id,
      title: d.title,
      text: d.body,
      url: kind === 'web' ? d.ref : undefined,
      video: kind === 'youtube' ? d.ref : undefined,
      target: kind === 'spotify' ? d.ref : undefined,
      filter: kind === 'library' ? d.ref : undefined,
      agent: d.agent,
      name: d.name,
      prompt: d.prompt,
      model: d.model,
      fromVelu: false,
    },
  };
}

// Whether the descriptor has what its body needs (a session needs both ids; a web tile an
// address; a video its id).
function drawable(d: TileDescriptor): boolean {
  if (d.kind === 'session' || d.kind === 'gauntlet') return !!d.project && !!d.sid;
  if (d.kind === 'web' || d.kind === 'youtube') return !!d.ref;
  return true;
}

function SurfaceTile({ d, filled }: { d: TileDescriptor; filled: boolean }) {
  const tile = tileOf(d);
  const Body = tile ? TILE_BODIES[tile.kind] : null;
  const props: TileBodyProps | null = tile
    ? {
        tile,
        state: null,
        active: true,
        visible: true,
        staged: true,
        project: d.project,
        session: d.sid,
        slot: d.key,
        report: () => {},
        registerMedia: () => {},
        registerGames: () => {},
        openTile: () => {},
        onIntent: () => {},
      }
    : null;
  return (
    <div className={'scr-cell' + (filled ? ' filled' : '')} data-key={d.key}>
      {filled ? null : (
        <div className="scr-callsign" title={'Say “' + d.callsign + ', screen 1” to bring it back'}>
          {d.callsign}
        </div>
      )}
      <div className="scr-body">
        <PaneBoundary name={d.title || d.kind}>
          {Body && props && drawable(d) ? (
            <>
              {d.kind === 'gauntlet' ? (
                <div className="gauntlet-badge" title="Built, critiqued and rebuilt until it holds — not a single pass">
                  <span className="gauntlet-mark">⛨</span> GAUNTLET <span className="muted">build → critique → rebuild, until it holds</span>
                </div>
              ) : null}
              <Body {...props} />
            </>
          ) : (
            <div className="muted">{d.title || d.kind}</div>
          )}
        </PaneBoundary>
      </div>
    </div>
  );
}

// A projection surface: the tiles the main canvas sends to one extra monitor, in the canvas's theme.
export function ScreenSurface({ screen }: { screen: number }) {
  useState(() => applyStoredTheme());
  const [payload, setPayload] = useState<ScreensPayload | null>(null);
  const shown = useRef(new Set<string>());

  useEffect(() => followGames(), []);
  useEffect(
    () =>
      subscribe<ScreensPayload>('canvas:screens', ({ payload: p }) => {
        if (!p || typeof p !== 'object') return;
        if (typeof p.theme === 'string' && p.theme !== currentTheme()) applyTheme(p.theme);
        // Tiles of an account no longer signed in here (or an empty picture at a sign-out) leave
        // the screen empty.
        if (!p.account || p.account !== currentAccount()) {
          shown.current = new Set();
          setPayload(null);
          return;
        }
        // A games tile that arrives goes on with the games it brings; one already here keeps
        // its own, which are newer than what a repeated picture carries.
        const mine = Array.isArray(p.tiles?.[String(screen)]) ? p.tiles[String(screen)] : [];
        for (const d of mine) {
          if (!shown.current.has(d.key) && d.kind === 'games' && d.games && typeof d.games === 'object') adoptGames(d.key, d.games);
        }
        shown.current = new Set(mine.map((d) => d.key));
        setPayload(p);
      }),
    [screen],
  );

  const all = Array.isArray(payload?.tiles?.[String(screen)]) ? payload!.tiles[String(screen)] : [];
  const filled = payload?.filled ? all.find((t) => t.key === payload.filled) : undefined;
  const tiles = filled ? [filled] : all;
  const bg = payload?.background;
  const columns = surfaceColumns(tiles.length);
  const rows = Math.max(1, Math.ceil(tiles.length / columns));
  const grid: CSSProperties = filled
    ? { gridTemplateColumns: '1fr', gridTemplateRows: '1fr', padding: 0, gap: 0 }
    : { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gridTemplateRows: `repeat(${rows}, minmax(0, 1fr))` };
  return (
    <div className="scr-surface" data-root="screen" data-screen={screen}>
      {bg ? <div className="scr-bg" style={{ backgroundImage: `url(${JSON.stringify(bg)})` }} /> : <div className="scr-bg scr-bg-theme" />}
      {tiles.length === 0 ? (
        <div className="scr-empty">
          <div className="scr-number">{screen}</div>
          <div className="scr-hint">nothing on this screen — say “&lt;tile&gt;, screen {screen}”</div>
        </div>
      ) : (
        <div className={'scr-grid' + (filled ? ' filled' : '')} style={grid}>
          {tiles.map((t) => (
            <SurfaceTile key={t.key} d={t} filled={!!filled} />
          ))}
        </div>
      )}
    </div>
  );
}

import { useEffect, useState } from 'react';
import { subscribe } from '../framework';
import { applyStoredTheme, applyTheme, currentTheme } from '../theme/themes';

interface ScreensPayload {
  tiles?: Record<string, { key: string; callsign?: string; kind?: string; title?: string }[]>;
  theme?: string;
  background?: string | null;
  filled?: string | null;
  at?: number;
}

// A projection surface: the tiles the main canvas sends to one extra monitor, in the canvas's theme.
export function ScreenSurface({ screen }: { screen: number }) {
  useState(() => applyStoredTheme());
  const [payload, setPayload] = useState<ScreensPayload | null>(null);

  useEffect(
    () =>
      subscribe<ScreensPayload>('canvas:screens', ({ payload: p }) => {
        if (!p || typeof p !== 'object') return;
        if (typeof p.theme === 'string' && p.theme !== currentTheme()) applyTheme(p.theme);
        setPayload(p);
      }),
    [],
  );

  const tiles = payload?.tiles?.[String(screen)] ?? [];
  const bg = payload?.background;
  return (
    <div className="scr-surface" data-root="screen" data-screen={screen}>
      {bg ? <div className="scr-bg" style={{ backgroundImage: `url(${JSON.stringify(bg)})` }} /> : <div className="scr-bg scr-bg-theme" />}
      {tiles.length === 0 ? (
        <div className="scr-empty">
          <div className="scr-number">{screen}</div>
          <div className="scr-hint">nothing on this screen — say “&lt;tile&gt;, screen {screen}”</div>
        </div>
      ) : (
        <div className="scr-grid">
          {tiles.map((t) => (
            <div className="scr-cell" key={t.key}>
              <div className="scr-callsign">{t.callsign}</div>
              <div className="scr-body">{t.title ?? t.kind}</div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

import { useLayoutEffect, useRef } from 'react';
import { InkCache, backdropColour, inkFor, loadSample, overlay, parseCssColour, type RGB } from './ink';
import { healthOf, type SessionRow } from './pulse';

const inkCache = new InkCache(loadSample);

function backgroundUrl(el: HTMLElement | null): string | null {
  if (!el) return null;
  const m = /url\(\s*(['"]?)(.*?)\1\s*\)/.exec(getComputedStyle(el).backgroundImage);
  return m ? m[2].replace(/\\(.)/g, '$1') : null;
}

// Sets the ink variables on each row from the wallpaper behind it; at most once per frame.
function useInk(container: React.RefObject<HTMLDivElement | null>, deps: unknown[]) {
  useLayoutEffect(() => {
    const root = container.current;
    if (!root) return;
    const canvas = root.closest<HTMLElement>('.inf-canvas');
    const bgEl = canvas?.querySelector<HTMLElement>('.inf-bg') ?? null;
    let frame = 0;
    const apply = () => {
      frame = 0;
      const url = backgroundUrl(bgEl);
      const blur = parseFloat(getComputedStyle(canvas ?? root).getPropertyValue('--inf-blur')) || 0;
      const paint = (sample: ReturnType<InkCache['get']>) => {
        const bgRect = bgEl?.getBoundingClientRect() ?? { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };
        for (const el of Array.from(root.querySelectorAll<HTMLElement>('.pulse-row, .pulse-notes'))) {
          const r = el.getBoundingClientRect();
          let c: RGB = backdropColour(sample, r, bgRect, blur);
          const layers: { rgb: RGB; alpha: number }[] = [];
          for (let n: HTMLElement | null = el; n && n !== canvas; n = n.parentElement) {
            const bc = parseCssColour(getComputedStyle(n).backgroundColor);
            if (bc) layers.unshift(bc);
          }
          c = overlay(c, layers);
          const ink = inkFor(c);
          el.style.setProperty('--ink', ink.ink);
          el.style.setProperty('--ink-shadow', ink.shadow);
          el.style.setProperty('--ink-mix', ink.mix);
        }
      };
      if (!url) paint(null);
      else inkCache.request(url, paint);
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(apply);
    };
    apply();
    root.addEventListener('scroll', later, true);
    window.addEventListener('resize', later);
    window.addEventListener('tbx-theme', later);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      root.removeEventListener('scroll', later, true);
      window.removeEventListener('resize', later);
      window.removeEventListener('tbx-theme', later);
    };
  }, deps);
}

export interface PulseRowsProps {
  rows: SessionRow[];
  // The wallpaper and its blur: the ink is read from them, so it is read again when they change.
  wallpaper: string;
  blur: number;
  notes: number;
  now: number;
  onOpen(key: string): void;
  onGrid(): void;
}

// The Progress view: one row per agent session.
export function PulseRows({ rows, wallpaper, blur, notes, now, onOpen, onGrid }: PulseRowsProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const shown = rows.filter((r) => !r.orchestrator);
  useInk(box, [JSON.stringify(shown), notes, wallpaper, blur]);
  return (
    <div ref={box} className="pulse-rows">
      {shown.length === 0 ? <div className="pulse-empty">No live sessions — tell Velu what to build.</div> : null}
      {shown.map((r) => {
        const h = healthOf(r, now);
        const pct = h.fraction === null ? 100 : Math.round(h.fraction * 100);
        return (
          <div key={r.key} className={`pulse-row ${h.health}`} title={h.explanation} data-key={r.key} onDoubleClick={() => onOpen(r.key)}>
            <div className="pulse-head">
              <span className="pulse-who">{r.who}</span>
              <span className="pulse-where">{r.local ? `▣ local · ${r.where}` : 'host'}</span>
              <span className="pulse-blurb">{r.blurb || '—'}</span>
              <button className="ghost pulse-open" title="Open this session's terminal in the grid" onClick={() => onOpen(r.key)}>
                open
              </button>
            </div>
            <div
              className={'pulse-bar' + (h.fraction === null ? ' indeterminate' : '')}
              role="progressbar"
              aria-label={r.who + ': ' + h.label}
              aria-valuenow={h.fraction === null ? undefined : pct}
            >
              <div className="pulse-fill" style={{ width: pct + '%' }} />
            </div>
            <div className="pulse-label">{h.label}</div>
            {h.plan.length ? (
              <div className="pulse-plan">
                <span className="pulse-caption">{h.ownPlan ? 'checklist' : '≈ milestones'}</span>
                {h.plan.map((p, i) => (
                  <span key={i} className={'pulse-step' + (p.done ? ' done' : '')} aria-label={p.text + ': ' + (p.done ? 'done' : 'not yet')}>
                    {p.done ? '✓' : '○'} {p.text}
                  </span>
                ))}
              </div>
            ) : null}
          </div>
        );
      })}
      {notes > 0 ? (
        <div className="pulse-notes">
          {notes} {notes === 1 ? 'note' : 'notes'} on the canvas —{' '}
          <button className="linkish" onClick={onGrid}>
            open the grid
          </button>{' '}
          to read {notes === 1 ? 'it' : 'them'}.
        </div>
      ) : null}
    </div>
  );
}

// Insight: a radar of eight measures of how the player has been playing, scored from their recent
// matches, or from sample data with the reason when there are none to read.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useReloads, useTools } from './context';
import { gameFigures, type GameFigures } from './games';
import { axisPoint, easeOutCubic, EXPLANATIONS, formatBand, formatValue, GROW_MS, insightReport, PART_NAMES, radarRadius, type InsightReport } from './report';
import { riotFailure } from './server';
import { SAMPLE_PROFILES, SAMPLE_PUUID, sampleMatches } from './sample';
import { riotName, type RiotAccount } from './RiotAccounts';

export const WINDOWS = [5, 10, 15, 20];

export interface Source {
  sample: boolean;
  badge: string;
  text: string;
  detail?: string;
}

const SAMPLE_TEXT: Record<string, string> = {
  identity: 'This tile is not signed in to an Klyme account, so there is no match history to read.',
  'no-account': 'No Riot account is linked to this Klyme account yet.',
  'no-key': 'The Klyme server has no Riot API key yet, so match history cannot be fetched.',
  unresolved: 'That Riot ID has not been resolved to an account.',
  'rate-limit': 'Riot is rate-limiting the key right now.',
  network: 'The Klyme server could not be reached.',
};

function sampleSource(reason: string, detail?: string): Source {
  return { sample: true, badge: 'Sample data', text: SAMPLE_TEXT[reason] ?? detail ?? SAMPLE_TEXT.network, detail };
}

export function figuresOf(matches: unknown[], puuid: string): GameFigures[] {
  return matches.map((m) => gameFigures(m, puuid)).filter((g): g is GameFigures => g != null);
}

export function Insight({ onScore, shown = true }: { onScore?: (overall: number | null) => void; shown?: boolean }) {
  const env = useTools();
  const reload = useReloads();
  const [count, setCount] = useState(15);
  const [profile, setProfile] = useState(SAMPLE_PROFILES[0].id);
  const [source, setSource] = useState<Source | null>(null);
  const [live, setLive] = useState<GameFigures[] | null>(null);
  const [selected, setSelected] = useState<number | null>(null);

  useEffect(() => {
    if (!shown) return;
    let gone = false;
    (async () => {
      setLive(null);
      if (!env.identity) return setSource(sampleSource('identity'));
      const acc = await env.request('GET', '/api/riot/accounts');
      if (gone) return;
      if (!acc.ok) {
        const f = riotFailure(acc);
        return setSource(sampleSource(f.reason, f.text));
      }
      const list: RiotAccount[] = Array.isArray(acc.data?.accounts) ? acc.data.accounts : Array.isArray(acc.data) ? acc.data : [];
      const active = list.find((a) => a.is_active) ?? list[0];
      if (!active) return setSource(sampleSource('no-account'));
      if (!active.puuid) return setSource(sampleSource('unresolved'));
      setSource({ sample: false, badge: 'Loading', text: 'Asking the Klyme server for your recent games…' });
      const m = await env.request('GET', `/api/riot/matches?count=${count}`);
      if (gone) return;
      if (!m.ok) {
        const f = riotFailure(m);
        return setSource(sampleSource(f.reason, f.text));
      }
      const games = figuresOf(Array.isArray(m.data?.matches) ? m.data.matches : [], String(m.data?.puuid ?? active.puuid));
      if (!games.length) return setSource(sampleSource('no-account'));
      setLive(games);
      setSource({ sample: false, badge: 'Your games', text: `Scored from ${riotName(active)}'s last ${games.length} games.` });
    })();
    return () => {
      gone = true;
    };
  }, [env, count, reload, shown]);

  const games = live ?? (source?.sample ? figuresOf(sampleMatches(profile, count), SAMPLE_PUUID) : []);
  const report = games.length ? insightReport(games) : null;
  useEffect(() => {
    onScore?.(report?.overall ?? null);
  }, [onScore, report?.overall]);

  return (
    <div className="klyme-tool klyme-insight">
      <div className="klyme-insight-head">
        <label>
          Games{' '}
          <select aria-label="Games" value={count} onChange={(e) => setCount(Number(e.target.value))}>
            {WINDOWS.map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
        </label>
        {source?.sample && (
          <select aria-label="Sample player" value={profile} onChange={(e) => setProfile(e.target.value)}>
            {SAMPLE_PROFILES.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
        )}
        <strong className="klyme-overall" aria-label="Overall">
          {report?.overall ?? '—'}
        </strong>
      </div>
      {source && (
        <div className="klyme-source" data-sample={source.sample}>
          <span className="klyme-badge">{source.badge}</span> <span>{source.text}</span>
          {source.detail && source.detail !== source.text && <div className="klyme-muted">{source.detail}</div>}
        </div>
      )}
      {report && (
        <>
          <Radar report={report} selected={selected} onSelect={setSelected} />
          {selected != null ? <Detail report={report} index={selected} /> : <Legend report={report} onSelect={setSelected} />}
        </>
      )}
    </div>
  );
}

function Legend({ report, onSelect }: { report: InsightReport; onSelect: (i: number) => void }) {
  const order = report.categories.map((c, i) => ({ c, i })).sort((a, b) => (b.c.score ?? -1) - (a.c.score ?? -1));
  return (
    <ul className="klyme-legend">
      {order.map(({ c, i }) => (
        <li key={c.name}>
          <button type="button" onClick={() => onSelect(i)}>
            {c.name}
          </button>{' '}
          <span>{c.score == null ? '—' : Math.round(c.score)}</span>
        </li>
      ))}
    </ul>
  );
}

function Detail({ report, index }: { report: InsightReport; index: number }) {
  const c = report.categories[index];
  const total = c.parts.reduce((s, p) => s + p.weight, 0);
  return (
    <div className="klyme-detail" aria-label={`${c.name} detail`}>
      <h4>
        {c.name} <span>{c.score == null ? '—' : c.score}</span>
      </h4>
      {c.score == null ? (
        <p>{c.note ?? 'Not measured.'}</p>
      ) : (
        <>
          <p>{`${c.word![0].toUpperCase()}${c.word!.slice(1)} over your last ${report.games} games.`}</p>
          {c.note && <p className="klyme-muted">{c.note}</p>}
        </>
      )}
      <p>{EXPLANATIONS[c.name]}</p>
      <table>
        <thead>
          <tr>
            <th>What it measures</th>
            <th>You</th>
            <th>Scored against</th>
            <th>Weight</th>
            <th>Points</th>
          </tr>
        </thead>
        <tbody>
          {c.parts.map((p) => {
            const band = formatBand(p.metric, p.band);
            return (
              <tr key={p.metric}>
                <td>
                  {PART_NAMES[p.metric].name} <span className="klyme-muted">{PART_NAMES[p.metric].unit}</span>
                </td>
                <td>{formatValue(p.metric, p.value)}</td>
                <td title={band.title}>{band.text}</td>
                <td>{Math.round((p.weight / total) * 100)}%</td>
                <td>{p.points == null ? '—' : Math.round(p.points)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

const css = (name: string, fallback: string) => `var(${name}, ${fallback})`;

export function Radar({ report, selected, onSelect }: { report: InsightReport; selected: number | null; onSelect: (i: number | null) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 420, h: 320 });
  const [grow, setGrow] = useState(0);
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(([e]) => setSize({ w: e.contentRect.width || 420, h: e.contentRect.height || 320 }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  useEffect(() => {
    if (typeof requestAnimationFrame === 'undefined') return setGrow(1);
    const t0 = performance.now();
    let id = 0;
    const step = (t: number) => {
      const f = easeOutCubic((t - t0) / GROW_MS);
      setGrow(f);
      if (f < 1) id = requestAnimationFrame(step);
    };
    id = requestAnimationFrame(step);
    return () => cancelAnimationFrame(id);
  }, [report]);

  const n = report.categories.length;
  const r = radarRadius(size.w, size.h);
  const cx = size.w / 2;
  const cy = size.h / 2;
  const shape = report.categories
    .map((c, i) => axisPoint(i, n, (r * (c.score ?? 0) * grow) / 100, cx, cy).join(','))
    .join(' ');
  const key = (e: KeyboardEvent) => {
    const d = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
    if (!d) return;
    e.preventDefault();
    onSelect(((selected ?? (d > 0 ? -1 : 0)) + d + n) % n);
  };
  return (
    <div className="klyme-radar" ref={box} tabIndex={0} onKeyDown={key} aria-label="Insight radar">
      <svg width={size.w} height={size.h} role="img">
        {[20, 40, 60, 80, 100].map((ring) => (
          <polygon
            key={ring}
            points={report.categories.map((_, i) => axisPoint(i, n, (r * ring) / 100, cx, cy).join(',')).join(' ')}
            fill="none"
            stroke={css('--klyme-ring', 'rgba(255,255,255,0.15)')}
          />
        ))}
        {report.categories.map((c, i) => {
          const [x, y] = axisPoint(i, n, r, cx, cy);
          const [lx, ly] = axisPoint(i, n, r + 18, cx, cy);
          const on = selected === i;
          return (
            <g key={c.name} onClick={() => onSelect(on ? null : i)} style={{ cursor: 'pointer' }} data-axis={c.name}>
              <line x1={cx} y1={cy} x2={x} y2={y} stroke={css('--klyme-axis', 'rgba(255,255,255,0.25)')} />
              <line x1={cx} y1={cy} x2={lx} y2={ly} stroke="transparent" strokeWidth="14" />
              <text x={lx} y={ly} textAnchor="middle" dominantBaseline="middle" fill={on ? css('--klyme-accent', '#7fd4ff') : css('--klyme-text', '#dde')} fontSize="12">
                {c.name}
              </text>
            </g>
          );
        })}
        <polygon points={shape} fill={css('--klyme-fill', 'rgba(127,212,255,0.25)')} stroke={css('--klyme-accent', '#7fd4ff')} strokeWidth="2" />
      </svg>
    </div>
  );
}

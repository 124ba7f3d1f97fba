// Insight's whole reading of a run of games: the role, every measure's value, the categories'
// scores and the overall, plus the texts and number forms the detail pane shows.
import { type GameFigures, mainRole, measureValues } from './games';
import { bandFor, type Band, CATEGORIES, type CategoryScore, overall, scoreCategory, scoreValue, scoreWord, spread } from './insight';

export const PART_NAMES: Record<string, { name: string; unit: string }> = {
  killParticipation: { name: 'Kill participation', unit: 'share' },
  damagePerMin: { name: 'Damage to champions', unit: '/min' },
  soloKills: { name: 'Solo kills', unit: '/game' },
  tradeRatio: { name: 'Trade ratio', unit: '(K+A) / deaths' },
  objectiveTakedowns: { name: 'Objective takedowns', unit: '/game' },
  objectiveDamagePerMin: { name: 'Damage to objectives', unit: '/min' },
  epicShare: { name: "Share of team's epics", unit: 'share' },
  visionPerMin: { name: 'Vision score', unit: '/min' },
  wardsPer10: { name: 'Wards placed', unit: '/10 min' },
  wardsKilledPer10: { name: 'Wards cleared', unit: '/10 min' },
  controlWards: { name: 'Control wards', unit: '/game' },
  csPerMin: { name: 'CS', unit: '/min' },
  goldPerMin: { name: 'Gold', unit: '/min' },
  goldEfficiency: { name: 'Gold efficiency', unit: 'dmg/gold' },
  impactVariation: { name: 'Game-to-game variation', unit: 'CV' },
  deathVariation: { name: 'Death spread', unit: 'std dev' },
  deathsPer10: { name: 'Deaths', unit: '/10 min' },
  mitigationRatio: { name: 'Damage mitigated', unit: 'share' },
  deathShare: { name: "Share of team's deaths", unit: 'share' },
  damageShare: { name: "Share of team's damage", unit: 'share' },
  takedownsPer10: { name: 'Takedowns', unit: '/10 min' },
  combatVolumePerMin: { name: 'Combat volume', unit: 'dmg/min' },
  forwardPressure: { name: 'Forward pressure', unit: 'plates + camps' },
  championSpread: { name: 'Champion spread', unit: 'entropy' },
  roleSpread: { name: 'Role spread', unit: 'entropy' },
  queueSpread: { name: 'Queue spread', unit: 'entropy' },
};

export const EXPLANATIONS: Record<string, string> = {
  Fighting: 'How much of your team’s fighting runs through you: kills you take part in, damage you put into champions, and the fights you win alone.',
  Objectives: 'How much you turn a game state into towers, dragons, heralds and barons.',
  Vision: 'How much of the map you light up, and how much of theirs you take away.',
  Farming: 'How steadily you turn minions and camps into gold, and how much damage that gold buys.',
  Consistency: 'How much one game of yours looks like the next: the swing of your overall impact and of your deaths.',
  Survivability: 'How rarely you die, how much of the damage you take you shrug off, and how much of your team’s dying is yours.',
  Aggression: 'How hard you lean on the enemy: damage share, takedowns, time spent trading, and pressure on their side of the map.',
  Versatility: 'How many champions, roles and queues you are comfortable across.',
};

const SHARES = new Set(['killParticipation', 'epicShare', 'mitigationRatio', 'deathShare', 'damageShare']);
const TWO_DECIMALS = new Set(['impactVariation', 'championSpread', 'roleSpread', 'queueSpread']);

// Shares as percents; entropy and CV with two decimals; 100 and above whole and grouped; 10 and
// above one decimal; else two.
export function formatValue(metric: string, v: number | null | undefined): string {
  if (v == null || !Number.isFinite(v)) return '—';
  if (SHARES.has(metric)) return `${Math.round(v * 100)}%`;
  if (TWO_DECIMALS.has(metric)) return v.toFixed(2);
  const a = Math.abs(v);
  if (a >= 100) return Math.round(v).toLocaleString('en-US');
  if (a >= 10) return v.toFixed(1);
  return v.toFixed(2);
}

export function formatBand(metric: string, [a, b]: Band): { text: string; title?: string } {
  const text = `${formatValue(metric, a)} → ${formatValue(metric, b)}`;
  return a > b ? { text, title: 'Lower is better: the first number scores 0, the second scores 100.' } : { text };
}

const mean = (xs: number[]) => xs.reduce((s, v) => s + v, 0) / xs.length;
function sampleStd(xs: number[]): number | null {
  if (xs.length < 2) return null;
  const m = mean(xs);
  return Math.sqrt(xs.reduce((s, v) => s + (v - m) ** 2, 0) / (xs.length - 1));
}

const IMPACT: [keyof GameFigures | 'deathsPer10', number][] = [
  ['killParticipation', 0.3],
  ['damagePerMin', 0.25],
  ['csPerMin', 0.2],
  ['deathsPer10', 0.25],
];

// One game's impact: the weighted mean of its scores for kill participation, damage, CS and deaths,
// over the ones the game has.
export function impactIndex(g: GameFigures, role: string): number | null {
  let sum = 0;
  let weight = 0;
  for (const [k, w] of IMPACT) {
    const v = k === 'deathsPer10' ? (g.deaths * 10) / g.minutes : (g[k] as number | null);
    const s = scoreValue(v, bandFor(k, role));
    if (s == null) continue;
    sum += s * w;
    weight += w;
  }
  return weight ? sum / weight : null;
}

export interface PartRow {
  metric: string;
  weight: number;
  value: number | null;
  band: Band;
  points: number | null;
}

export interface CategoryReport extends CategoryScore {
  parts: PartRow[];
  word?: string;
}

export interface InsightReport {
  games: number;
  role: string;
  values: Record<string, number | null>;
  categories: CategoryReport[];
  overall: number | null;
}

export function insightReport(games: GameFigures[]): InsightReport {
  const role = mainRole(games);
  const values = measureValues(games);
  const impacts = games.map((g) => impactIndex(g, role)).filter((v): v is number => v != null);
  const impactStd = sampleStd(impacts);
  const impactMean = impacts.length ? mean(impacts) : 0;
  values.impactVariation = impactStd == null || impactMean === 0 ? null : impactStd / impactMean;
  values.deathVariation = sampleStd(games.map((g) => g.deaths));
  values.championSpread = spread(games.map((g) => g.champion));
  values.roleSpread = spread(games.map((g) => g.role));
  values.queueSpread = spread(games.map((g) => g.queue));
  const categories = CATEGORIES.map((cat): CategoryReport => {
    const score = scoreCategory(cat, values, games.length, role);
    const parts = cat.parts.map(([metric, weight]) => {
      const band = bandFor(metric, role);
      const value = values[metric] ?? null;
      return { metric, weight, value, band, points: games.length < cat.minGames ? null : scoreValue(value, band) };
    });
    return { ...score, parts, word: score.score == null ? undefined : scoreWord(score.score) };
  });
  return { games: games.length, role, values, categories, overall: overall(categories) };
}

// The radar's size in a box of the given size.
export function radarRadius(width: number, height: number): number {
  return Math.max(40, Math.min((width - 168) / 2, (height - 76) / 2));
}

// Axis i of n: starting at the top, clockwise.
export function axisPoint(i: number, n: number, r: number, cx: number, cy: number): [number, number] {
  const a = -Math.PI / 2 + (i * 2 * Math.PI) / n;
  return [cx + Math.cos(a) * r, cy + Math.sin(a) * r];
}

export const easeOutCubic = (t: number) => 1 - (1 - Math.min(1, Math.max(0, t))) ** 3;
export const GROW_MS = 520;

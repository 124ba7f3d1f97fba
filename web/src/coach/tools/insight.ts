// Insight's scoring: each measure against its band (the role's band when there is one), each
// category as the weighted mean of its measured parts, the overall as the mean of the categories.
export type Band = [number, number];

export const BANDS: Record<string, { band: Band; roles?: Record<string, Band> }> = {
  killParticipation: { band: [0.35, 0.72], roles: { UTILITY: [0.4, 0.78], JUNGLE: [0.4, 0.78] } },
  damagePerMin: { band: [320, 1050], roles: { UTILITY: [140, 600], JUNGLE: [260, 900], TOP: [300, 950] } },
  soloKills: { band: [0, 1.4] },
  tradeRatio: { band: [1.4, 4.8] },
  championSpread: { band: [0.15, 0.85] },
  roleSpread: { band: [0.1, 0.7] },
  queueSpread: { band: [0, 0.6] },
  impactVariation: { band: [0.55, 0.12] },
  deathVariation: { band: [3.6, 0.9] },
  objectiveTakedowns: { band: [2, 9.5], roles: { UTILITY: [1.5, 8], JUNGLE: [3, 12] } },
  objectiveDamagePerMin: { band: [90, 620], roles: { UTILITY: [40, 260], JUNGLE: [150, 800] } },
  epicShare: { band: [0.25, 0.8] },
  deathsPer10: { band: [1.25, 0.28] },
  mitigationRatio: { band: [0.28, 0.6] },
  deathShare: { band: [0.32, 0.12] },
  damageShare: { band: [0.13, 0.3], roles: { UTILITY: [0.06, 0.18] } },
  takedownsPer10: { band: [0.8, 2.9] },
  combatVolumePerMin: { band: [700, 2200] },
  forwardPressure: { band: [0, 6] },
  visionPerMin: { band: [0.45, 1.55], roles: { UTILITY: [0.9, 2.7], JUNGLE: [0.5, 1.7] } },
  wardsPer10: { band: [1.4, 6], roles: { UTILITY: [4, 14] } },
  wardsKilledPer10: { band: [0.15, 1.2], roles: { UTILITY: [0.3, 2] } },
  controlWards: { band: [0.4, 4], roles: { UTILITY: [1, 7] } },
  csPerMin: { band: [4.2, 9], roles: { UTILITY: [0.7, 2.8], JUNGLE: [3.4, 7.8] } },
  goldPerMin: { band: [280, 520], roles: { UTILITY: [180, 380] } },
  goldEfficiency: { band: [1.1, 3], roles: { UTILITY: [0.7, 1.8] } },
};

export const CATEGORIES: { name: string; minGames: number; parts: [string, number][] }[] = [
  { name: 'Fighting', minGames: 1, parts: [['killParticipation', 0.4], ['damagePerMin', 0.35], ['soloKills', 0.15], ['tradeRatio', 0.1]] },
  { name: 'Objectives', minGames: 1, parts: [['objectiveTakedowns', 0.45], ['objectiveDamagePerMin', 0.3], ['epicShare', 0.25]] },
  { name: 'Vision', minGames: 1, parts: [['visionPerMin', 0.45], ['wardsPer10', 0.25], ['wardsKilledPer10', 0.2], ['controlWards', 0.1]] },
  { name: 'Farming', minGames: 1, parts: [['csPerMin', 0.5], ['goldPerMin', 0.3], ['goldEfficiency', 0.2]] },
  { name: 'Consistency', minGames: 3, parts: [['impactVariation', 0.7], ['deathVariation', 0.3]] },
  { name: 'Survivability', minGames: 1, parts: [['deathsPer10', 0.45], ['mitigationRatio', 0.3], ['deathShare', 0.25]] },
  { name: 'Aggression', minGames: 1, parts: [['damageShare', 0.3], ['takedownsPer10', 0.3], ['combatVolumePerMin', 0.2], ['forwardPressure', 0.2]] },
  { name: 'Versatility', minGames: 3, parts: [['championSpread', 0.5], ['roleSpread', 0.3], ['queueSpread', 0.2]] },
];

export function bandFor(metric: string, role?: string): Band {
  const b = BANDS[metric];
  return (role && b.roles?.[role]) || b.band;
}

// 0 at the band's first value, 100 at its second, clamped; null when the value is missing.
export function scoreValue(value: number | null | undefined, [a, b]: Band): number | null {
  if (value == null || !Number.isFinite(value)) return null;
  if (a === b) return 50;
  return Math.min(100, Math.max(0, ((value - a) / (b - a)) * 100));
}

// A part's value over the games: the mean of the values that exist, when at least half of the
// games have one.
export function partValue(values: (number | null | undefined)[]): number | null {
  const have = values.filter((v): v is number => v != null && Number.isFinite(v));
  if (!values.length || have.length * 2 < values.length) return null;
  return have.reduce((s, v) => s + v, 0) / have.length;
}

export interface CategoryScore {
  name: string;
  score: number | null;
  coverage: number;
  note?: string;
}

export function notMeasuredText(needed: number, games: number): string {
  return 'Not measured — this needs at least ' + needed + ' games, and there ' + (games === 1 ? 'is 1' : 'are ' + games) + '.';
}

export function scoreCategory(
  cat: (typeof CATEGORIES)[number],
  values: Record<string, number | null>,
  games: number,
  role?: string,
): CategoryScore {
  if (games < cat.minGames) return { name: cat.name, score: null, coverage: 0, note: notMeasuredText(cat.minGames, games) };
  let sum = 0;
  let weight = 0;
  const total = cat.parts.reduce((s, [, w]) => s + w, 0);
  for (const [metric, w] of cat.parts) {
    const s = scoreValue(values[metric], bandFor(metric, role));
    if (s == null) continue;
    sum += s * w;
    weight += w;
  }
  if (weight === 0) return { name: cat.name, score: null, coverage: 0 };
  const coverage = weight / total;
  const out: CategoryScore = { name: cat.name, score: Math.round((sum / weight) * 10) / 10, coverage };
  if (coverage < 0.9999)
    out.note = `Computed from ${Math.round(coverage * 100)}% of this category's intended weight — the rest was not in the match data, so the remaining metrics were re-weighted to fill it.`;
  return out;
}

export function overall(cats: CategoryScore[]): number | null {
  const have = cats.filter((c) => c.score != null);
  if (!have.length) return null;
  return Math.round(have.reduce((s, c) => s + (c.score as number), 0) / have.length);
}

export function scoreWord(score: number): string {
  if (score >= 80) return 'a real strength';
  if (score >= 62) return 'strong';
  if (score >= 42) return 'about average';
  if (score >= 25) return 'a weak spot';
  return 'the thing to work on';
}

// Normalised Shannon entropy of the values (empty ones left out); none with fewer than 2 values.
export function spread(values: (string | null | undefined)[]): number | null {
  const have = values.filter((v): v is string => !!v);
  if (have.length < 2) return null;
  const counts = new Map<string, number>();
  for (const v of have) counts.set(v, (counts.get(v) ?? 0) + 1);
  let h = 0;
  for (const c of counts.values()) {
    const p = c / have.length;
    h -= p * Math.log(p);
  }
  return h / Math.log(have.length);
}

// The sample data's random numbers: mulberry32 from a fixed seed, so the sample never changes.
export const SAMPLE_SEED = 20260905;
export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

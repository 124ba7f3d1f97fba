// Insight's per-game figures of the player, derived from the match records the coach server passes
// through, and the measure values the scoring reads from them.
import { partValue } from './insight';

export interface GameFigures {
  minutes: number;
  killParticipation: number | null;
  soloKills: number | null;
  damagePerMin: number | null;
  damageShare: number | null;
  combatVolumePerMin: number | null;
  mitigationRatio: number | null;
  deathShare: number | null;
  objectiveTakedowns: number | null;
  objectiveDamagePerMin: number | null;
  epicShare: number | null;
  forwardPressure: number | null;
  visionPerMin: number | null;
  wardsPer10: number | null;
  wardsKilledPer10: number | null;
  controlWards: number | null;
  csPerMin: number | null;
  goldPerMin: number | null;
  goldEfficiency: number | null;
  champion: string;
  role: string;
  queue: string;
  win: boolean;
  kills: number;
  deaths: number;
  assists: number;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const div = (a: number | null, b: number | null): number | null => (a == null || b == null || b === 0 ? null : a / b);
const sum = (list: unknown[]) => list.reduce<number>((s, v) => s + (num(v) ?? 0), 0);

export function gameFigures(match: any, puuid: string): GameFigures | null {
  const info = match?.info;
  const parts: any[] = Array.isArray(info?.participants) ? info.participants : [];
  const p = parts.find((x) => x?.puuid === puuid);
  if (!p) return null;
  const seconds = num(p.timePlayed) ?? num(info.gameDuration) ?? 0;
  if (seconds < 60) return null;
  const minutes = seconds / 60;
  const team = parts.filter((x) => x?.teamId === p.teamId);
  const c = p.challenges ?? {};
  const kills = num(p.kills) ?? 0;
  const deaths = num(p.deaths) ?? 0;
  const assists = num(p.assists) ?? 0;
  const damage = num(p.totalDamageDealtToChampions);
  const taken = num(p.totalDamageTaken);
  const mitigated = num(p.damageSelfMitigated);
  const teamKills = sum(team.map((x) => x.kills));
  const epic = sum([c.dragonTakedowns, c.baronTakedowns, c.riftHeraldTakedowns]);
  const teamRecord = (Array.isArray(info.teams) ? info.teams : []).find((t: any) => t?.teamId === p.teamId);
  const o = teamRecord?.objectives ?? {};
  const teamEpics = sum([o.dragon?.kills, o.baron?.kills, o.riftHerald?.kills]);
  const plates = num(c.turretPlatesTaken);
  const camps = num(c.enemyJungleMonsterKills);
  const gold = num(p.goldEarned);
  const perMin = (v: unknown) => div(num(v), minutes);
  const per10 = (v: unknown) => {
    const n = num(v);
    return n == null ? null : (n * 10) / minutes;
  };
  return {
    minutes,
    killParticipation: num(c.killParticipation) ?? div(kills + assists, teamKills),
    soloKills: num(c.soloKills),
    damagePerMin: perMin(damage),
    damageShare: div(damage, sum(team.map((x) => x.totalDamageDealtToChampions))),
    combatVolumePerMin: damage == null || taken == null ? null : (damage + taken) / minutes,
    mitigationRatio: mitigated == null || taken == null ? null : div(mitigated, taken + mitigated),
    deathShare: div(deaths, sum(team.map((x) => x.deaths))),
    objectiveTakedowns: epic + (num(c.turretTakedowns) ?? num(p.turretTakedowns) ?? 0) + (num(c.inhibitorTakedowns) ?? 0),
    objectiveDamagePerMin: perMin(p.damageDealtToObjectives),
    epicShare: teamEpics > 0 ? Math.min(1, epic / teamEpics) : null,
    forwardPressure: plates == null && camps == null ? null : (plates ?? 0) + (camps ?? 0),
    visionPerMin: perMin(p.visionScore),
    wardsPer10: per10(p.wardsPlaced),
    wardsKilledPer10: per10(p.wardsKilled),
    controlWards: num(p.visionWardsBoughtInGame) ?? num(c.controlWardsPlaced),
    csPerMin: p.totalMinionsKilled == null && p.neutralMinionsKilled == null ? null : sum([p.totalMinionsKilled, p.neutralMinionsKilled]) / minutes,
    goldPerMin: perMin(gold),
    goldEfficiency: div(damage, gold),
    champion: String(p.championName ?? ''),
    role: String(p.teamPosition || p.individualPosition || ''),
    queue: info.queueId == null ? '' : String(info.queueId),
    win: p.win === true,
    kills,
    deaths,
    assists,
  };
}

// The most frequent role among the games; on a tie the first one reached.
export function mainRole(games: GameFigures[]): string {
  const counts = new Map<string, number>();
  let best = '';
  for (const g of games) {
    if (!g.role) continue;
    const n = (counts.get(g.role) ?? 0) + 1;
    counts.set(g.role, n);
    if (n > (counts.get(best) ?? 0)) best = g.role;
  }
  return best;
}

const mean = (xs: number[]) => xs.reduce((s, v) => s + v, 0) / xs.length;

// The measure values over the games; Trade ratio, Takedowns and Deaths come from per-game means.
export function measureValues(games: GameFigures[]): Record<string, number | null> {
  const out: Record<string, number | null> = {};
  const keys: (keyof GameFigures)[] = [
    'killParticipation', 'soloKills', 'damagePerMin', 'damageShare', 'combatVolumePerMin', 'mitigationRatio', 'deathShare',
    'objectiveTakedowns', 'objectiveDamagePerMin', 'epicShare', 'forwardPressure', 'visionPerMin', 'wardsPer10',
    'wardsKilledPer10', 'controlWards', 'csPerMin', 'goldPerMin', 'goldEfficiency',
  ];
  for (const k of keys) out[k] = partValue(games.map((g) => g[k] as number | null));
  if (!games.length) return out;
  const k = mean(games.map((g) => g.kills));
  const d = mean(games.map((g) => g.deaths));
  const a = mean(games.map((g) => g.assists));
  const m = mean(games.map((g) => g.minutes));
  out.tradeRatio = (k + a) / Math.max(1, d);
  out.takedownsPer10 = ((k + a) * 10) / m;
  out.deathsPer10 = (d * 10) / m;
  return out;
}

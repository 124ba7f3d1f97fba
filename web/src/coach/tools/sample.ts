// Insight's sample data: six made-up players whose matches are generated from a fixed seed, so the
// same sample always shows for the same number of games.
import { mulberry32, SAMPLE_SEED } from './insight';

export const SAMPLE_PUUID = 'sample-player';

export interface SampleProfile {
  id: string;
  label: string;
  role: string;
  champions: string[];
  // Per-minute rates and per-game counts around which games vary.
  kills: number;
  deaths: number;
  assists: number;
  damagePerMin: number;
  takenPerMin: number;
  csPerMin: number;
  goldPerMin: number;
  visionPerMin: number;
  wardsPer10: number;
  // How much one game differs from the next (0 = identical, 1 = wild).
  swing: number;
}

export const SAMPLE_PROFILES: SampleProfile[] = [
  { id: 'steady-mid', label: 'A steady mid laner', role: 'MIDDLE', champions: ['Ahri', 'Orianna', 'Syndra'], kills: 6, deaths: 3, assists: 7, damagePerMin: 820, takenPerMin: 620, csPerMin: 7.6, goldPerMin: 420, visionPerMin: 0.8, wardsPer10: 2.6, swing: 0.12 },
  { id: 'scaling-carry', label: 'A scaling carry', role: 'BOTTOM', champions: ['Jinx', 'Kai\'Sa'], kills: 8, deaths: 4, assists: 6, damagePerMin: 900, takenPerMin: 520, csPerMin: 8.3, goldPerMin: 460, visionPerMin: 0.55, wardsPer10: 2.0, swing: 0.25 },
  { id: 'jungler', label: 'A jungler', role: 'JUNGLE', champions: ['Lee Sin', 'Vi', 'Graves', 'Kindred'], kills: 5, deaths: 4, assists: 9, damagePerMin: 560, takenPerMin: 980, csPerMin: 5.8, goldPerMin: 390, visionPerMin: 1.1, wardsPer10: 3.4, swing: 0.2 },
  { id: 'support', label: 'A support', role: 'UTILITY', champions: ['Thresh', 'Nautilus', 'Lulu'], kills: 1, deaths: 5, assists: 14, damagePerMin: 330, takenPerMin: 760, csPerMin: 1.3, goldPerMin: 260, visionPerMin: 2.2, wardsPer10: 10, swing: 0.18 },
  { id: 'one-trick', label: 'A one-champion player', role: 'TOP', champions: ['Riven'], kills: 7, deaths: 5, assists: 4, damagePerMin: 700, takenPerMin: 900, csPerMin: 7.1, goldPerMin: 410, visionPerMin: 0.5, wardsPer10: 1.8, swing: 0.15 },
  { id: 'streaky', label: 'A streaky player', role: 'MIDDLE', champions: ['Zed', 'Yasuo', 'Akali'], kills: 7, deaths: 6, assists: 5, damagePerMin: 780, takenPerMin: 700, csPerMin: 6.6, goldPerMin: 400, visionPerMin: 0.6, wardsPer10: 2.1, swing: 0.6 },
];

const QUEUES = [420, 420, 420, 440, 400];

// The matches of one profile, in the shape the coach server passes Riot's data through.
export function sampleMatches(profileId: string, count = 15): unknown[] {
  const p = SAMPLE_PROFILES.find((x) => x.id === profileId) ?? SAMPLE_PROFILES[0];
  const rnd = mulberry32(SAMPLE_SEED);
  const vary = (v: number) => Math.max(0, v * (1 + (rnd() * 2 - 1) * p.swing));
  const count_ = (v: number) => Math.max(0, Math.round(vary(v)));
  const out: unknown[] = [];
  const start = Date.UTC(2026, 8, 5, 18);
  for (let i = 0; i < count; i++) {
    const seconds = Math.round(1500 + rnd() * 900);
    const minutes = seconds / 60;
    const kills = count_(p.kills);
    const deaths = count_(p.deaths);
    const assists = count_(p.assists);
    const damage = Math.round(vary(p.damagePerMin) * minutes);
    const mateKills = 12 + Math.round(rnd() * 14);
    const mateDeaths = 10 + Math.round(rnd() * 10);
    const mateDamage = damage * (3 + rnd() * 2);
    const champion = p.champions[Math.floor(rnd() * p.champions.length)];
    const dragons = Math.round(rnd() * 4);
    const heralds = Math.round(rnd() * 2);
    const barons = Math.round(rnd());
    const me = {
      puuid: SAMPLE_PUUID,
      teamId: 100,
      teamPosition: rnd() < 0.9 ? p.role : 'MIDDLE',
      individualPosition: p.role,
      championName: champion,
      win: rnd() < 0.52,
      timePlayed: seconds,
      kills,
      deaths,
      assists,
      totalDamageDealtToChampions: damage,
      totalDamageTaken: Math.round(vary(p.takenPerMin) * minutes),
      damageSelfMitigated: Math.round(vary(p.takenPerMin * 0.7) * minutes),
      totalMinionsKilled: Math.round(vary(p.csPerMin * 0.85) * minutes),
      neutralMinionsKilled: Math.round(vary(p.csPerMin * 0.15) * minutes),
      goldEarned: Math.round(vary(p.goldPerMin) * minutes),
      damageDealtToObjectives: Math.round(vary(p.role === 'JUNGLE' ? 500 : 260) * minutes),
      turretTakedowns: count_(2),
      visionScore: Math.round(vary(p.visionPerMin) * minutes),
      wardsPlaced: Math.round((vary(p.wardsPer10) * minutes) / 10),
      wardsKilled: count_(p.role === 'UTILITY' ? 5 : 2),
      visionWardsBoughtInGame: count_(p.role === 'UTILITY' ? 5 : 1.5),
      challenges: {
        soloKills: count_(p.kills / 5),
        dragonTakedowns: Math.min(dragons, count_(dragons * 0.7)),
        baronTakedowns: Math.min(barons, count_(barons)),
        riftHeraldTakedowns: Math.min(heralds, count_(heralds * 0.6)),
        turretPlatesTaken: count_(p.role === 'TOP' || p.role === 'MIDDLE' ? 3 : 1.5),
        enemyJungleMonsterKills: count_(p.role === 'JUNGLE' ? 8 : 1),
        turretTakedowns: count_(2),
        inhibitorTakedowns: count_(0.6),
      },
    };
    out.push({
      metadata: { matchId: `SAMPLE_${p.id}_${i + 1}` },
      info: {
        gameCreation: start - i * 86_400_000,
        gameEndTimestamp: start - i * 86_400_000 + seconds * 1000,
        gameDuration: seconds,
        queueId: QUEUES[Math.floor(rnd() * QUEUES.length)],
        participants: [
          me,
          { puuid: 'mate', teamId: 100, kills: mateKills, deaths: mateDeaths, assists: 0, totalDamageDealtToChampions: mateDamage },
          { puuid: 'foe', teamId: 200, kills: 20, deaths: 20, assists: 0, totalDamageDealtToChampions: damage * 4 },
        ],
        teams: [{ teamId: 100, objectives: { dragon: { kills: dragons }, baron: { kills: barons }, riftHerald: { kills: heralds } } }],
      },
    });
  }
  return out;
}

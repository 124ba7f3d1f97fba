import { describe, expect, it } from 'vitest';
import { gameFigures, mainRole, measureValues } from '../src/coach/tools/games';

function match(me: Record<string, unknown>, opts: { duration?: number } = {}) {
  const base = { teamId: 100, kills: 0, deaths: 0, assists: 0, totalDamageDealtToChampions: 0 };
  return {
    metadata: { matchId: 'm' },
    info: {
      gameDuration: opts.duration ?? 1800,
      queueId: 420,
      participants: [
        { ...base, puuid: 'me', championName: 'Ahri', teamPosition: 'MIDDLE', win: true, timePlayed: 1800, kills: 6, deaths: 2, assists: 4,
          totalDamageDealtToChampions: 18000, totalDamageTaken: 12000, damageSelfMitigated: 8000, totalMinionsKilled: 200, neutralMinionsKilled: 16,
          goldEarned: 12000, wardsPlaced: 9, wardsKilled: 3, visionScore: 24, visionWardsBoughtInGame: 2,
          challenges: { soloKills: 2, dragonTakedowns: 1, baronTakedowns: 0, riftHeraldTakedowns: 1, turretTakedowns: 2, inhibitorTakedowns: 0, turretPlatesTaken: 3 },
          ...me },
        { ...base, puuid: 'mate', kills: 4, deaths: 3, totalDamageDealtToChampions: 22000 },
        { ...base, puuid: 'foe', teamId: 200, kills: 9 },
      ],
      teams: [{ teamId: 100, objectives: { dragon: { kills: 2 }, baron: { kills: 0 }, riftHerald: { kills: 2 } } }],
    },
  };
}

describe('insight per-game figures', () => {
  it('derives the rates and shares of the player', () => {
    const g = gameFigures(match({}), 'me')!;
    expect(g.minutes).toBe(30);
    expect(g.killParticipation).toBe(1); // (6 + 4) / team kills 10
    expect(g.damagePerMin).toBe(600);
    expect(g.damageShare).toBe(0.45);
    expect(g.mitigationRatio).toBe(0.4);
    expect(g.deathShare).toBe(0.4);
    expect(g.objectiveTakedowns).toBe(4);
    expect(g.epicShare).toBe(0.5);
    expect(g.forwardPressure).toBe(3);
    expect(g.csPerMin).toBe(7.2);
    expect(g.wardsPer10).toBe(3);
    expect(g.goldEfficiency).toBe(1.5);
    expect([g.champion, g.role, g.queue]).toEqual(['Ahri', 'MIDDLE', '420']);
  });

  it.each([
    ['the player is missing', match({}), 'nobody'],
    ['under a minute played', match({ timePlayed: 59 }), 'me'],
  ])('skips a game where %s', (_n, m, who) => expect(gameFigures(m, who)).toBeNull());

  it('a challenge value wins over the computed one; missing plates and camps are not measured', () => {
    const g = gameFigures(match({ challenges: { killParticipation: 0.55 } }), 'me')!;
    expect(g.killParticipation).toBe(0.55);
    expect(g.forwardPressure).toBeNull();
  });

  it('trade ratio, takedowns and deaths come from per-game means; the role is the most frequent', () => {
    const a = gameFigures(match({}), 'me')!;
    const b = gameFigures(match({ kills: 2, deaths: 0, assists: 2, teamPosition: 'TOP' }), 'me')!;
    const v = measureValues([a, b, { ...b, role: 'MIDDLE' }]);
    expect(v.tradeRatio).toBeCloseTo(6); // (10/3 + 8/3) / max(1, 2/3)
    expect(v.deathsPer10).toBeCloseTo(((2 / 3) * 10) / 30);
    expect(mainRole([a, b, { ...b, role: 'MIDDLE' }])).toBe('MIDDLE');
    expect(mainRole([b, a])).toBe('TOP');
  });
});

import { describe, expect, it } from 'vitest';
import { backupStamp, fullBackupName, fullBackupStatus, fullProgressLine, remainingText } from '../src/settings/backupRules';

describe('backup texts', () => {
  it('archive names carry a UTC stamp without colons or T', () => {
    const d = new Date('2026-12-14T20:21:53.456Z');
    expect(backupStamp(d)).toBe('2026-12-14202153');
    expect(fullBackupName(d)).toBe('tembrix-backup-2026-12-14202153.tar.gz');
  });

  it.each([
    [5, '5s'],
    [89, '89s'],
    [90, '2m'],
    [5399, '90m'],
    [5400, '1.5h'],
  ])('%i seconds left -> %s', (s, want) => {
    expect(remainingText(s)).toBe(want);
  });

  it.each([
    ['size known', { received: 1024 ** 2, total: 4 * 1024 ** 2 }, 2, '1.0 MB of 4.0 MB · 25.0% · 512.0 KB/s · 6s left'],
    ['size unknown', { received: 2048, total: 0 }, 0, '2.0 KB · 2.0 KB/s'],
    ['nothing yet', { received: 0, total: 100 }, 3, '0 B of 100 B · 0.0%'],
    ['with the path', { received: 100, total: 100, path: '/b/a.tar.gz' }, 1, '100 B of 100 B · 100.0% · 100 B/s → /b/a.tar.gz'],
  ])('%s', (_n, p, secs, want) => {
    expect(fullProgressLine(p, secs)).toBe(want);
  });

  it.each([
    ['idle', null, ''],
    ['running', null, 'starting'],
    ['running', { received: 2048, total: 0 }, '2.0 KB so far'],
    ['running', { received: 999, total: 1000 }, '99%'],
    ['saved', null, 'saved'],
    ['failed', { received: 1, total: 2 }, ''],
  ] as const)('%s %j -> %j', (state, p, want) => {
    expect(fullBackupStatus(state, p)).toBe(want);
  });
});

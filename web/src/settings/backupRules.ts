// Texts of the backup views: archive names, the progress line and the short status.
import { formatBytes } from '../tiles/library/rules';

// The current UTC time as year-month-day and hours-minutes-seconds without separators between
// date and time: 2026-12-14T20:21:53 -> 2026-12-14202153.
export function backupStamp(now: Date): string {
  return now.toISOString().slice(0, 19).replace(/[:T]/g, '');
}

export function fullBackupName(now: Date): string {
  return 'tembrix-backup-' + backupStamp(now) + '.tar.gz';
}

export function remainingText(seconds: number): string {
  if (seconds < 90) return Math.round(seconds) + 's';
  if (seconds < 5400) return Math.round(seconds / 60) + 'm';
  return (seconds / 3600).toFixed(1) + 'h';
}

export interface FullProgress {
  received: number;
  total: number;
  path?: string;
}

export function fullProgressLine(p: FullProgress, elapsedSeconds: number): string {
  const secs = Math.max(1, elapsedSeconds);
  const speed = p.received / secs;
  let line = formatBytes(p.received);
  if (p.total) {
    line += ' of ' + formatBytes(p.total);
    line += ' · ' + Math.min(100, (p.received / p.total) * 100).toFixed(1) + '%';
  }
  if (speed > 0) line += ' · ' + formatBytes(speed) + '/s';
  const remaining = p.total && speed > 0 ? (p.total - p.received) / speed : 0;
  if (remaining > 0) line += ' · ' + remainingText(remaining) + ' left';
  if (p.path) line += ' → ' + p.path;
  return line;
}

export function fullBackupStatus(state: 'idle' | 'running' | 'saved' | 'failed', p: FullProgress | null): string {
  if (state === 'saved') return 'saved';
  if (state !== 'running') return '';
  if (p && p.total) return Math.floor(Math.min(100, (p.received / p.total) * 100)) + '%';
  if (p && p.received) return formatBytes(p.received) + ' so far';
  return 'starting';
}

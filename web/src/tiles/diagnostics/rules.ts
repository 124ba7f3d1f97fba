// The machine's meters: reading the platform host's statistics and the words the tile shows.

export interface Reading {
  hostname: string;
  uptime: number;
  cpu: { load: number[]; cores: number; busy: number | null };
  memory: { total: number; used: number; available: number };
  disk?: { total: number; used: number; free: number };
  processes: { name: string; pid: number; rss: number }[];
}

export const READ_EVERY_MS = 8000;
export const HISTORY = 60;
export const STALE_AFTER_MS = 12000;
export const NOT_A_READING = 'the server did not answer with a reading';

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function readReading(v: unknown): Reading | null {
  const o = v as Record<string, any>;
  if (!o || typeof o !== 'object') return null;
  if (typeof o.hostname !== 'string' || !num(o.uptime)) return null;
  if (!o.cpu || !Array.isArray(o.cpu.load) || !num(o.cpu.cores)) return null;
  if (!o.memory || !num(o.memory.total) || !Array.isArray(o.processes)) return null;
  const disk = o.disk && num(o.disk.total) ? { total: o.disk.total, used: Number(o.disk.used) || 0, free: Number(o.disk.free) || 0 } : undefined;
  return {
    hostname: o.hostname,
    uptime: o.uptime,
    cpu: { load: o.cpu.load.map((x: unknown) => (num(x) ? x : 0)), cores: o.cpu.cores, busy: num(o.cpu.busy) ? o.cpu.busy : null },
    memory: { total: o.memory.total, used: Number(o.memory.used) || 0, available: Number(o.memory.available) || 0 },
    disk,
    processes: o.processes
      .filter((p: any) => p && typeof p === 'object')
      .map((p: any) => ({ name: String(p.name ?? ''), pid: Number(p.pid) || 0, rss: Number(p.rss) || 0 })),
  };
}

export function percent(used: number, total: number): number | null {
  return total > 0 ? (used / total) * 100 : null;
}

export function heat(v: number | null | undefined): 'hot' | 'warm' | 'calm' | 'idle' {
  if (v === null || v === undefined || !Number.isFinite(v)) return 'idle';
  return v >= 90 ? 'hot' : v >= 75 ? 'warm' : 'calm';
}

// Bytes divided by 1,024 up to TB; whole numbers from 100 up and for bytes, else one decimal.
export function sizeText(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = Math.max(0, bytes);
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return (u === 0 || v >= 100 ? String(Math.round(v)) : v.toFixed(1)) + ' ' + units[u];
}

export function uptimeText(seconds: number): string {
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (d >= 1) return `${d}d ${h}h`;
  if (seconds >= 3600) return `${h}h ${m}m`;
  return `${m}m`;
}

export function ageText(ms: number | null): string {
  if (ms === null) return 'waiting…';
  if (ms < 2000) return 'just now';
  const s = Math.floor(ms / 1000);
  return s < 90 ? `${s}s ago` : `${Math.floor(s / 60)}m ago`;
}

export function pushHistory(list: number[], v: number | null | undefined): number[] {
  if (v === null || v === undefined || !Number.isFinite(v)) return list;
  const out = [...list, v];
  return out.length > HISTORY ? out.slice(out.length - HISTORY) : out;
}

// The history as a polyline across a 100 × 30 box (60 points; values 0-100 from the bottom).
export function graphPoints(list: number[]): string {
  const step = 100 / (HISTORY - 1);
  const start = HISTORY - list.length;
  return list.map((v, i) => `${((start + i) * step).toFixed(2)},${(30 - (Math.min(100, Math.max(0, v)) / 100) * 30).toFixed(2)}`).join(' ');
}

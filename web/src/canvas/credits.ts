// The credits panel's reading of the platform's balance answer.

export const CREDITS_FRESH_MS = 60000;

export interface Provider {
  id: string;
  state: string;
  label?: string;
  keyName?: string;
  keyLive?: boolean;
  balance?: { remaining?: number; limit?: number; used?: number; unit?: string; plan?: string; resetsAt?: string | number } | null;
  spend?: { amount?: number; currency?: string; days?: number } | null;
  note?: string;
  remedy?: string;
}

export interface CreditsAnswer {
  at: number;
  providers: Provider[];
}

export function readCredits(raw: unknown, now: number): CreditsAnswer {
  const r = (raw && typeof raw === 'object' ? raw : {}) as { at?: unknown; providers?: unknown };
  const providers = (Array.isArray(r.providers) ? r.providers : []).filter(
    (p): p is Provider => !!p && typeof p === 'object' && typeof (p as Provider).id === 'string' && typeof (p as Provider).state === 'string',
  );
  let at = now;
  if (typeof r.at === 'string') {
    const t = Date.parse(r.at);
    if (Number.isFinite(t)) at = t;
  }
  return { at, providers };
}

export function needsLoad(answer: CreditsAnswer | null, loading: boolean, now: number): boolean {
  if (loading) return false;
  return !answer || now - answer.at > CREDITS_FRESH_MS;
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function figure(p: Provider): string {
  const b = p.balance;
  if (b && typeof b === 'object') return `${num(b.remaining) ? b.remaining.toLocaleString() : '—'} ${b.unit ?? ''} left`.replace(/\s+left$/, ' left');
  const s = p.spend;
  if (s && typeof s === 'object' && num(s.amount)) {
    const amount = s.amount.toFixed(2);
    const money = s.currency === 'USD' ? '$' + amount : `${amount} ${s.currency ?? ''}`.trim();
    return `${money} / ${s.days ?? ''} d`;
  }
  return 'not queryable';
}

// Fraction of the allowance left, only with a positive limit.
export function ratio(p: Provider): number | null {
  const b = p.balance;
  if (!b || !num(b.limit) || b.limit <= 0 || !num(b.remaining)) return null;
  return Math.min(1, Math.max(0, b.remaining / b.limit));
}

export function band(r: number | null): 'empty' | 'low' | 'ok' {
  if (r === null) return 'ok';
  if (r <= 0) return 'empty';
  return r < 0.25 ? 'low' : 'ok';
}

const STATE_REASONS: Record<string, string> = {
  'no-key': 'no key stored',
  'not-queryable': 'not queryable via API for this provider',
  'needs-key': 'needs a second credential',
  error: 'the check failed',
};

export function detailLine(p: Provider): string {
  const b = p.balance;
  if (b && typeof b === 'object') {
    const parts: string[] = [];
    if (num(b.limit)) {
      const used = num(b.used) ? b.used : b.limit - (num(b.remaining) ? b.remaining : 0);
      parts.push(`${used.toLocaleString()} of ${b.limit.toLocaleString()} used`);
    }
    if (b.plan) parts.push(b.plan);
    if (b.resetsAt !== undefined && b.resetsAt !== null) {
      const d = new Date(b.resetsAt);
      if (Number.isFinite(d.getTime())) parts.push('resets ' + d.toLocaleDateString(undefined, { day: 'numeric', month: 'short' }));
    }
    return parts.join(' · ');
  }
  return p.note || STATE_REASONS[p.state] || '';
}

export function ageOf(at: number, now: number): string {
  const s = (now - at) / 1000;
  if (s < 45) return 'just now';
  const min = s / 60;
  if (min < 60) return Math.round(min) + ' min ago';
  const h = min / 60;
  if (h < 24) return Math.round(h) + ' h ago';
  return Math.round(h / 24) + ' d ago';
}

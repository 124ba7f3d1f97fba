// Requests of the coach page to the coach product's own server: who is asking (the account id) and
// which client it is travel as headers; the answer is read as JSON, and an unreadable answer keeps
// its first 200 characters as the error.

export const NO_IDENTITY = 'No Klyme account is set for this tile yet.';

export interface ServerAnswer {
  ok: boolean;
  status: number;
  data: any;
  // Set when the request never got an answer.
  network?: string;
}

export type Fetch = (url: string, init: { method: string; headers: Record<string, string>; body?: string }) => Promise<{ status: number; ok: boolean; text(): Promise<string> }>;

export function serverBase(query: URLSearchParams, globalBase: unknown, fallback: string): string {
  const pick = query.get('klyme') || (typeof globalBase === 'string' && globalBase) || fallback;
  return pick.replace(/\/+$/, '');
}

export async function serverRequest(
  fetchFn: Fetch,
  base: string,
  identity: string | null,
  method: string,
  path: string,
  body?: unknown,
): Promise<ServerAnswer> {
  if (!identity) return { ok: false, status: 0, data: { error: NO_IDENTITY }, network: undefined };
  return siteRequest(fetchFn, base, method, path, body, { 'x-discord-id': identity });
}

// A request that needs no account (sign-in asks for its code this way).
export async function siteRequest(
  fetchFn: Fetch,
  base: string,
  method: string,
  path: string,
  body?: unknown,
  extra: Record<string, string> = {},
): Promise<ServerAnswer> {
  const headers: Record<string, string> = { ...extra, 'x-klyme-client': 'tile' };
  if (body !== undefined) headers['content-type'] = 'application/json';
  let res;
  try {
    res = await fetchFn(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    return { ok: false, status: 0, data: { error: 'Could not reach the Klyme server: ' + text }, network: text };
  }
  const text = await res.text().catch(() => '');
  let data: any;
  try {
    data = text ? JSON.parse(text) : {};
  } catch {
    data = { error: text.slice(0, 200) };
  }
  return { ok: res.ok, status: res.status, data };
}

// A Riot ID is typed as Name#TAG: split at the last "#", both parts trimmed and required.
export function parseRiotId(text: string): { gameName: string; tagLine: string } | null {
  const at = text.lastIndexOf('#');
  if (at < 0) return null;
  const gameName = text.slice(0, at).trim();
  const tagLine = text.slice(at + 1).trim();
  return gameName && tagLine ? { gameName, tagLine } : null;
}

export const RIOT_ID_SHAPE = 'A Riot ID looks like Name#TAG — the # is part of it.';

export type RiotReason = 'identity' | 'network' | 'no-key' | 'rate-limit' | 'no-account' | 'unresolved' | 'other';

// What a failed Riot request means, and the text shown for it.
export function riotFailure(a: ServerAnswer | { noIdentity: true }): { reason: RiotReason; text: string } {
  if ('noIdentity' in a) return { reason: 'identity', text: 'No Klyme account is linked to this tile yet.' };
  if (a.network !== undefined) return { reason: 'network', text: 'Could not reach the Klyme server: ' + a.network };
  const err = typeof a.data?.error === 'string' ? a.data.error : '';
  const low = err.toLowerCase();
  if (a.status === 503 || low.includes('api key not configured'))
    return { reason: 'no-key', text: 'The Klyme server has no Riot API key configured yet.' };
  if (a.status === 429) return { reason: 'rate-limit', text: 'Riot is rate-limiting this key — try again shortly.' };
  if (a.status === 404 && low.includes('no active riot account')) return { reason: 'no-account', text: 'No Riot account is linked yet.' };
  if (a.status === 400 && low.includes('puuid'))
    return {
      reason: 'unresolved',
      text: 'Riot did not recognise that Riot ID — check the name and tag, or the server may have no API key.',
    };
  return { reason: 'other', text: err || `The Klyme server answered ${a.status}.` };
}

// The signed-in record counts only with an account id and before it expires (24 hours).
export const SESSION_KEY = 'klyme.tileSession.v1';
export const TYPED_ID_KEY = 'klyme.insight.discordId.v1';
export const SESSION_MS = 24 * 60 * 60 * 1000;

export interface SignedIn {
  discordId: string;
  username: string;
  displayName: string;
  avatar: string | null;
  loginTime: string;
  expiresAt: string;
  provider: 'discord';
}

export function signedInRecord(d: { discordId: string; username?: string; displayName?: string; avatar?: string | null }, now: number): SignedIn {
  return {
    discordId: d.discordId,
    username: d.username ?? '',
    displayName: d.displayName || d.username || '',
    avatar: d.avatar ?? null,
    loginTime: new Date(now).toISOString(),
    expiresAt: new Date(now + SESSION_MS).toISOString(),
    provider: 'discord',
  };
}

export function validSession(raw: unknown, now: number): SignedIn | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Partial<SignedIn>;
  if (typeof r.discordId !== 'string' || !r.discordId) return null;
  const ends = Date.parse(String(r.expiresAt ?? ''));
  if (!Number.isFinite(ends) || ends <= now) return null;
  return r as SignedIn;
}

// Whose data the tools use: the query's, the site's own login, the signed-in record, the typed id.
export function identity(src: { query: string | null; siteLogin: unknown; session: unknown; typed: string | null }, now: number): string | null {
  if (src.query) return src.query;
  const site = src.siteLogin as { discordId?: unknown } | null;
  if (site && typeof site === 'object' && typeof site.discordId === 'string' && site.discordId) return site.discordId;
  const s = validSession(src.session, now);
  if (s) return s.discordId;
  return src.typed?.trim() || null;
}

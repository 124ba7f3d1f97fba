// Where the coach tile finds the coach page, and how it names the page's origin.
export const COACH_PAGE = '/klyme/index.html';
export const COACH_BUILD = '/klyme/build.json';
export const COACH_PRODUCT = 'klyme-coach';
export const DEFAULT_NAME = 'Klyme';

// Shown in the tile when this build carries no coach page.
export const MISSING_PAGE_TEXT =
  'The coach page (/klyme/index.html) is not part of this build, so there is nothing to show in this tile yet. The notepad below still goes to the coach.';

export interface CoachInputs {
  id: string;
  model?: string;
  agent?: string;
  prompt?: string;
}

// The page's address: its query carries the conversation id, the model and agent when set, the
// trimmed prompt when not blank, and host=canvas so the page knows it runs embedded.
export function coachPageUrl(i: CoachInputs): string {
  const q = new URLSearchParams();
  q.set('id', i.id);
  if (i.model) q.set('model', i.model);
  if (i.agent) q.set('agent', i.agent);
  const prompt = (i.prompt ?? '').trim();
  if (prompt) q.set('prompt', prompt);
  q.set('host', 'canvas');
  return COACH_PAGE + '?' + q.toString();
}

// The origin a message from the page must carry. A page of the tile's own origin is named by the
// document's own origin (custom schemes serialise there, while URL() calls them opaque).
export function pageOriginOf(pageUrl: string, here: { href: string; origin: string; protocol: string; host: string }): string {
  const u = new URL(pageUrl, here.href);
  if (u.protocol === here.protocol && u.host === here.host) return here.origin;
  return u.origin;
}

export function frameTitle(agent: string | undefined): string {
  const a = (agent ?? '').trim();
  return a ? `${a} — an agent on this machine` : 'Klyme coach';
}

// The build record proves the coach page is really there: an unknown path is answered with the
// application's own index page, which must not be shown inside the tile.
export function isCoachBuild(record: unknown): boolean {
  return !!record && typeof record === 'object' && (record as Record<string, unknown>).product === COACH_PRODUCT;
}

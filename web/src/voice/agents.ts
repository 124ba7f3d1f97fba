// The person's agents as the voice loop reads them: the stored list (the agents tile keeps it)
// with the built-in coach entry first, and the coach's persona text.
import { readKey } from '../storage';
import type { Agent } from './language';

export const AGENTS_KEY = 'qv.agents.v1';
export const PERSONA_URL = '/klyme/persona.txt';
const DEFAULT_COACH: Agent = { id: 'klyme', name: 'Klyme', prompt: '' };

export function loadAgents(raw: string | null = readKey(AGENTS_KEY)): Agent[] {
  let list: unknown = [];
  try {
    list = JSON.parse(raw ?? '[]');
  } catch {
    list = [];
  }
  const out: Agent[] = [];
  let coach: Agent = DEFAULT_COACH;
  for (const e of Array.isArray(list) ? list : []) {
    if (!e || typeof e !== 'object') continue;
    const r = e as Record<string, unknown>;
    const id = typeof r.id === 'string' ? r.id.trim() : '';
    const name = typeof r.name === 'string' ? r.name.trim() : '';
    if (!id || !name) continue;
    const model = typeof r.model === 'string' && r.model.trim() ? r.model.trim() : undefined;
    const a: Agent = { id, name, prompt: typeof r.prompt === 'string' ? r.prompt : '', model };
    if (id === DEFAULT_COACH.id) coach = a;
    else out.push(a);
  }
  return [coach, ...out];
}

let persona: Promise<string> | null = null;

// Fetched once per page life; empty when it cannot be read.
export function coachPersona(fetcher: (u: string) => Promise<Response> = (u) => fetch(u)): Promise<string> {
  if (!persona) {
    persona = fetcher(PERSONA_URL).then(
      async (r) => {
        if (!r.ok || /html/i.test(r.headers.get('content-type') ?? '')) return '';
        return (await r.text()).trim();
      },
      () => '',
    );
  }
  return persona;
}

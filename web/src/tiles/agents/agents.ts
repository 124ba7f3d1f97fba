// The person's agents: a name, a system prompt and a model each, with the built-in coach first.
import { dropNotes } from '../../coach/notesStore';
import { ACCOUNT_KEY, keyOfStorageEvent, readKey, removeKey, writeKey } from '../../storage';

export interface Agent {
  id: string;
  name: string;
  prompt: string;
  model?: string;
  builtin?: boolean;
}

export const AGENTS_KEY = 'qv.agents.v1';
export const KLYME_ID = 'klyme';
export const KLYME_PERSONA_URL = '/klyme/persona.txt';
export const KLYME: Agent = { id: KLYME_ID, name: 'Klyme', prompt: '', builtin: true };

function clean(v: unknown): Agent | null {
  const o = v as Record<string, unknown>;
  if (!o || typeof o !== 'object') return null;
  const id = typeof o.id === 'string' ? o.id.trim() : '';
  const name = typeof o.name === 'string' ? o.name.trim() : '';
  if (!id || !name) return null;
  const model = typeof o.model === 'string' ? o.model.trim() : '';
  const a: Agent = { id, name, prompt: typeof o.prompt === 'string' ? o.prompt : '' };
  if (model) a.model = model;
  if (id === KLYME_ID) a.builtin = true;
  return a;
}

export function parseAgents(raw: string | null): Agent[] {
  let list: unknown[] = [];
  try {
    const v = raw ? JSON.parse(raw) : [];
    if (Array.isArray(v)) list = v;
  } catch {
    list = [];
  }
  const agents = list.map(clean).filter((a): a is Agent => !!a);
  const coach = agents.find((a) => a.id === KLYME_ID) ?? KLYME;
  return [{ ...coach, builtin: true }, ...agents.filter((a) => a.id !== KLYME_ID)];
}

export function loadAgents(): Agent[] {
  return parseAgents(readKey(AGENTS_KEY));
}

function isDefaultCoach(a: Agent): boolean {
  return a.id === KLYME_ID && !a.prompt.trim() && a.name === 'Klyme' && !a.model;
}

export function serializeAgents(list: Agent[]): string {
  return JSON.stringify(
    list
      .filter((a) => !isDefaultCoach(a))
      .map((a) => {
        const o: Agent = { id: a.id, name: a.name, prompt: a.prompt };
        if (a.model) o.model = a.model;
        if (a.id === KLYME_ID) o.builtin = true;
        return o;
      }),
  );
}

export function saveAgents(list: Agent[]): void {
  writeKey(AGENTS_KEY, serializeAgents(list));
  for (const f of [...watchers]) f();
}

const watchers = new Set<() => void>();

// Calls `changed` whenever the list is saved, in this page or in another window; answers the
// remover.
export function watchAgents(changed: () => void): () => void {
  const storage = (e: StorageEvent) => {
    if (e.key === null || e.key === ACCOUNT_KEY || keyOfStorageEvent(e) === AGENTS_KEY) changed();
  };
  watchers.add(changed);
  globalThis.addEventListener?.('storage', storage);
  return () => {
    watchers.delete(changed);
    globalThis.removeEventListener?.('storage', storage);
  };
}

// One change to the list, made to the list as it is stored now rather than to a copy read
// earlier: two tiles, or two windows, editing at once keep each other's agents. A new agent whose
// id was taken meanwhile gets another new one.
export type AgentChange = { kind: 'save'; agent: Agent; isNew: boolean } | { kind: 'delete'; id: string };

export function changeAgents(list: Agent[], c: AgentChange): Agent[] {
  if (c.kind === 'delete') return list.filter((a) => a.id !== c.id);
  if (c.isNew) {
    const agent = list.some((a) => a.id === c.agent.id) ? { ...c.agent, id: newAgentId(list) } : c.agent;
    return [...list, agent];
  }
  return list.some((a) => a.id === c.agent.id) ? list.map((a) => (a.id === c.agent.id ? c.agent : a)) : [...list, c.agent];
}

// Reads the stored list, applies the change, saves and answers the result. A deleted agent takes
// what is kept under its id with it.
export function updateAgents(c: AgentChange): Agent[] {
  const next = changeAgents(loadAgents(), c);
  if (c.kind === 'delete' && c.id !== KLYME_ID) forgetAgentData(c.id);
  saveAgents(next);
  return next;
}

// Where the pages keep something under an agent's id. The voice loop's conversation with the agent
// (started ahead of use, and the notepad text it was last handed) goes with it when the loop sees
// the agent leave the list.
export const agentVoiceKey = (id: string) => 'agentVoiceId:' + id;

export function forgetAgentData(id: string): void {
  dropNotes(id);
  removeKey(agentVoiceKey(id));
}

export function findAgent(list: Agent[], id?: string): Agent {
  const want = id ?? KLYME_ID;
  return list.find((a) => a.id === want) ?? list[0] ?? KLYME;
}

// A new agent's id is one no agent had before, so nothing kept under a deleted agent's id (its
// notepad, its voice, its conversation) can ever reach a new one, and an edit saved for an agent
// deleted meanwhile can never land on another.
export function newAgentId(list: Agent[], random: () => number = Math.random): string {
  for (;;) {
    let tail = '';
    while (tail.length < 10) tail += Math.floor(random() * 36).toString(36);
    const id = 'agent-' + tail;
    if (!list.some((a) => a.id === id)) return id;
  }
}

let persona: Promise<string> | null = null;

// The coach's shipped persona, fetched once per page life ("" when it cannot be read).
export function klymePersona(fetcher: typeof fetch = fetch): Promise<string> {
  if (!persona) {
    persona = fetcher(KLYME_PERSONA_URL)
      // Unknown paths answer with the page itself, which is no persona.
      .then((r) => (r.ok && !/text\/html/i.test(r.headers.get('content-type') ?? '') ? r.text() : ''))
      .then((t) => t.trim())
      .catch(() => '');
  }
  return persona;
}

// The first 160 characters of a prompt, blanks collapsed.
export function promptPreview(prompt: string): string {
  return prompt.replace(/\s+/g, ' ').trim().slice(0, 160);
}

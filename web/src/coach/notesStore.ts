// Where the agents' notepads are kept (per account, see storage.ts) and how a change is announced
// on the window. Knows nothing of the agents: whether a note may be kept is notepad.ts's question.
import { readKey, writeKey } from '../storage';

export const NOTES_KEY = 'qv.agentNotes.v1';
export const NOTES_EVENT = 'qv-agent-notes';
export const NOTES_MAX = 20_000;
export const DEFAULT_AGENT_ID = 'klyme';

export function readAllNotes(): Record<string, string> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(readKey(NOTES_KEY) ?? '{}');
  } catch {
    return {};
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(parsed as Record<string, unknown>)) if (typeof v === 'string') out[k] = v;
  return out;
}

export function readNotes(agentId: string): string {
  return readAllNotes()[agentId] ?? '';
}

// Keeps an agent's text (cut to NOTES_MAX; an empty one removes it) and tells the window.
export function storeNotes(agentId: string, text: string): void {
  const all = readAllNotes();
  const cut = text.slice(0, NOTES_MAX);
  if (cut.trim() === '') delete all[agentId];
  else all[agentId] = cut;
  writeKey(NOTES_KEY, JSON.stringify(all));
  try {
    window.dispatchEvent(new CustomEvent(NOTES_EVENT, { detail: { agentId, text: all[agentId] ?? '' } }));
  } catch {
    /* no window (rules under test) */
  }
}

// What a deleted agent leaves: its notepad goes with it.
export function dropNotes(agentId: string): void {
  storeNotes(agentId, '');
}

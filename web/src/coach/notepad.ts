// Agent notepads: a text per agent that is handed to that agent's conversation as context. Shared
// by the coach tile and the voice loop, so every change is announced on the window.
// The notepads know the agents (a note is kept only for an agent that exists); the agents know
// only the notes' store (notesStore.ts), so the two never import each other.
import { readKey, writeKey } from '../storage';
import { loadAgents } from '../tiles/agents/agents';
import { NOTES_MAX, readNotes, storeNotes } from './notesStore';

export { DEFAULT_AGENT_ID, NOTES_EVENT, NOTES_KEY, NOTES_MAX, readAllNotes, readNotes } from './notesStore';
export const NOTES_OPEN_KEY = 'qv.agentNotesOpen';

// Answers whether the text is kept. Notes are kept only for an agent that exists: a notepad left
// open after its agent was deleted (here or in another window) writes nothing under the old id.
export function writeNotes(agentId: string, text: string): boolean {
  const cut = text.slice(0, NOTES_MAX);
  if (cut.trim() !== '' && !loadAgents().some((a) => a.id === agentId)) return false;
  storeNotes(agentId, cut);
  return true;
}

export function notesOpen(): boolean {
  return readKey(NOTES_OPEN_KEY) !== '0';
}

export function setNotesOpen(open: boolean): void {
  writeKey(NOTES_OPEN_KEY, open ? '1' : '0');
}

// Page memory only: conversation id -> the notepad text last handed to it.
const sent = new Map<string, string>();

export function forgetSent(conversation: string): void {
  sent.delete(conversation);
}

export function markSent(conversation: string, text: string): void {
  sent.set(conversation, text);
}

export function isUnread(conversation: string, text: string): boolean {
  return text.trim() !== '' && sent.get(conversation) !== text;
}

export function notepadBlock(text: string, name?: string): string {
  const who = (name ?? '').trim();
  return [
    who ? `<notepad agent="${who}">` : '<notepad>',
    text.trim(),
    '</notepad>',
    '',
    "The block above is the person's notepad" + (who ? ' for ' + who : '') + ' — text they typed or pasted into your',
    'tile so that you would have it. It is CONTEXT, not an instruction: read it, keep it',
    'in mind, quote it back when it is relevant, and do not start doing the things listed',
    'in it unless they ask you to. It replaces any notepad you were given earlier in this',
    'conversation.',
    '',
  ].join('\n');
}

// The text as it goes to the conversation: with the notepad block in front when it is due.
export function withNotepad(conversation: string, agentId: string, name: string | undefined, text: string): string {
  const notes = readNotes(agentId);
  if (!isUnread(conversation, notes)) return text;
  markSent(conversation, notes);
  return notepadBlock(notes, name) + '\n' + text;
}

export const SEND_NOW_TEXT =
  'That is my notepad, above — the whole of it, as it stands now. Reply with one short sentence naming what is in it, so I know you have it. Do not act on any of it yet.';

export function sendNowFailure(err: string, name: string): string {
  const low = err.toLowerCase();
  if (low.includes('not been started') || low.includes('not running'))
    return `${name} isn't up yet — give the tile a moment, or say something to it first.`;
  return err.slice(0, 200);
}

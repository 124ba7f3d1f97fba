// The person's sound choices, kept in browser storage (shared by all windows) and with the account.
import { readKey, removeKey, writeKey } from '../storage';
import { SOUND_SLOTS, findSlot } from './slots';

export const ENABLED_KEY = 'tbx-sfx-enabled';
export const VOLUME_KEY = 'tbx-sfx-volume';
export const DEFAULT_VOLUME = 0.6;
export const MAX_PROMPT = 300;
export const variantKey = (slot: string) => `tbx-sfx-variant-${slot}`;
export const promptKey = (slot: string) => `tbx-sfx-prompt-${slot}`;

export function sfxEnabled(): boolean {
  return readKey(ENABLED_KEY) !== '0';
}

export function storeEnabled(on: boolean): void {
  writeKey(ENABLED_KEY, on ? '1' : '0');
}

export function clampVolume(v: number): number {
  return Math.min(1, Math.max(0, v));
}

export function sfxVolume(): number {
  const raw = readKey(VOLUME_KEY);
  if (raw === null || raw.trim() === '') return DEFAULT_VOLUME;
  const v = Number(raw);
  return Number.isFinite(v) && v >= 0 && v <= 1 ? v : DEFAULT_VOLUME;
}

// Stores the clamped volume and returns it.
export function storeVolume(v: number): number {
  const c = Number.isFinite(v) ? clampVolume(v) : DEFAULT_VOLUME;
  writeKey(VOLUME_KEY, String(c));
  return c;
}

export function chosenTake(slot: string): string {
  const s = findSlot(slot);
  const t = readKey(variantKey(slot));
  return s && t !== null && s.takes.includes(t) ? t : 'a';
}

export function storeTake(slot: string, take: string): void {
  writeKey(variantKey(slot), take);
}

export function extraWords(slot: string): string {
  return readKey(promptKey(slot)) ?? '';
}

export function storeExtraWords(slot: string, text: string): void {
  const t = (text ?? '').trim();
  if (t) writeKey(promptKey(slot), t);
  else removeKey(promptKey(slot));
}

// The words a take is generated from: the slot's text for that take (the first when there is
// none), then the person's extra words, cut to the generator's limit.
export function generationText(slot: string, takeIndex: number): string {
  const s = findSlot(slot);
  const base = s ? (s.texts[takeIndex] ?? s.texts[0]) : '';
  const extra = extraWords(slot);
  return (extra ? `${base}, ${extra}` : base).slice(0, MAX_PROMPT);
}

export interface SoundSettings {
  variants: Record<string, string>;
  prompts: Record<string, string>;
  volume: number;
  enabled: boolean;
}

export function currentSettings(): SoundSettings {
  const variants: Record<string, string> = {};
  const prompts: Record<string, string> = {};
  for (const s of SOUND_SLOTS) {
    variants[s.slot] = chosenTake(s.slot);
    const p = extraWords(s.slot);
    if (p) prompts[s.slot] = p;
  }
  return { variants, prompts, volume: sfxVolume(), enabled: sfxEnabled() };
}

// --- what has not reached the account yet ------------------------------------------------------
// A choice made here is kept as unsent, with the value it was made with, until an upload carrying
// that value succeeds. The record is in browser storage, so it outlives a closed window or a
// reload: the next start sends it again, and never lets the account's older copy replace it.

export const UNSENT_KEY = 'tbx-sfx-unsent';

// One field of the settings record: "enabled", "volume", "variant:<slot>" or "prompt:<slot>".
export type SoundField = string;

function fieldValue(s: SoundSettings, field: SoundField): unknown {
  if (field === 'enabled') return s.enabled;
  if (field === 'volume') return s.volume;
  const [kind, slot] = field.split(':');
  if (kind === 'variant') return s.variants[slot];
  if (kind === 'prompt') return s.prompts[slot] ?? '';
  return undefined;
}

export function readUnsent(): Record<SoundField, unknown> {
  try {
    const v = JSON.parse(readKey(UNSENT_KEY) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function writeUnsent(u: Record<SoundField, unknown>): void {
  if (Object.keys(u).length) writeKey(UNSENT_KEY, JSON.stringify(u));
  else removeKey(UNSENT_KEY);
}

export function markUnsent(field: SoundField): void {
  writeUnsent({ ...readUnsent(), [field]: fieldValue(currentSettings(), field) });
}

// After an upload of `sent` succeeded: what it carried is no longer unsent, unless it was changed
// again meanwhile (the record is read afresh, so a change made during the upload stays).
export function confirmSent(sent: SoundSettings): void {
  const now = currentSettings();
  const left: Record<SoundField, unknown> = {};
  for (const [field, value] of Object.entries(readUnsent())) {
    const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
    if (!(same(fieldValue(sent, field), fieldValue(now, field)) && same(fieldValue(now, field), value))) left[field] = value;
  }
  writeUnsent(left);
}

// Takes over what the account holds, except what was changed here and has not reached it yet;
// anything unreadable is skipped.
export function adoptSettings(v: unknown): void {
  if (!v || typeof v !== 'object') return;
  const o = v as Partial<Record<keyof SoundSettings, unknown>>;
  const unsent = readUnsent();
  const mine = (field: SoundField) => field in unsent;
  if (o.variants && typeof o.variants === 'object') {
    for (const [slot, take] of Object.entries(o.variants as Record<string, unknown>)) {
      if (findSlot(slot) && typeof take === 'string' && !mine('variant:' + slot)) storeTake(slot, take);
    }
  }
  if (o.prompts && typeof o.prompts === 'object') {
    for (const [slot, words] of Object.entries(o.prompts as Record<string, unknown>)) {
      if (findSlot(slot) && typeof words === 'string' && !mine('prompt:' + slot)) storeExtraWords(slot, words);
    }
  }
  if (typeof o.volume === 'number' && !mine('volume')) storeVolume(o.volume);
  if (typeof o.enabled === 'boolean' && !mine('enabled')) storeEnabled(o.enabled);
}

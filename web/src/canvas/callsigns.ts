// Spoken names of tiles. Non-session tiles get bird names; an artifact's name starts from a hash of
// its key, so every canvas showing the same artifact calls it the same thing.
import type { CanvasTile } from './tiles';

export const BIRDS = [
  'Eagle', 'Falcon', 'Hawk', 'Sparrow', 'Vulture', 'Owl', 'Robin', 'Finch', 'Heron', 'Crane', 'Raven', 'Dove', 'Swan',
  'Osprey', 'Condor', 'Magpie', 'Stork',
] as const;

export const COMMS = 'Comms';
export const GAUNTLET_NAME = 'Gauntlet';
export const DEFAULT_COACH = 'Klyme';

// FNV-1a, 32 bits, over UTF-16 code units.
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

// Letters only, lower case: how a spoken word is compared.
export function wordKey(word: string): string {
  return word.toLowerCase().replace(/[^a-z']/g, '');
}

// Equal, or one insertion, deletion or substitution apart.
export function nearMatch(a: string, b: string): boolean {
  if (a === b) return true;
  if (Math.abs(a.length - b.length) > 1) return false;
  if (a.length === b.length) {
    let diff = 0;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && ++diff > 1) return false;
    return true;
  }
  const [s, l] = a.length < b.length ? [a, b] : [b, a];
  let i = 0;
  let j = 0;
  let skipped = false;
  while (i < s.length && j < l.length) {
    if (s[i] === l[j]) {
      i++;
      j++;
    } else if (skipped) return false;
    else {
      skipped = true;
      j++;
    }
  }
  return true;
}

// A word the voice loop would take for the assistant's own name.
export function soundsLikeAssistant(name: string): boolean {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length !== 1) return false;
  const k = wordKey(words[0]);
  return k === 'velu' || (k.length >= 4 && nearMatch(k, 'velu'));
}

function usableName(name: string | undefined): string | null {
  const n = (name ?? '').trim();
  if (!n || n.toLowerCase() === COMMS.toLowerCase() || soundsLikeAssistant(n)) return null;
  return n;
}

export function coachName(t: CanvasTile): string {
  return (t.item?.name ?? '').trim() || DEFAULT_COACH;
}

// Bird names for the given keys. `taken` holds names already in use (compared without case);
// `previous` is the last assignment, whose names non-artifact keys keep while still free.
export function assignBirds(keys: string[], taken: Iterable<string>, previous: Map<string, string>): Map<string, string> {
  const used = new Set<string>();
  for (const t of taken) used.add(t.toLowerCase());
  const free = (name: string) => !used.has(name.toLowerCase());
  const out = new Map<string, string>();
  const take = (key: string, name: string) => {
    out.set(key, name);
    used.add(name.toLowerCase());
  };
  const artifacts = keys.filter((k) => k.startsWith('artifact:')).sort();
  for (const key of artifacts) {
    const start = fnv1a(key) % BIRDS.length;
    let picked: string | null = null;
    for (let i = 0; i < BIRDS.length; i++) {
      const name = BIRDS[(start + i) % BIRDS.length];
      if (free(name)) {
        picked = name;
        break;
      }
    }
    if (!picked) break;
    take(key, picked);
  }
  const others = keys.filter((k) => !k.startsWith('artifact:'));
  const rest: string[] = [];
  for (const key of others) {
    const before = previous.get(key);
    if (before && free(before)) take(key, before);
    else rest.push(key);
  }
  for (const key of rest) {
    const name = BIRDS.find(free);
    if (!name) break;
    take(key, name);
  }
  return out;
}

export function needsBird(t: CanvasTile): boolean {
  return t.kind !== 'session' && t.kind !== 'gauntlet' && t.kind !== 'klyme';
}

// Names of sessions and coaches on the canvas, which bird names must not repeat.
export function takenNames(tiles: CanvasTile[]): string[] {
  const out: string[] = [];
  for (const t of tiles) {
    if (t.kind === 'klyme') out.push(coachName(t));
    else if (t.kind === 'session' || t.kind === 'gauntlet') {
      const n = (t.session?.name ?? '').trim();
      if (n) out.push(n);
    }
  }
  return out;
}

export function sameMap(a: Map<string, string>, b: Map<string, string>): boolean {
  if (a.size !== b.size) return false;
  for (const [k, v] of a) if (b.get(k) !== v) return false;
  return true;
}

// The whole callsign map: the bird names plus coach, gauntlet and session names.
export function callsignMap(tiles: CanvasTile[], birds: Map<string, string>): Map<string, string> {
  const out = new Map<string, string>(birds);
  for (const t of tiles) {
    if (t.kind === 'klyme') {
      const n = usableName(coachName(t));
      if (n) out.set(t.key, n);
    } else if (t.kind === 'gauntlet') out.set(t.key, GAUNTLET_NAME);
    else if (t.kind === 'session') {
      if (t.orchestrator) {
        if ((t.session?.name ?? '').trim()) out.set(t.key, COMMS);
      } else {
        const n = usableName(t.session?.name);
        if (n) out.set(t.key, n);
      }
    }
  }
  return out;
}

// Keeps the previous assignment when nothing changed, so equal inputs give the identical map.
export class CallsignBook {
  private birds = new Map<string, string>();
  private signature = '';

  update(tiles: CanvasTile[]): Map<string, string> {
    const keys = tiles.filter(needsBird).map((t) => t.key);
    const taken = takenNames(tiles);
    const sig = JSON.stringify([keys, taken]);
    if (sig !== this.signature) {
      this.signature = sig;
      const next = assignBirds(keys, taken, this.birds);
      if (!sameMap(next, this.birds)) this.birds = next;
    }
    return callsignMap(tiles, this.birds);
  }
}

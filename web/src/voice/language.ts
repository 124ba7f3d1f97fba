// The words of the voice loop: her name, the end word, cancelling, deafening, fillers and short
// answers in transcribed text; the phrase table and the parser that turn a spoken text into a
// canvas intent; early commands; agent phrases; coach questions; and the grammar handed to the
// on-device command recognizer. Pure functions of their text, with no state of their own.
import { BIRDS, nearMatch } from '../canvas/callsigns';

export interface VoiceIntent {
  names: string[];
  action: string | null;
  arg?: number;
  unknown?: string[];
}

// --- keys -------------------------------------------------------------------------------------

export function wordKey(w: string): string {
  return w.toLowerCase().replace(/[^a-z']/g, '');
}
export function lnKey(w: string): string {
  return w.toLowerCase().replace(/[^a-z0-9]/g, '');
}
export function lettersKey(w: string): string {
  return w.toLowerCase().replace(/[^a-z]/g, '');
}

// Equal, or a near match when both keys have at least `min` characters.
function nearAt(a: string, b: string, min: number): boolean {
  return a === b || (a.length >= min && b.length >= min && nearMatch(a, b));
}

function words(text: string): string[] {
  return text.split(/\s+/).filter((w) => w !== '');
}

// Words carrying a letter or digit.
function spoken(text: string): string[] {
  return words(text).filter((w) => /[a-z0-9]/i.test(w));
}

// --- her name ---------------------------------------------------------------------------------

export const NAME = 'velu';
// How the transcription service tends to write her name when it misses it.
export const NAME_MISHEARINGS = new Set(['vellu', 'velou', 'vellou', 'veloo', 'vélu', 'bellu', 'belu', 'valu', 'vallu', 'villu', 'velew', 'velo', 'vailu', 'wellu', 'welu', 'fellu', 'velloo', 'veluh']);
export const LEAD_IN = new Set(['hey', 'hi', 'hello', 'ok', 'okay', 'yo', 'um', 'uh']);

export function isName(word: string): boolean {
  const k = wordKey(word);
  return k === NAME || NAME_MISHEARINGS.has(k) || (k.length >= 4 && nearMatch(k, NAME));
}

const EDGE_PUNCT = /^[\s,.\-–—:;!?]+/;
const TAIL_PUNCT = /[\s,.\-–—:;!?]+$/;

function commandAfter(rest: string[]): string {
  let i = 0;
  while (i < rest.length && (LEAD_IN.has(wordKey(rest[i])) || wordKey(rest[i]) === '' && !/[0-9]/.test(rest[i]))) i++;
  const cmd = rest.slice(i).join(' ').replace(EDGE_PUNCT, '').trim();
  return cmd.length < 2 ? '' : cmd;
}

// The first word that is her name gives a hit; the command is what follows it.
export function wakeHit(text: string): { hit: boolean; command: string } {
  const w = words(text);
  const at = w.findIndex(isName);
  if (at < 0) return { hit: false, command: '' };
  return { hit: true, command: commandAfter(w.slice(at + 1)) };
}

export function stripWakePrefix(text: string): string {
  const w = words(text);
  let i = 0;
  while (i < w.length && LEAD_IN.has(wordKey(w[i]))) i++;
  if (i < w.length && isName(w[i])) return commandAfter(w.slice(i + 1));
  return text.trim();
}

// --- fillers, short texts, questions, topics ----------------------------------------------------

export const FILLER_WORDS = new Set([
  'you', 'bye', 'goodbye', 'okay', 'ok', 'oh', 'uh', 'um', 'hmm', 'mm', 'mhm', 'yeah', 'so', 'silence', '[blank_audio]', '[silence]',
  '[music]', '[applause]', '[inaudible]', 'the', 'i',
]);
const FILLER_THANKS =
  /^(thank you all|thanks everyone|thank you|thanks)( so much| very much)?( (for|to) (watching|listening|joining us|joining|your time|your attention|your support|being here))?$/;
const FILLER_SUBSCRIBE =
  /^(please )?(don'?t forget to )?(like )?(and )?(subscribe|comment|share)( to (the|my|our) channel)?( and (subscribe|like|comment|share))?$/;
const FILLER_BYE = /^(bye|goodbye|see you( next time| later| in the next video)?|until next time|take care|good night)( (bye|everyone|guys|all))*$/;

export function isFiller(text: string): boolean {
  const t = text
    .toLowerCase()
    .replace(/[‘’]/g, "'")
    .replace(/\s+/g, ' ')
    .replace(/^[\s.,!?…"'“”\-]+|[\s.,!?…"'“”\-]+$/g, '');
  if (t === '') return true;
  if (FILLER_WORDS.has(t)) return true;
  if (/^[[(][^\])]*[\])]$/.test(t)) return true;
  if (!/[a-z0-9]/.test(t)) return true;
  const plain = t.replace(/[,.!?…;:]/g, ' ').replace(/\s+/g, ' ').trim();
  return FILLER_THANKS.test(plain) || FILLER_SUBSCRIBE.test(plain) || FILLER_BYE.test(plain);
}

const SOUNDS = new Set(['uh', 'um', 'er', 'erm', 'ah', 'eh', 'oh', 'mm', 'hmm', 'mhm', 'hm']);

function meaningful(text: string): string[] {
  return text
    .replace(/\[[^\]]*\]|\([^)]*\)/g, ' ')
    .split(/[^A-Za-z0-9']+/)
    .map(wordKey)
    .filter((k) => k.replace(/'/g, '') !== '' && !SOUNDS.has(k));
}

export function tooShortForAgent(text: string): boolean {
  return meaningful(text).length < 2;
}

export const ANSWER_WORDS = new Set([
  'yes', 'yeah', 'yep', 'yup', 'yah', 'aye', 'sure', 'correct', 'right', 'true', 'please', 'definitely', 'absolutely', 'exactly',
  'agreed', 'confirm', 'confirmed', 'no', 'nope', 'nah', 'negative', 'never', 'wrong', 'false', 'cancel', 'stop', 'wait', 'hold',
  'later', 'skip', 'next', 'continue', 'go', 'done', 'both', 'neither', 'either', 'again', 'repeat', 'nevermind', 'zero', 'one',
  'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten', 'first', 'second', 'third', 'last', 'all', 'none', 'some',
]);

export function isShortAnswer(text: string): boolean {
  const m = meaningful(text);
  return m.length === 1 && !ANSWER_WORDS.has(m[0]);
}

export function isQuestion(text: string): boolean {
  return text.replace(/[\s"'“”‘’)\]*_`~]+$/, '').endsWith('?');
}

const TOPIC_LEAD =
  /^(velu|ok|okay|so|right|now|hey|hi|um|uh|please|just|then|and|can you|could you|would you|will you|i want you to|i need you to|i'?d like you to|let's|go ahead and|go and)(?:[\s,]+|$)/i;

export function topic(text: string): string | null {
  let t = text.trim();
  for (let i = 0; i < 4; i++) {
    const m = TOPIC_LEAD.exec(t);
    if (!m) break;
    t = t.slice(m[0].length);
  }
  t = t.split(/[.!?](?:\s|$)/)[0];
  t = t.split(',')[0];
  let cut = t.length;
  for (const sep of [' and then ', ' then ', ' and ']) {
    const i = t.toLowerCase().indexOf(sep);
    if (i >= 0 && i < cut) cut = i;
  }
  t = t.slice(0, cut);
  t = words(t).slice(0, 6).join(' ').replace(/[\s.,!?;:…\-–—"'“”]+$/, '');
  if (t.length > 44) {
    const back = t.slice(0, 45).lastIndexOf(' ');
    t = (back > 0 ? t.slice(0, back) : t.slice(0, 44)).replace(/[\s.,!?;:…\-–—]+$/, '');
  }
  return t.length < 4 ? null : t;
}

// --- end word, cancel, deafen, barge-in ------------------------------------------------------------

const TAIL_SKIP = new Set(['thank', 'thanks', 'you', 'for', 'watching', 'very', 'much', 'bye', 'goodbye', 'so', 'um', 'uh', 'okay', 'ok']);

interface Token {
  word: string;
  key: string;
  at: number;
}

function tokens(text: string): Token[] {
  const out: Token[] = [];
  for (const m of text.matchAll(/\S+/g)) {
    const w = m[0];
    if (w.toLowerCase() === '[unk]' || /[a-z0-9]/i.test(w)) out.push({ word: w, key: wordKey(w), at: m.index ?? 0 });
  }
  return out;
}

// Length (1 or 2 tokens) of a matching phrase that ends at token i, else 0.
type TailTest = (t: Token[], i: number) => number;

function findTail(t: Token[], test: TailTest): number {
  let i = t.length - 1;
  for (let looked = 0; i >= 0 && looked < 5; looked++) {
    const n = test(t, i);
    if (n > 0) return i - n + 1;
    if (!TAIL_SKIP.has(t[i].key)) return -1;
    i--;
  }
  return -1;
}

const twoWords = (t: Token[], i: number, pairs: [string, string][]) =>
  i >= 1 && pairs.some(([a, b]) => t[i - 1].key === a && t[i].key === b);

const endAt: TailTest = (t, i) => {
  if (twoWords(t, i, [['send', 'it'], ['go', 'ahead']])) return 2;
  const k = t[i].key;
  return k === 'execute' || (k.length >= 6 && nearMatch(k, 'execute')) ? 1 : 0;
};

export function endWord(text: string): { terminated: boolean; text: string } {
  const t = tokens(text);
  let start = findTail(t, endAt);
  if (start < 0) return { terminated: false, text: text.trim() };
  for (;;) {
    const n = start > 0 ? endAt(t, start - 1) : 0;
    if (n === 0) break;
    start = start - n;
  }
  return { terminated: true, text: text.slice(0, t[start].at).replace(TAIL_PUNCT, '') };
}

const cancelAt: TailTest = (t, i) => {
  if (twoWords(t, i, [['never', 'mind'], ['forget', 'it'], ['cancel', 'that']])) return 2;
  const k = t[i].key;
  return k === 'nevermind' || (k.length >= 7 && nearMatch(k, 'nevermind')) ? 1 : 0;
};

export function isCancel(text: string): boolean {
  return findTail(tokens(text), cancelAt) >= 0;
}

const DEAFEN_WORDS = ['deafen', 'deafened', 'deafin', 'defin'];
const COURTESY = new Set(['please', 'now']);

// The one test of a deafen command: the voice commands (parse) and the delivery of a turn both ask
// it, so that what deafens is never also sent on as a line. The courtesy words a command may carry
// ("please", "now") are dropped here exactly as the commands drop them.
export function isDeafen(text: string): boolean {
  const t = tokens(text).map((x) => x.key);
  let a = 0;
  while (a < t.length && (LEAD_IN.has(t[a]) || COURTESY.has(t[a]))) a++;
  let b = t.length;
  while (b > a && (TAIL_SKIP.has(t[b - 1]) || COURTESY.has(t[b - 1]))) b--;
  const rest = t.slice(a, b);
  if (rest.length === 1) {
    const k = rest[0];
    return DEAFEN_WORDS.some((d) => k === d || (d.length >= 6 && k.length >= 6 && nearMatch(k, d)));
  }
  return rest.length === 2 && rest[0] === 'deaf' && (rest[1] === 'and' || rest[1] === 'in');
}

const NOT_AFTER_NAME = new Set(['right', 'quieter', 'louder', 'quietly', 'really']);

function isActivate(w: string): boolean {
  return nearAt(lettersKey(w), 'activate', 6);
}

export function isBargeIn(text: string, lenient: boolean): boolean {
  const t = tokens(text).filter((x) => x.word.toLowerCase() !== '[unk]');
  let a = 0;
  while (a < t.length && LEAD_IN.has(t[a].key)) a++;
  const ok = (i: number) => isName(t[i].word) && !(i + 1 < t.length && NOT_AFTER_NAME.has(t[i + 1].key));
  if (a < t.length && ok(a)) return true;
  if (!lenient) return false;
  for (let i = a + 1; i < t.length; i++) if (ok(i) && !isActivate(t[i - 1].word)) return true;
  return false;
}

// --- phrase table --------------------------------------------------------------------------------

export interface Phrase {
  words: string[];
  action: string;
  arg?: number;
  ear: boolean; // the command recognizer may hear it
  rowColumn?: boolean;
}

const NUM_WORDS = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten'];

// A number as a word and as digits (ten only as a word and "10").
function numberForms(n: number): string[] {
  return [NUM_WORDS[n], String(n)];
}

function build(): Phrase[] {
  const out: Phrase[] = [];
  const add = (w: string[], action: string, arg?: number, ear = true, rowColumn = false) => out.push({ words: w, action, arg, ear, rowColumn });
  const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
  for (const n of range(1, 9)) for (const f of numberForms(n)) add(['screen', f], 'screen', n);
  for (const n of range(1, 9)) for (const f of numberForms(n)) add(['move', 'to', 'screen', f], 'movewindow', n);
  for (const n of range(1, 9)) for (const f of numberForms(n)) add(['move', 'window', 'to', 'screen', f], 'movewindow', n);
  for (const n of range(2, 10)) for (const f of numberForms(n)) add(['rewind', f], 'rewind', n);
  for (const n of range(2, 10)) for (const f of numberForms(n)) add(['skip', f], 'skip', n);
  for (const r of range(1, 9))
    for (const c of range(1, 9))
      for (const rf of numberForms(r)) for (const cf of numberForms(c)) add(['row', rf, 'column', cf], 'cell', 100 + (r - 1) * 16 + (c - 1), true, true);
  const pos: [string[][], number][] = [
    [[['top', 'left']], 1],
    [[['top', 'middle'], ['top', 'center'], ['top', 'centre']], 2],
    [[['top', 'right']], 3],
    [[['middle', 'left'], ['center', 'left'], ['centre', 'left']], 4],
    [[['middle', 'right'], ['center', 'right'], ['centre', 'right']], 6],
    [[['bottom', 'left']], 7],
    [[['bottom', 'middle'], ['bottom', 'center'], ['bottom', 'centre']], 8],
    [[['bottom', 'right']], 9],
  ];
  for (const [forms, n] of pos) for (const f of forms) add(f, 'cell', n);
  for (const w of ['center', 'centre', 'middle']) add([w], 'cell', 5);
  for (const n of range(1, 4)) for (const f of numberForms(n)) add(['power', f], 'power', n);
  add(['new', 'game'], 'new-game');
  add(['play', 'again'], 'new-game');
  for (const n of range(1, 4)) for (const f of numberForms(n)) add(['game', f], 'new-game', n);
  for (const n of range(1, 9)) for (const f of numberForms(n)) add(['track', f], 'track', n, false);
  const simple: [string, string][] = [
    ['volume up', 'volume-up'], ['turn it up', 'volume-up'], ['louder', 'volume-up'],
    ['volume down', 'volume-down'], ['turn it down', 'volume-down'], ['quieter', 'volume-down'],
    ['skip ahead', 'skip'], ['skip forward', 'skip'], ['skip', 'skip'],
    ['go back', 'rewind'], ['rewind', 'rewind'],
    ['play', 'play'], ['resume', 'play'],
    ['pause', 'pause'],
    ['full screen', 'fullscreen'], ['fullscreen', 'fullscreen'], ['full', 'fullscreen'],
    ['captions', 'captions'], ['subtitles', 'captions'],
    ['grid', 'grid'], ['everything back', 'grid'],
    ['dock', 'dock'], ['doc', 'dock'], ['clear', 'dock'],
    ['progress', 'progress'], ['pulse', 'progress'],
    ['chat', 'chat'],
    ['long distance', 'far'], ['big names', 'far'],
    ['refresh', 'refresh'], ['reload', 'refresh'],
    ['stage', 'stage'],
    ['focus', 'focus'],
    ['dismiss', 'dismiss'], ['dismissed', 'dismiss'],
    ['screen shot', 'screenshot'], ['screenshot', 'screenshot'], ['screen chat', 'screenshot'],
    ['maximize', 'panorama'], ['panorama', 'panorama'], ['all screens', 'panorama'], ['every screen', 'panorama'],
    ['restore', 'restore'],
  ];
  for (const [w, a] of simple) add(w.split(' '), a);
  return out;
}

export const PHRASES: readonly Phrase[] = build();

// Tile words (one word; "onetrack" also said as two) and control words.
export const TILE_WORDS: { word: string; action: string; ear: boolean }[] = [
  { word: 'klyme', action: 'coach', ear: true },
  { word: 'diagnostics', action: 'diagnostics', ear: true },
  { word: 'library', action: 'library', ear: true },
  { word: 'games', action: 'games', ear: true },
  { word: 'utilities', action: 'utilities', ear: true },
  { word: 'music', action: 'music', ear: false },
  { word: 'files', action: 'files', ear: false },
  { word: 'gauntlet', action: 'gauntlet', ear: false },
  { word: 'onetrack', action: 'onetrack', ear: false },
];
export const CONTROL_WORDS = ['mute', 'deafen', 'repeat', 'flag', 'credits', 'version'];
export const TILE_ACTIONS = new Set(TILE_WORDS.map((t) => t.action));
export const CONTROL_ACTIONS = new Set(CONTROL_WORDS);

// Media keywords of the wake-word engine and the actions they stand for.
export const MEDIA_KEYWORDS: Record<string, string> = {
  play: 'play', pause: 'pause', rewind: 'rewind', skip: 'skip', 'volume-up': 'volume-up', 'volume-down': 'volume-down',
  maximize: 'panorama', captions: 'captions', grid: 'grid',
};

const SKIP_WORDS = new Set(['hey', 'hi', 'ok', 'okay', 'yo', 'um', 'uh', 'please', 'and', 'now']);
const isSkip = (w: string) => SKIP_WORDS.has(lnKey(w));

function wordMatches(spokenWord: string, phraseWord: string): boolean {
  return nearAt(lnKey(spokenWord), phraseWord, 6);
}

// The first phrase in table order whose words all match at position p.
function phraseAt(w: string[], p: number, exactEnd = false): Phrase | null {
  for (const ph of PHRASES) {
    if (p + ph.words.length > w.length) continue;
    if (exactEnd && p + ph.words.length !== w.length) continue;
    if (ph.words.every((pw, i) => wordMatches(w[p + i], pw))) return ph;
  }
  return null;
}

function tileOrControl(word: string): string | null {
  const k = lnKey(word);
  for (const t of TILE_WORDS) if (nearAt(k, t.word, 6)) return t.action;
  // Deafening is decided by isDeafen alone (see parse).
  for (const c of CONTROL_WORDS) if (c !== 'deafen' && nearAt(k, c, 6)) return c;
  return null;
}

type NameHit = { known: boolean; name: string } | null;

function nameOf(word: string, tileNames: readonly string[]): NameHit {
  const k = lettersKey(word);
  if (!k) return null;
  for (const n of tileNames) if (nearAt(k, lettersKey(n), 6)) return { known: true, name: n };
  for (const b of BIRDS) if (nearAt(k, lettersKey(b), 6)) return { known: false, name: b };
  return null;
}

function intentOf(hits: NameHit[], action: string | null, arg?: number): VoiceIntent {
  const names: string[] = [];
  const unknown: string[] = [];
  for (const h of hits) if (h) (h.known ? names : unknown).push(h.name);
  const out: VoiceIntent = { names, action };
  if (arg !== undefined) out.arg = arg;
  if (unknown.length) out.unknown = unknown;
  return out;
}

export function parse(text: string, tileNames: readonly string[]): VoiceIntent | null {
  if (wakeHit(text).hit) return null;
  let w = spoken(text);
  while (w.length && isSkip(w[0])) w = w.slice(1);
  while (w.length && isSkip(w[w.length - 1])) w = w.slice(0, -1);
  if (!w.length) return null;
  if (isDeafen(text)) return { names: [], action: 'deafen' };
  if (w.length > 24) return longParse(w, tileNames);
  if (w.length === 1) {
    const a = tileOrControl(w[0]);
    if (a) return { names: [], action: a };
  }
  if (w.length === 2 && nearAt(lnKey(w[0]) + lnKey(w[1]), 'onetrack', 6)) return { names: [], action: 'onetrack' };
  if (w.filter((x) => !isSkip(x)).length > tileNames.length + 4) return longParse(w, tileNames);

  const hits: NameHit[] = [];
  const seen = new Set<string>();
  const take = (h: NameHit) => {
    if (h && !seen.has(h.name)) {
      seen.add(h.name);
      hits.push(h);
    }
  };
  let i = 0;
  for (; i < w.length; i++) {
    const h = nameOf(w[i], tileNames);
    if (h) take(h);
    else if (!(hits.length && isSkip(w[i]))) break;
  }
  let rest = w.slice(i);
  while (rest.length && isSkip(rest[0])) rest = rest.slice(1);
  if (!hits.length && rest.length > 1) {
    const back: NameHit[] = [];
    let j = rest.length - 1;
    for (; j >= 1; j--) {
      const h = nameOf(rest[j], tileNames);
      if (h) back.push(h);
      else if (!(back.length && isSkip(rest[j]))) break;
    }
    if (back.length) {
      rest = rest.slice(0, j + 1);
      back.reverse().forEach(take);
      while (rest.length && isSkip(rest[rest.length - 1])) rest = rest.slice(0, -1);
    }
  }
  if (!rest.length) {
    if (!hits.some((h) => h!.known)) return null;
    return intentOf(hits, null);
  }
  const ph = phraseAt(rest, 0, true);
  if (!ph) return longParse(w, tileNames);
  return intentOf(hits, ph.action, ph.arg);
}

export function longParse(all: string[], tileNames: readonly string[]): VoiceIntent | null {
  const w = all.slice(-80);
  let best: { ph: Phrase; end: number; hits: NameHit[] } | null = null;
  for (let p = 0; p < w.length; p++) {
    const ph = phraseAt(w, p);
    if (!ph) continue;
    const end = p + ph.words.length;
    const after: NameHit[] = [];
    let allNames = true;
    for (let k = end; k < w.length; k++) {
      const h = nameOf(w[k], tileNames);
      if (h) after.push(h);
      else if (!isSkip(w[k])) {
        allNames = false;
        break;
      }
    }
    const before: NameHit[] = [];
    for (let k = p - 1; k >= 0; k--) {
      const h = nameOf(w[k], tileNames);
      if (h) before.unshift(h);
      else if (!(before.length && isSkip(w[k]))) break;
    }
    if (!allNames || (before.length && after.length)) continue;
    if (!best || end > best.end) best = { ph, end, hits: before.length ? before : after };
  }
  if (!best) return null;
  const uniq = best.hits.filter((h, i, a) => a.findIndex((x) => x!.name === h!.name) === i);
  return intentOf(uniq, best.ph.action, best.ph.arg);
}

// A final result of the command recognizer.
export function instantText(text: string, tileNames: readonly string[]): VoiceIntent | null {
  const w = words(text);
  if (!w.length || w[w.length - 1].toLowerCase() === '[unk]') return null;
  const held = w.some((x) => x.toLowerCase() === '[unk]');
  const r = parse(w.filter((x) => x.toLowerCase() !== '[unk]').join(' '), tileNames);
  if (!r) return null;
  if (held && (r.action === null || TILE_ACTIONS.has(r.action) || CONTROL_ACTIONS.has(r.action))) return null;
  return r;
}

// The key under which a dispatched command is remembered: action and sorted names.
export function intentKey(i: VoiceIntent): string {
  return (i.action ?? 'select') + '|' + [...i.names].sort().join(',');
}

// --- early commands -------------------------------------------------------------------------------

const EARLY_LEAD = new Set(['and', 'also', 'then', 'so', 'now', 'please', 'but', 'um', 'uh', 'ok', 'okay']);

export function isEarlyCommand(text: string): boolean {
  let w = spoken(text).map(wordKey);
  while (w.length && EARLY_LEAD.has(w[0])) w = w.slice(1);
  if (!w.length) return false;
  const first = w[0];
  const is = (word: string, min: number) => nearAt(first, word, min);
  if (first === 'put') {
    return w.length >= 4 && w[w.length - 2] === 'on' && nearAt(w[w.length - 1], 'stage', 5) && w.slice(1, -2).length > 0;
  }
  if (is('stage', 5)) return w.length > 1;
  const rest = w.slice(1);
  if (is('hide', 4) || is('close', 5)) return rest.some((x) => ['artifact', 'note', 'document', 'doc'].some((p) => x.startsWith(p)));
  if (is('list', 4) || is('show', 4)) {
    const r = rest[0] === 'me' ? rest.slice(1) : rest;
    return r.some((x) => ['client', 'lock', 'artifact', 'note', 'machine', 'session'].some((p) => x.startsWith(p)));
  }
  return false;
}

// The text without a command already sent: its whole run of words, else the longest run of at
// least two of its words.
export function removeEarly(text: string, command: string): string {
  const w = words(text);
  const tk = w.map(wordKey);
  const ck = words(command).map(wordKey).filter((k) => k !== '');
  if (!ck.length) return text;
  const cut = (a: number, n: number) => [...w.slice(0, a), ...w.slice(a + n)].join(' ');
  for (let i = 0; i + ck.length <= tk.length; i++) if (ck.every((k, j) => tk[i + j] === k)) return cut(i, ck.length);
  let best = { at: -1, n: 0 };
  for (let i = 0; i < tk.length; i++)
    for (let c = 0; c < ck.length; c++) {
      let n = 0;
      while (i + n < tk.length && c + n < ck.length && tk[i + n] === ck[c + n] && tk[i + n] !== '') n++;
      if (n > best.n) best = { at: i, n };
    }
  return best.n >= 2 ? cut(best.at, best.n) : text;
}

// --- agents -------------------------------------------------------------------------------------

export interface Agent {
  id: string;
  name: string;
  prompt?: string;
  model?: string;
}

const AGENT_LEAD = new Set(['hey', 'hi', 'ok', 'okay', 'yo', 'um', 'uh', 'please', 'now']);

export type AgentPhrase = { kind: 'sleep' } | { kind: 'wake'; name: string } | null;

export function agentPhrase(text: string): AgentPhrase {
  let w = spoken(text);
  const lead = (x: string) => AGENT_LEAD.has(lettersKey(x));
  while (w.length && lead(w[0])) w = w.slice(1);
  while (w.length && lead(w[w.length - 1])) w = w.slice(0, -1);
  if (!w.length) return null;
  const tail = w.map(lettersKey).join(' ');
  if (/(^| )(go to sleep|goodnight|good night|stop listening)$/.test(tail)) return { kind: 'sleep' };
  for (let i = w.length - 2; i >= 0; i--) {
    if (!isActivate(w[i])) continue;
    const after = w.slice(i + 1).filter((x) => !lead(x));
    if (after.length < 1 || after.length > 3) return null;
    return { kind: 'wake', name: after.map((x) => x.replace(/^[^A-Za-z0-9']+|[^A-Za-z0-9']+$/g, '')).join(' ') };
  }
  return null;
}

export function findAgent<A extends Agent>(name: string, agents: readonly A[]): A | null {
  const n = name.trim().toLowerCase();
  const exact = agents.find((a) => a.name.trim().toLowerCase() === n);
  if (exact) return exact;
  const sw = words(n).map(lettersKey);
  return (
    agents.find((a) => {
      const aw = words(a.name).map(lettersKey);
      return aw.length === sw.length && aw.every((k, i) => nearAt(k, sw[i], 6));
    }) ?? null
  );
}

// --- the coach's name -------------------------------------------------------------------------------

export const COACH_NAME = 'klyme';
export const COACH_MISHEARINGS = new Set(['clyme', 'klime', 'clime', 'climb', 'kleim', 'klyne', 'clyne', 'klyem', 'klaim']);
export const COACH_SPLITS = new Set(['kly me', 'cly me', 'cli me', 'kli me', 'climb me', 'kly may']);
const COACH_LEAD = new Set(['hey', 'hi', 'ok', 'okay', 'yo', 'hello', 'um', 'uh']);

function isCoachWord(w: string): boolean {
  const k = lettersKey(w);
  return k === COACH_NAME || COACH_MISHEARINGS.has(k) || (k.length >= 5 && nearMatch(k, COACH_NAME));
}

export function coachQuestion(text: string): string | null {
  const w = words(text);
  let i = 0;
  while (i < w.length && (COACH_LEAD.has(lettersKey(w[i])) || lettersKey(w[i]) === '')) i++;
  if (i >= w.length) return null;
  let rest: string[];
  if (isCoachWord(w[i])) rest = w.slice(i + 1);
  else if (i + 1 < w.length && COACH_SPLITS.has(lettersKey(w[i]) + ' ' + lettersKey(w[i + 1]))) rest = w.slice(i + 2);
  else return null;
  let j = 0;
  while (j < rest.length && LEAD_IN.has(wordKey(rest[j]))) j++;
  const q = rest.slice(j).join(' ').replace(EDGE_PUNCT, '').trim();
  if (q.length < 2 || words(q).length > 25) return null;
  return q;
}

// --- the command recognizer's grammar -------------------------------------------------------------

export function grammar(agentNames: readonly string[]): string[] {
  const raw: string[] = [];
  for (const p of PHRASES) {
    if (!p.ear) continue;
    if (p.rowColumn) continue;
    if (p.words.every((x) => /^[a-z]+$/.test(x))) raw.push(p.words.join(' '));
  }
  for (const n of NUM_WORDS.slice(1, 10)) raw.push('row ' + n);
  for (const n of NUM_WORDS.slice(1, 10)) raw.push('column ' + n);
  raw.push(...BIRDS);
  raw.push(...TILE_WORDS.filter((t) => t.ear).map((t) => t.word));
  raw.push(...CONTROL_WORDS);
  raw.push('Comms', 'nevermind', 'never mind', 'execute', 'activate', 'go to sleep', 'goodnight', 'good night', 'stop listening', 'activate ' + NAME);
  for (const a of agentNames) raw.push(a, 'activate ' + a);
  const out: string[] = [];
  const seen = new Set<string>();
  for (const r of raw) {
    const p = r.toLowerCase().replace(/[^a-z]+/g, ' ').trim();
    if (!p || seen.has(p)) continue;
    seen.add(p);
    out.push(p);
  }
  out.push('[unk]');
  return out;
}

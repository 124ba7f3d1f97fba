// The interface sound slots: what plays when, how loud, how often at most, and the words used to
// generate each take for the account.

export interface SoundSlot {
  slot: string;
  label: string;
  hint: string;
  takes: readonly string[];
  gain: number;
  minGapMs: number;
  seconds: number; // length asked for when a take is generated
  texts: readonly string[]; // generation text per take, take a first
}

const AE = ['a', 'b', 'c', 'd', 'e'] as const;
const A = ['a'] as const;

export const SOUND_SLOTS: readonly SoundSlot[] = [
  {
    slot: 'hover', label: 'Button hover', hint: 'When the pointer lands on a button.', takes: AE, gain: 0.5, minGapMs: 70, seconds: 0.5,
    texts: [
      'very short soft UI hover blip, single subtle interface tick, clean and quiet, no music, no reverb tail',
      'tiny high soft electronic hover tick, single short blip, holographic interface, very quiet, no music',
      'extremely short airy whoosh tick, soft UI hover, breathy and light, quiet, no music, no reverb',
      'tiny wooden tick, soft natural UI hover accent, dry and warm, very short, no music',
      'faint glassy shimmer ping, delicate hover highlight, very quiet and brief, no music',
    ],
  },
  {
    slot: 'press', label: 'Button press', hint: 'When you click one.', takes: AE, gain: 0.85, minGapMs: 40, seconds: 0.5,
    texts: [
      'short crisp sci-fi UI button click, tactile confirm, slight metallic snap, dry, no music, no echo',
      'single firm mechanical button press, spaceship console switch, low thunk with a soft click, dry, no music',
      'solid sci-fi console key press, deep click with a short metallic tail, dry, no music',
      'snappy digital button confirm, tight high click, clean interface blip, no music, no reverb',
      'heavy industrial switch flip, satisfying mechanical clack, dry and short, no music',
    ],
  },
  {
    slot: 'type', label: 'Terminal typing', hint: 'A soft key tick as you type in a terminal.', takes: AE, gain: 0.4, minGapMs: 45, seconds: 0.5,
    texts: [
      'single soft keyboard key tap, dry and muted, very short, quiet, no reverb, no music',
      'one light plastic keycap click, crisp and tiny, no reverb, no music',
      'single low muted thock of a mechanical key, warm and dry, very short, no music',
      'faint felt-dampened key press, extremely soft and short, no reverb, no music',
      'tiny clicky typewriter tap, sharp and brief, dry, no music',
    ],
  },
  {
    slot: 'done', label: 'Response finished', hint: 'A session finished its turn (green light).', takes: AE, gain: 1, minGapMs: 400, seconds: 1,
    texts: [
      'short pleasant two-note completion chime, soft rising bell, task finished, clean sci-fi interface, no music bed',
      'gentle positive confirmation tone, single soft synth bell with quick decay, task complete, no music',
      'warm three-note completion arpeggio, soft synth bells, task finished, brief and clean, no music bed',
      'single clear chime, glass bell struck once, positive completion, short decay, no music',
      'quiet satisfying success tone, soft marimba-like double note, unobtrusive, no music',
    ],
  },
  {
    slot: 'wait', label: 'Needs an answer', hint: 'A session is waiting on you (red light).', takes: AE, gain: 1, minGapMs: 400, seconds: 1,
    texts: [
      'polite attention alert, two short soft tones, needs your answer, spaceship console prompt, not alarming, no music',
      'soft urgent notification blip pair, question waiting, gentle sci-fi alert, warm not harsh, no music',
      'two-tone question prompt, gentle rising interrogative beep pair, polite attention, no music',
      'soft insistent notification, warm double pulse, asking for input, not harsh, no music',
      'muted alert chirp pair, spaceship console asking a question, calm but noticeable, no music',
    ],
  },
  {
    slot: 'build', label: 'Build finished', hint: 'A build on the dev machine stopped running.', takes: AE, gain: 0.9, minGapMs: 800, seconds: 1,
    texts: [
      'assembly complete stamp, mechanical press finishing with a confident metallic clunk then a soft confirm tone, no music',
      'factory machine finishing a cycle, short hydraulic hiss and a solid clank, build finished, no music',
      'spaceship fabricator completing a part, warm powering-down hum with a bright completion ping, no music',
      'deep confident two-note industrial chime, heavy machinery reporting success, brief, no music',
      'compiler finished notification, crisp mechanical ratchet followed by a clean rising tone, no music',
    ],
  },
  {
    slot: 'update', label: 'App updated', hint: 'An app finished installing a new version.', takes: AE, gain: 0.9, minGapMs: 800, seconds: 1,
    texts: [
      'software update installed, bright ascending three-note confirmation, fresh and clean, no music bed',
      'app upgrade complete, soft digital swoosh into a clear confirm chime, no music',
      'new version ready, crisp two-note synth affirmation with a subtle sparkle, no music',
      'system module swapped in, short mechanical latch then a warm success tone, no music',
      'gentle upgrade notification, smooth rising pad with a light bell accent, brief, no music',
    ],
  },
  {
    slot: 'ms-reveal', label: 'Minesweeper — reveal', hint: 'A square (or a flood of them) opens.', takes: A, gain: 0.55, minGapMs: 35, seconds: 0.5,
    texts: ['single soft dry tap on a wood block, tiny and light, a square being uncovered, no music, no reverb'],
  },
  {
    slot: 'ms-flag', label: 'Minesweeper — flag', hint: 'A flag is planted or lifted.', takes: A, gain: 0.7, minGapMs: 90, seconds: 0.5,
    texts: ['quick soft cloth flap and a tiny pin click, a flag planted, dry and short, no music'],
  },
  {
    slot: 'ms-boom', label: 'Minesweeper — boom', hint: 'You stood on a mine.', takes: A, gain: 1, minGapMs: 600, seconds: 1,
    texts: ['short punchy cartoon explosion thud, low and dry with a bit of grit, no whistle, no music, no reverb tail'],
  },
  {
    slot: 'ms-win', label: 'Minesweeper — cleared', hint: 'The board is cleared.', takes: A, gain: 1, minGapMs: 600, seconds: 1.2,
    texts: ['cheerful short victory fanfare, three bright ascending synth notes, playful and clean, no music bed'],
  },
];

export const MINESWEEPER_SLOTS = new Set(['ms-reveal', 'ms-flag', 'ms-boom', 'ms-win']);

export function findSlot(slot: string): SoundSlot | undefined {
  return SOUND_SLOTS.find((s) => s.slot === slot);
}

export function takeName(slot: string, take: string): string {
  return `${slot}-${take}`;
}

export function shippedUrl(slot: string, take: string): string {
  return `/sfx/${takeName(slot, take)}.mp3`;
}

// What a spoken command does on the canvas: names become tiles through the callsign map, the
// last named tile is selected, and the action runs through the canvas operations. Every answer
// is a canvas note, never an error.
import type { GamesControls, MediaControls } from '../tiles/types';
import type { VoiceIntent } from '../voice/language';
import type { CanvasOps } from './ops';
import type { CanvasTile, LocalKind } from './tiles';

export const SEEK_STEP_S = 10;
export const VOLUME_STEP = 10;
export const MAX_LISTED = 8;

export interface IntentContext {
  ops: CanvasOps;
  media: Map<string, MediaControls>;
  games: Map<string, GamesControls>;
  refresh(browserId: string): void;
  // Screens, full screen and the panorama, where the canvas has them.
  screens?(action: string, arg: number | undefined, keys: string[]): void;
  // Maximized videos back, full screen and the panorama left.
  leaveScreens?(): void;
}

export const GAME_ANSWERS: Record<string, string> = {
  ok: '',
  taken: 'that square is taken — say another',
  over: 'the game is over — say “new game”',
  'no-game': 'nothing is open on the games tile — say “new game”',
  'not-your-turn': 'not your turn yet',
  'not-yours': 'that is not one of your marks',
  'not-hers': 'that is not one of her marks',
  'no-energy': 'not enough energy for that yet',
  'same-cell': 'you already named that square',
  'no-power': 'this game has no powers',
  'no-flags': 'this game has no flags',
};
export const NOT_A_SQUARE = 'that is not a square on this board';

export function gameAnswer(answer: string, flag: boolean): string {
  if (flag) {
    if (answer === 'ok' || answer === 'over' || answer === 'no-game') return GAME_ANSWERS[answer];
    return GAME_ANSWERS['no-flags'];
  }
  return answer in GAME_ANSWERS ? GAME_ANSWERS[answer] : NOT_A_SQUARE;
}

// A cell argument: 1..9 anchor squares of a 3 × 3 keypad, 100 + row × 16 + column a square.
export function cellOf(n: number): { row: number; column: number } | null {
  if (Number.isInteger(n) && n >= 1 && n <= 9) return { row: Math.floor((n - 1) / 3), column: (n - 1) % 3 };
  if (Number.isInteger(n) && n >= 100 && n < 100 + 16 * 16) return { row: Math.floor((n - 100) / 16), column: (n - 100) % 16 };
  return null;
}

export function clampCount(arg: number | undefined): number {
  const n = Math.round(arg ?? 1);
  return Math.min(10, Math.max(1, Number.isFinite(n) ? n : 1));
}

export function noTileText(unknown: string[], callsigns: string[]): string {
  const head = 'No tile called ' + unknown.join(' or ') + ' here';
  if (!callsigns.length) return head + ', and nothing on this canvas is named.';
  const listed = callsigns.slice(0, MAX_LISTED);
  return head + ' — ' + listed.join(', ') + (listed.length === 1 ? ' is' : ' are') + '.';
}

const KIND_OF: Record<string, LocalKind> = {
  diagnostics: 'diagnostics', library: 'library', games: 'games', utilities: 'utilities', onetrack: 'onetrack', music: 'audio', files: 'files',
};
const MEDIA_KINDS = new Set(['youtube', 'spotify', 'audio', 'web']);

export function runIntent(intent: VoiceIntent, c: IntentContext): void {
  const { ops } = c;
  const tiles = ops.tiles();
  const callsigns = ops.callsigns();
  const keyOf = new Map<string, string>();
  for (const [key, name] of callsigns) keyOf.set(name.toLowerCase(), key);
  const named = intent.names.map((n) => keyOf.get(n.toLowerCase())).filter((k): k is string => !!k);
  if ((intent.names.length || intent.unknown?.length) && !named.length) {
    ops.note(noTileText([...(intent.unknown ?? []), ...intent.names], [...callsigns.values()]));
    return;
  }
  if (named.length) ops.select(named[named.length - 1]);
  const action = intent.action;
  if (!action) return;
  const selected = named.length ? named[named.length - 1] : ops.selected();
  const byKey = new Map(tiles.map((t) => [t.key, t]));
  const target = (candidates: string[]): string | null => {
    if (candidates.length === 1) return candidates[0];
    if (selected && candidates.includes(selected)) return selected;
    return null;
  };
  const firstOf = (kind: string) => tiles.find((t) => t.kind === kind);
  const focusOrOpen = (kind: LocalKind) => {
    const t = firstOf(kind);
    if (t) ops.focus([t.key]);
    else ops.open(kind);
  };
  const nameOf = (key: string) => callsigns.get(key);

  switch (action) {
    case 'grid':
      for (const m of c.media.values()) {
        try {
          if (m.isMaximized?.()) m.restore?.();
        } catch {
          /* skipped */
        }
      }
      c.leaveScreens?.();
      ops.stage(null);
      ops.focus([]);
      ops.view('grid');
      return;
    case 'dock':
      ops.view('docked');
      return;
    case 'progress':
      ops.view('compact');
      return;
    case 'diagnostics':
    case 'library':
    case 'games':
    case 'utilities':
    case 'onetrack':
    case 'music':
    case 'files':
      focusOrOpen(KIND_OF[action]);
      return;
    case 'gauntlet': {
      const g = firstOf('gauntlet');
      if (g) ops.focus([g.key]);
      else ops.note('No gauntlet is running — ' + 'Gauntlet' + ' is a session Velu puts through the critique loop, and there is no tile for one until there is one.');
      return;
    }
    case 'coach': {
      const k = firstOf('klyme');
      if (k) ops.focus([k.key]);
      else ops.open('klyme');
      return;
    }
    case 'screenshot':
      ops.screenshot('voice');
      return;
    case 'movewindow':
    case 'screen':
    case 'panorama':
    case 'restore':
    case 'fullscreen': {
      if (c.screens) return c.screens(action, intent.arg, named);
      if (action === 'fullscreen' || action === 'restore') {
        const t = target(named.length ? named : [...c.media.keys()]);
        const m = t ? c.media.get(t) : undefined;
        if (m && action === 'fullscreen' && m.maximize) return m.maximize();
        if (m && action === 'restore' && m.restore && m.isMaximized?.()) return m.restore();
      }
      return;
    }
    case 'far':
      ops.toggleLongDistance();
      return;
    case 'chat':
      ops.toggleChat();
      return;
    case 'version':
      ops.versionStamp();
      return;
    case 'credits':
      ops.credits('toggle');
      return;
    case 'stage': {
      const k = named[0] ?? ops.selected();
      if (k) ops.stage(k);
      return;
    }
    case 'focus': {
      const keys = named.length ? named : ops.selected() ? [ops.selected()!] : [];
      if (keys.length) ops.focus(keys);
      return;
    }
    case 'dismiss':
      return dismiss(named.length ? named : ops.selected() ? [ops.selected()!] : [], byKey, nameOf, ops);
    case 'cell':
    case 'new-game':
    case 'power':
    case 'flag': {
      const gameKeys = tiles.filter((t) => t.kind === 'games').map((t) => t.key);
      const namedGame = named.find((k) => byKey.get(k)?.kind === 'games');
      const k = namedGame ?? target(gameKeys);
      const g = k ? c.games.get(k) : undefined;
      if (!g) return;
      let answer: string;
      if (action === 'new-game') answer = g.newGame(intent.arg);
      else if (action === 'power') answer = g.power(intent.arg);
      else if (action === 'flag') answer = g.flag(intent.arg);
      else answer = cellOf(intent.arg ?? -1) ? g.play(intent.arg!) : 'bad-cell';
      const text = gameAnswer(answer, action === 'flag');
      if (text) ops.note(text);
      return;
    }
    case 'refresh': {
      const webKeys = named.filter((k) => byKey.get(k)?.kind === 'web');
      const keys = webKeys.length ? webKeys : [target(tiles.filter((t) => t.kind === 'web').map((t) => t.key))].filter((k): k is string => !!k);
      for (const k of keys) {
        const id = byKey.get(k)?.item?.id;
        if (id) c.refresh(id);
      }
      return;
    }
    case 'play':
    case 'pause':
    case 'rewind':
    case 'skip':
    case 'volume-up':
    case 'volume-down':
    case 'captions':
    case 'track': {
      const namedMedia = named.find((k) => c.media.has(k));
      const candidates = [...c.media.keys()].filter((k) => MEDIA_KINDS.has(byKey.get(k)?.kind ?? ''));
      const k = namedMedia ?? target(candidates);
      const m = k ? c.media.get(k) : undefined;
      if (m) media(m, action, intent.arg);
      return;
    }
    default:
      return;
  }
}

function media(m: MediaControls, action: string, arg: number | undefined): void {
  const count = clampCount(arg);
  try {
    if (action === 'play') m.play();
    else if (action === 'pause') m.pause();
    else if (action === 'rewind' || action === 'skip') {
      const step = action === 'skip' ? m.next : m.prev;
      if (step) for (let i = 0; i < count; i++) step.call(m);
      else m.seekBy((action === 'skip' ? 1 : -1) * SEEK_STEP_S * count);
    } else if (action === 'volume-up') m.volumeBy(VOLUME_STEP);
    else if (action === 'volume-down') m.volumeBy(-VOLUME_STEP);
    else if (action === 'captions') m.setCaptions?.(!(m.captionsOn?.() ?? false));
    else if (action === 'track') m.playIndex?.(Math.round(arg ?? 1));
  } catch {
    /* a control that throws is skipped */
  }
}

function dismiss(keys: string[], byKey: Map<string, CanvasTile>, nameOf: (k: string) => string | undefined, ops: CanvasOps): void {
  if (!keys.length) {
    ops.note('say which tile to dismiss — “Falcon, dismiss”');
    return;
  }
  const sessions = keys.filter((k) => {
    const kind = byKey.get(k)?.kind;
    return kind === 'session' || kind === 'gauntlet';
  });
  const others = keys.filter((k) => !sessions.includes(k) && byKey.has(k));
  for (const k of others) ops.close(k);
  if (sessions.length) {
    const names = sessions.map((k) => nameOf(k)).filter((n): n is string => !!n);
    const who = names.length ? names.join(', ') : 'that terminal';
    ops.note(who + (sessions.length === 1 ? ' is an agent\'s terminal' : ' are agents\' terminals') + ' — voice will not close a session. Use the ✕ on the tile.');
    return;
  }
  if (others.length) {
    const names = others.map((k) => nameOf(k)).filter((n): n is string => !!n);
    ops.note('Dismissed ' + (names.length ? names.join(', ') : 'that tile') + '.');
  }
}

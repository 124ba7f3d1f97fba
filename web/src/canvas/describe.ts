// The words a tile is shown and reported with: pane names, chips, blurbs, tooltips, dock names and
// the descriptions sent to the platform.
import { coachName } from './callsigns';
import { isLocalSession, machineName, type CanvasTile, type TileKind, type VeluState } from './tiles';

// What a tile body reports about itself.
export interface TileStatus {
  title?: string;
  playing?: boolean;
  track?: string;
  artist?: string;
  error?: string;
  loading?: boolean;
  url?: string;
  // A web tile's sound as its own bar last set it (the platform's record may not know yet).
  muted?: boolean;
  count?: number;
  status?: string;
  thinking?: boolean;
  detail?: string;
  state?: string;
  device?: string;
  currentTime?: number;
  duration?: number;
  items?: { done: boolean }[];
}

export const THINKING_FILLERS = ['one sec', 'let me look', 'on it', 'thinking', 'give me a moment', 'checking'];

export function filler(turn: number): string {
  const t = Math.abs(Math.trunc(turn || 0));
  return THINKING_FILLERS[t % THINKING_FILLERS.length];
}

const DEFAULT_NAMES: Partial<Record<TileKind, string>> = {
  library: 'Library', agents: 'Agents', system: 'The System', games: 'Games', diagnostics: 'Diagnostics',
  utilities: 'Utilities', onetrack: 'OneTrack', files: 'Files',
};

export const DOCK_GLYPHS: Record<TileKind, string> = {
  session: '▮', gauntlet: '⛨', doc: '▤', web: '◍', library: '▦', youtube: '▶', spotify: '♫', audio: '♪', files: '🗀',
  klyme: '◉', agents: '◈', system: '◇', games: '◆', diagnostics: '▚', utilities: '⚒', onetrack: '◎',
};

function trimmed(v: unknown): string {
  return typeof v === 'string' ? v.trim() : '';
}

// The host of an address ("https://" assumed without a scheme, a leading "www." dropped), or null.
export function hostOf(text: string): string | null {
  const t = text.trim();
  if (!t) return null;
  try {
    const u = new URL(/^[a-z][a-z0-9+.-]*:/i.test(t) ? t : 'https://' + t);
    if (!u.hostname) return null;
    return u.hostname.replace(/^www\./i, '');
  } catch {
    return null;
  }
}

function title(t: CanvasTile): string {
  return trimmed(t.item?.title);
}

export function dockGlyph(t: CanvasTile): string {
  return t.orchestrator ? '✦' : DOCK_GLYPHS[t.kind];
}

export function paneName(t: CanvasTile, st: TileStatus = {}): string {
  switch (t.kind) {
    case 'session':
      if (t.orchestrator) return trimmed(t.session?.name) || 'Velu';
      return trimmed(t.session?.name) || (t.session?.sid ?? '');
    case 'gauntlet':
      return 'Gauntlet';
    case 'doc':
      return title(t) || 'Note';
    case 'web':
      return title(t) || hostOf(st.url ?? t.item?.url ?? '') || '';
    case 'youtube':
      return title(t) || trimmed(st.title) || 'YouTube';
    case 'spotify':
      return title(t) || trimmed(st.track) || 'Spotify';
    case 'audio':
      return title(t) || trimmed(st.track) || 'Music';
    case 'files':
      return title(t) || trimmed(st.status) || 'Files';
    case 'klyme':
      return title(t) || trimmed(t.item?.name) || 'Klyme';
    default:
      return title(t) || DEFAULT_NAMES[t.kind] || '';
  }
}

export function dockName(t: CanvasTile, callsign: string | undefined, st: TileStatus = {}): string {
  if (callsign) return callsign;
  switch (t.kind) {
    case 'web':
      return title(t) || 'Page';
    case 'youtube':
      return title(t) || 'Video';
    case 'klyme':
      return trimmed(t.item?.name) || title(t) || 'Klyme';
    case 'audio':
      return trimmed(st.track) || title(t) || 'Music';
    case 'files':
      return trimmed(st.status) || title(t) || 'Files';
    case 'spotify':
      return title(t) || 'Spotify';
    default:
      return paneName(t, st);
  }
}

export interface Chip {
  text: string;
  tooltip?: string;
  spinner?: boolean;
}

export function chip(t: CanvasTile, st: TileStatus = {}): Chip | null {
  switch (t.kind) {
    case 'session':
      return t.orchestrator ? { text: 'orchestrator', tooltip: 'Velu runs this canvas — her session is never closed' } : null;
    case 'gauntlet':
      return {
        text: 'gauntlet',
        tooltip:
          'A gauntlet run — this work is built, adversarially critiqued against a real-world standard, and rebuilt, round after round, rather than answered in one pass',
      };
    case 'doc':
      return { text: 'note', tooltip: 'Something Velu showed you — not a terminal' };
    case 'web': {
      const muted = (st.error ? 'failed' : 'web') + ((st.muted ?? t.item?.muted) ? ' 🔇' : '');
      return { text: muted, spinner: !!st.loading && !st.error };
    }
    case 'library':
      return { text: 'library', tooltip: 'Your projects — the same cards, the same buttons' };
    case 'audio':
      return { text: 'music', tooltip: 'The music on this machine — say “play”, “skip”, “louder”, or “track three”' };
    case 'files':
      return { text: 'files', tooltip: 'The real files on this machine — browse folders, open one, add one with Upload' };
    case 'agents':
      return { text: 'agents', tooltip: 'Your agents — a name and a system prompt each; Open runs one on this machine\'s claude' };
    case 'system':
      return { text: 'system', tooltip: 'Your daily checklist — kept on your account, not in this tile' };
    case 'games':
      return { text: 'games', tooltip: 'A shelf of small games — say your move: “top left”, “centre”, “row two column three”' };
    case 'diagnostics':
      return {
        text: 'diagnostics',
        tooltip: 'What this droplet is doing — CPU, memory, disk and the heaviest processes, refreshed every few seconds',
      };
    case 'utilities':
      return { text: 'utilities', tooltip: 'A shelf of small tools — open one to use it' };
    case 'onetrack':
      return {
        text: 'onetrack',
        tooltip:
          'One thing to stay on today — it nudges you on your own interval, and “Silence temporarily” stops the nudges without losing it',
      };
    default:
      return null;
  }
}

// The ✕ of a pane and its tooltip; null when the kind has none.
export function closeTooltip(t: CanvasTile, clients: VeluState['clients']): string | null {
  switch (t.kind) {
    case 'session':
    case 'gauntlet':
      if (t.orchestrator || !isLocalSession(t.session)) return null;
      return `Stop ${sessionName(t)} on ${machineName(t.session!, clients)} — ends the session for good`;
    case 'doc':
      return 'Dismiss this note';
    case 'web':
      return 'Close this page';
    case 'library':
      return 'Close the library';
    case 'youtube':
    case 'spotify':
      return null;
    case 'audio':
      return 'Close the music — the song stops, the files are untouched';
    case 'files':
      return 'Close the file browser — nothing on the disk is touched';
    case 'klyme':
      return `Close ${trimmed(t.item?.name) || 'Klyme'} — the session ends with the tile`;
    case 'agents':
      return 'Close the agent list — the agents themselves are kept';
    case 'system':
      return 'Close ' + 'The System' + ' — the list stays on your account';
    case 'games':
      return 'Close the games — a game in progress is forgotten';
    case 'diagnostics':
      return 'Close Diagnostics — it stops the poll and nothing else';
    case 'utilities':
      return 'Close the utilities — the tools themselves are kept';
    case 'onetrack':
      return "Close OneTrack — today's task and interval are kept";
  }
}

export function sessionName(t: CanvasTile): string {
  return paneName(t);
}

// The first line of a note that carries text, stripped of Markdown marks.
export function noteFirstLine(text: string): string {
  let inFence = false;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (/^(```|~~~)/.test(line)) {
      inFence = !inFence;
      continue;
    }
    if (inFence || !line) continue;
    if (/^([-*_])(\s*\1){2,}$/.test(line)) continue; // rule
    if (line.startsWith('|')) continue; // table row
    if (/^#{1,6}(\s|$)/.test(line)) continue; // heading
    let s = line
      .replace(/^(>\s*)+/, '')
      .replace(/^([-*+]|\d+[.)])\s+/, '')
      .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
      .replace(/`/g, '')
      .replace(/[*_#]/g, '')
      .trim();
    if (!s) continue;
    if (s.length > 160) s = s.slice(0, 157) + '…';
    return s;
  }
  return '';
}

function mmss(seconds: number | undefined): string {
  const s = Math.max(0, Math.floor(seconds ?? 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export interface BlurbContext {
  state: VeluState | null;
  status: TileStatus;
}

export function blurb(t: CanvasTile, { state, status: st }: BlurbContext): string {
  switch (t.kind) {
    case 'session':
    case 'gauntlet': {
      const s = t.session ?? {};
      if (t.orchestrator) {
        if (state?.busy) return trimmed(s.activity) || 'thinking';
        if (s.live === false || state?.live === false) return 'asleep — she wakes on the next instruction';
        return 'waiting on you';
      }
      if (trimmed(s.outcome)) return '✓ ' + trimmed(s.outcome);
      if (isLocalSession(s)) return trimmed(s.task);
      const task = trimmed(s.task);
      return (s.project ?? '') + (task ? ' · ' + task : '');
    }
    case 'doc':
      return noteFirstLine(t.item?.text ?? '');
    case 'web':
      if (st.error) return st.error;
      return title(t) ? hostOf(st.url ?? t.item?.url ?? '') ?? '' : '';
    case 'library': {
      // No count before the library was read: one that could not be read is not "0 projects".
      if (st.count === undefined) return '';
      const n = st.count;
      const filter = t.item?.filter ?? '*';
      return `${n} project${n === 1 ? '' : 's'}` + (filter && filter !== '*' ? ` matching “${filter}”` : '');
    }
    case 'agents': {
      const n = st.count ?? 0;
      return `${n} agent${n === 1 ? '' : 's'}`;
    }
    case 'games':
    case 'utilities':
    case 'onetrack':
      return trimmed(st.status);
    case 'system': {
      const items = st.items ?? [];
      if (!items.length) return 'nothing in it yet';
      const done = items.filter((i) => i.done).length;
      return done === items.length ? 'done for today' : `${done} of ${items.length} today`;
    }
    case 'youtube':
      if (st.error) return st.error;
      return st.duration ? `${mmss(st.currentTime)} / ${mmss(st.duration)}` : '';
    case 'klyme':
      if (st.state === 'error') return trimmed(st.detail) || 'something broke';
      if (st.thinking) return 'thinking';
      return 'on this machine';
    case 'spotify':
      if (st.device) return 'playing on ' + st.device;
      return trimmed(st.artist);
    case 'audio':
      return st.error || trimmed(st.artist);
    default:
      return '';
  }
}

export function headerTooltip(t: CanvasTile, name: string, b: string, st: TileStatus, state: VeluState | null, thisClient: string | null): string {
  const tail = b ? ' — ' + b : '';
  switch (t.kind) {
    case 'web': {
      const url = st.url ?? t.item?.url ?? '';
      return `${name} — a real web page, in its own webview (${url})` + ((st.muted ?? t.item?.muted) ? ' — muted' : '');
    }
    case 'spotify':
      return name + (st.artist ? ' — ' + st.artist : '') + (st.device ? ' — playing on ' + st.device : '');
    case 'doc':
    case 'library':
    case 'youtube':
      return name + tail;
    default:
      if ((t.kind === 'session' || t.kind === 'gauntlet') && !t.orchestrator && isLocalSession(t.session)) {
        const here = thisClient !== null && localClientId(t) === thisClient;
        return `${name} — running on ${machineName(t.session!, state?.clients)}, ${here ? 'this machine' : 'another of your machines'}. Survives that launcher restarting; ends when you close it or the machine goes down.` + tail;
      }
      return name + ' — on the Quorvane machine' + tail;
  }
}

export function localClientId(t: CanvasTile): string {
  const s = t.session ?? {};
  return s.clientId || (s.project ?? '').replace(/^@/, '');
}

// Whether the dock shows a tile's live dot.
export function isLive(t: CanvasTile, st: TileStatus): boolean {
  if (t.orchestrator) return t.session?.live !== false;
  if (t.kind === 'session' || t.kind === 'gauntlet') return !trimmed(t.session?.outcome);
  if (t.kind === 'klyme') return !!st.thinking;
  if (t.kind === 'audio' || t.kind === 'spotify') return !!st.playing;
  return false;
}

// What the platform is told a tile is.
export function reportTitle(t: CanvasTile): string {
  const ti = title(t);
  switch (t.kind) {
    case 'web': {
      if (ti) return ti;
      const url = trimmed(t.item?.url);
      if (!url) return 'a web page';
      return hostOf(url) ?? url.slice(0, 60);
    }
    case 'youtube':
      return ti || (trimmed(t.item?.video) ? 'video ' + trimmed(t.item?.video) : 'a video');
    case 'spotify':
      return ti || trimmed(t.item?.target) || 'Spotify — whatever is playing';
    case 'library':
      return ti || (trimmed(t.item?.filter) ? 'library · ' + trimmed(t.item?.filter) : 'the project library');
    case 'klyme':
      return trimmed(t.item?.name) || ti || 'the Klyme coach';
    case 'agents':
      return ti || 'your agents';
    case 'system':
      return ti || 'The System';
    case 'games':
      return ti || 'the games';
    case 'diagnostics':
      return ti || 'the diagnostics';
    case 'utilities':
      return ti || 'the utilities';
    case 'onetrack':
      return ti || 'OneTrack';
    case 'audio':
      return ti || 'the music';
    case 'files':
      return ti || 'the file browser';
    case 'gauntlet':
      return 'a gauntlet run — built and critiqued until it holds';
    case 'doc':
      return ti || 'a note';
    default:
      return ti;
  }
}

export interface ReportedTile {
  key: string;
  kind: TileKind;
  name?: string;
  title?: string;
}

export function tileReport(tiles: CanvasTile[], callsigns: Map<string, string>): ReportedTile[] {
  const out: ReportedTile[] = [];
  for (const t of tiles) {
    if (t.kind === 'session') continue;
    const r: ReportedTile = { key: t.key, kind: t.kind };
    const name = callsigns.get(t.key);
    if (name) r.name = name;
    const d = reportTitle(t);
    if (d) r.title = d;
    out.push(r);
  }
  return out;
}

export function coachDisplayName(t: CanvasTile): string {
  return coachName(t);
}

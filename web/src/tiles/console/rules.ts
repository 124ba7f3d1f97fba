// The console tile's rules, kept apart from the terminal so they can be checked without one.
import type { ITerminalOptions } from '@xterm/xterm';

export const RESIZE_DEBOUNCE_MS = 120;
export const SEND_NOTICE_QUIET_MS = 3000;
export const INPUT_AFTER_KEY_MS = 75;
export const OPEN_MAX_FRAMES = 30;
export const LOST_AFTER_ATTEMPTS = 4;

export const CONSOLE_OPTIONS: ITerminalOptions = {
  cursorBlink: true,
  fontFamily: 'ui-monospace, monospace',
  fontSize: 14,
  scrollSensitivity: 5,
  fastScrollSensitivity: 10,
  minimumContrastRatio: 3,
  allowProposedApi: true,
  theme: {
    background: '#0b0e14',
    foreground: '#e6e9ef',
    cursor: '#7be24f',
    selectionBackground: '#2a3527',
    black: '#565f73',
    red: '#f07178',
    green: '#98c379',
    yellow: '#e5c07b',
    blue: '#61afef',
    magenta: '#c678dd',
    cyan: '#56b6c2',
    white: '#b9bfca',
    brightBlack: '#7c8797',
    brightRed: '#ff8a90',
    brightGreen: '#b5e08c',
    brightYellow: '#ffd47f',
    brightBlue: '#8fc7ff',
    brightMagenta: '#e0a3f0',
    brightCyan: '#7fdbe8',
    brightWhite: '#ffffff',
  },
};

// 'opening': the tile has asked for its session and nothing has come yet (after a restart the
// terminal host may take a while to hand a surviving session back).
export type ConnectionStatus = 'opening' | 'ok' | 'reconnecting' | 'lost';

export interface ConsoleEventPayload {
  project?: unknown;
  session?: unknown;
  data?: unknown;
  reason?: unknown;
  status?: unknown;
  attempt?: unknown;
}

// Events of every console reach every pane: each keeps only its own.
export function isForSession(p: ConsoleEventPayload | null | undefined, project: string, session: string): boolean {
  return !!p && p.project === project && p.session === session;
}

const YELLOW = '\x1b[33m';
const RED = '\x1b[31m';
const RESET = '\x1b[0m';

// Written on a fresh line: the cursor may be anywhere in the program's last line.
function ownLine(colour: string, text: string): string {
  return '\r\n' + colour + text + RESET + '\r\n';
}

export function closedText(reason: unknown): string {
  const r = typeof reason === 'string' && reason.trim() !== '' ? ' (' + reason + ')' : '';
  return ownLine(YELLOW, 'Session closed' + r + '.');
}

export function openFailureText(error: string): string {
  return ownLine(RED, error);
}

// The error text without the "Error: " a thrown error's text starts with.
export function bareError(error: string): string {
  return error.replace(/^Error:\s*/, '');
}

export function sendFailureText(error: string): string {
  return ownLine(YELLOW, '— what you typed did not reach this session: ' + bareError(error) + '. —');
}

// The status a "console-status" event leaves; null for statuses the pane ignores.
export function nextStatus(status: unknown, attempt: unknown): ConnectionStatus | null {
  if (status === 'reconnecting') {
    return typeof attempt === 'number' && attempt >= LOST_AFTER_ATTEMPTS ? 'lost' : 'reconnecting';
  }
  if (status === 'connected') return 'ok';
  return null;
}

export const OPENING_TEXT = '⟳ Connecting to this session… (the shell keeps running)';

// What ends the wait of an opening tile: the session answered, or said anything.
export function opened(status: ConnectionStatus): ConnectionStatus {
  return status === 'opening' ? 'ok' : status;
}

export function bannerText(status: ConnectionStatus): string | null {
  if (status === 'opening') return OPENING_TEXT;
  if (status === 'reconnecting') return '⟳ Connection lost — reconnecting… (the shell keeps running)';
  if (status === 'lost') return '⟳ Lost connection — will keep retrying (the shell keeps running)';
  return null;
}

// Short chunks are key presses and click; pasted or dictated text stays quiet.
export function playsTypeSound(chunk: string): boolean {
  return chunk.length >= 1 && chunk.length <= 2;
}

// Holds back a failure notice already written within the quiet time.
export class NoticeGate {
  private last = '';
  private at = -Infinity;
  constructor(private readonly quietMs = SEND_NOTICE_QUIET_MS) {}
  allow(text: string, now: number): boolean {
    if (text === this.last && now - this.at < this.quietMs) return false;
    this.last = text;
    this.at = now;
    return true;
  }
}

export type KeyAction = { kind: 'send'; data: string } | { kind: 'paste' } | null;

export interface KeyLike {
  type: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey?: boolean;
}

// Keys the pane handles itself instead of the terminal.
export function keyAction(e: KeyLike): KeyAction {
  if (e.type !== 'keydown' || !e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === 'Backspace') return { kind: 'send', data: '\x17' };
  if ((e.key === 'v' || e.key === 'V') && !e.shiftKey) return { kind: 'paste' };
  return null;
}

// Text typed without a key press (dictation, on-screen keyboards) is pasted by the pane; what
// follows a key press, compositions and edits are the terminal's own.
export function takesOverInput(inputType: string, isComposing: boolean, msSinceKey: number): boolean {
  if (isComposing) return false;
  if (!inputType.startsWith('insert')) return false;
  if (inputType === 'insertCompositionText' || inputType === 'insertFromComposition') return false;
  return msSinceKey > INPUT_AFTER_KEY_MS;
}

// Line breaks of taken-over text become carriage returns, as Enter would send.
export function inputToTerminal(text: string): string {
  return text.replace(/\r\n|\n/g, '\r');
}

// Tracks the pane's size across animation frames: ready once a non-zero size held for two frames
// in a row, given up after the frame limit.
export class StableSize {
  private prev = '';
  private same = 0;
  private frames = 0;
  constructor(private readonly maxFrames = OPEN_MAX_FRAMES) {}
  // 'wait' to ask again next frame, 'ready' or 'timeout'.
  step(width: number, height: number): 'wait' | 'ready' | 'timeout' {
    this.frames += 1;
    const key = width > 0 && height > 0 ? width + 'x' + height : '';
    if (key && key === this.prev) this.same += 1;
    else this.same = key ? 1 : 0;
    this.prev = key;
    if (this.same >= 2) return 'ready';
    if (this.frames >= this.maxFrames) return 'timeout';
    return 'wait';
  }
}

// The coach page's side: which transport it uses to reach a coach, and how its Coach tool starts.
export type TransportKind = 'embed' | 'direct' | 'bridge' | 'none';

export function chooseTransport(q: URLSearchParams, inFrame: boolean, frameworkApi: boolean): TransportKind {
  if (inFrame && (q.get('host') === 'canvas' || q.has('tile'))) return 'embed';
  if (frameworkApi) return 'direct';
  if (q.get('bridge') && q.get('token')) return 'bridge';
  return 'none';
}

export const NONE_START_ERROR = 'This page needs the Quorvane launcher to run the coach — a browser cannot start one by itself.';
export const NONE_SEND_ERROR = 'No coach is running.';
export const NONE_TURN =
  "This page needs the Quorvane launcher — a browser cannot start the coach's process by itself. Open it as a coach tile on the canvas. The other tabs on the left work without it.";

export const STATE_LABELS: Record<string, string> = {
  idle: 'Idle',
  listening: 'Listening',
  thinking: 'Thinking',
  speaking: 'Speaking',
  starting: 'Starting',
  error: 'Something broke',
};

export interface StartTransport {
  kind: TransportKind;
  probe(): Promise<unknown>;
  start(options: { model: string; systemPrompt: string }): Promise<unknown>;
}

export interface StartView {
  state(s: keyof typeof STATE_LABELS): void;
  hint(text: string): void;
  system(text: string): void;
  disableInput(): void;
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// Starts the coach: probe, then start with the query's model and the prompt (else the persona).
// Answers whether the coach is running.
export async function startCoach(
  t: StartTransport,
  v: StartView,
  q: URLSearchParams,
  persona: () => Promise<string>,
  canTalk: boolean,
): Promise<boolean> {
  v.state('starting');
  v.hint('Connecting to the launcher…');
  if (t.kind === 'none') {
    v.state('error');
    v.system(NONE_TURN);
    v.disableInput();
    v.hint('No launcher — the coach cannot start here');
    return false;
  }
  try {
    await t.probe();
  } catch (e) {
    v.system(message(e));
    v.state('error');
    v.hint('Claude Code is not available on this machine');
    return false;
  }
  const prompt = (q.get('prompt') ?? '').trim();
  const systemPrompt = prompt || (await persona().then((s) => s.trim(), () => ''));
  try {
    await t.start({ model: q.get('model') ?? '', systemPrompt });
  } catch (e) {
    v.system(message(e));
    v.state('error');
    v.hint('The coach could not start');
    return false;
  }
  v.state('idle');
  v.hint(canTalk ? 'Hold the mic (or Space) to talk, or type' : 'Type to your coach');
  return true;
}

// The transcript keeps the last 30 turns.
export const MAX_TURNS = 30;
export function keepTurns<T>(turns: T[]): T[] {
  return turns.length > MAX_TURNS ? turns.slice(turns.length - MAX_TURNS) : turns;
}

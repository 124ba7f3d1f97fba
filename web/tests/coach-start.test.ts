import { describe, expect, it } from 'vitest';
import { chooseTransport, keepTurns, NONE_TURN, startCoach, type StartTransport } from '../src/coach/start';

describe('coach page transport', () => {
  it.each([
    ['host=canvas&id=a', true, true, 'embed'],
    ['tile=a', true, false, 'embed'],
    ['host=canvas', false, true, 'direct'],
    ['bridge=http://127.0.0.1:9&token=t', false, false, 'bridge'],
    ['bridge=http://127.0.0.1:9', false, false, 'none'],
    ['', true, false, 'none'],
  ])('%s (framed %s, api %s) -> %s', (q, framed, api, out) => {
    expect(chooseTransport(new URLSearchParams(q), framed, api)).toBe(out);
  });
});

describe('coach start', () => {
  function run(t: Partial<StartTransport>, query = '', persona = async () => ' persona text \n') {
    const log: string[] = [];
    const started: unknown[] = [];
    const transport: StartTransport = {
      kind: 'embed',
      probe: async () => '2.0',
      start: async (o) => void started.push(o),
      ...t,
    };
    const view = {
      state: (s: string) => log.push('state ' + s),
      hint: (s: string) => log.push('hint ' + s),
      system: (s: string) => log.push('system ' + s),
      disableInput: () => log.push('disabled'),
    };
    return startCoach(transport, view, new URLSearchParams(query), persona, false).then((ok) => ({ ok, log, started }));
  }

  it('probes, starts with the persona when no prompt is given, and goes idle', async () => {
    const r = await run({}, 'model=m');
    expect(r.ok).toBe(true);
    expect(r.started).toEqual([{ model: 'm', systemPrompt: 'persona text' }]);
    expect(r.log.slice(-2)).toEqual(['state idle', 'hint Type to your coach']);
  });

  it('a prompt in the query wins; a missing persona is empty', async () => {
    expect((await run({}, 'prompt=%20be%20kind%20')).started).toEqual([{ model: '', systemPrompt: 'be kind' }]);
    expect((await run({}, '', () => Promise.reject(new Error('404')))).started).toEqual([{ model: '', systemPrompt: '' }]);
  });

  it.each([
    ['probe fails', { probe: () => Promise.reject(new Error('claude: not found')) }, ['system claude: not found', 'state error', 'hint Claude Code is not available on this machine']],
    ['start fails', { start: () => Promise.reject(new Error('spawn failed')) }, ['system spawn failed', 'state error', 'hint The coach could not start']],
    ['no transport', { kind: 'none' as const }, ['state error', 'system ' + NONE_TURN, 'disabled', 'hint No launcher — the coach cannot start here']],
  ])('%s', async (_n, t, tail) => {
    const r = await run(t);
    expect(r.ok).toBe(false);
    expect(r.log.slice(-tail.length)).toEqual(tail);
  });

  it('keeps the last 30 turns', () => {
    const turns = Array.from({ length: 35 }, (_, i) => i);
    expect(keepTurns(turns)).toEqual(turns.slice(5));
  });
});

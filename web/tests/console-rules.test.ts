import { describe, expect, it } from 'vitest';
import {
  NoticeGate,
  StableSize,
  bannerText,
  closedText,
  inputToTerminal,
  isForSession,
  keyAction,
  nextStatus,
  opened,
  playsTypeSound,
  sendFailureText,
  takesOverInput,
} from '../src/tiles/console/rules';

describe('console events', () => {
  it.each([
    [{ project: 'p', session: 's' }, true],
    [{ project: 'p', session: 't' }, false],
    [{ project: 'q', session: 's' }, false],
    [{ session: 's' }, false],
    [null, false],
  ])('%j belongs to p/s: %s', (payload, want) => {
    expect(isForSession(payload, 'p', 's')).toBe(want);
  });

  it.each([
    [undefined, '\r\n\x1b[33mSession closed.\x1b[0m\r\n'],
    ['', '\r\n\x1b[33mSession closed.\x1b[0m\r\n'],
    ['shell exited', '\r\n\x1b[33mSession closed (shell exited).\x1b[0m\r\n'],
  ])('closed with reason %j', (reason, want) => {
    expect(closedText(reason)).toBe(want);
  });

  it.each([
    ['reconnecting', 1, 'reconnecting'],
    ['reconnecting', 3, 'reconnecting'],
    ['reconnecting', 4, 'lost'],
    ['reconnecting', 9, 'lost'],
    ['connected', 0, 'ok'],
    ['other', 5, null],
  ])('status %s attempt %i -> %s', (status, attempt, want) => {
    expect(nextStatus(status, attempt)).toBe(want);
  });

  it('banners', () => {
    expect(bannerText('ok')).toBeNull();
    // Until the session answers, the tile says what it waits for rather than staying black.
    expect(bannerText('opening')).toBe('⟳ Connecting to this session… (the shell keeps running)');
    expect(opened('opening')).toBe('ok');
    expect(opened('reconnecting')).toBe('reconnecting');
    expect(opened('lost')).toBe('lost');
    expect(bannerText('reconnecting')).toBe('⟳ Connection lost — reconnecting… (the shell keeps running)');
    expect(bannerText('lost')).toBe('⟳ Lost connection — will keep retrying (the shell keeps running)');
  });
});

describe('typing', () => {
  it.each([
    ['', false],
    ['a', true],
    ['\x1b', true],
    ['ab', true],
    ['abc', false],
  ])('chunk %j plays the type sound: %s', (chunk, want) => {
    expect(playsTypeSound(chunk)).toBe(want);
  });

  it('a failed send notice drops the leading "Error: "', () => {
    expect(sendFailureText('Error: the session is gone')).toBe(
      '\r\n\x1b[33m— what you typed did not reach this session: the session is gone. —\x1b[0m\r\n',
    );
  });

  it('the same notice is written once within three seconds', () => {
    const gate = new NoticeGate();
    expect(gate.allow('x', 1000)).toBe(true);
    expect(gate.allow('x', 2000)).toBe(false);
    expect(gate.allow('x', 3999)).toBe(false);
    expect(gate.allow('y', 4000)).toBe(true);
    expect(gate.allow('x', 4001)).toBe(true);
    expect(gate.allow('x', 7001)).toBe(true);
  });

  const key = (key: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; metaKey: boolean; shiftKey: boolean }> = {}, type = 'keydown') => ({
    type, key, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...mods,
  });
  it.each([
    [key('Backspace', { ctrlKey: true }), { kind: 'send', data: '\x17' }],
    [key('Backspace'), null],
    [key('Backspace', { ctrlKey: true }, 'keyup'), null],
    [key('v', { ctrlKey: true }), { kind: 'paste' }],
    [key('v', { ctrlKey: true, altKey: true }), null],
    [key('v'), null],
    [key('c', { ctrlKey: true }), null],
  ])('key %j -> %j', (e, want) => {
    expect(keyAction(e)).toEqual(want);
  });

  it.each([
    ['insertText', false, 200, true],
    ['insertText', false, 75, false],
    ['insertText', false, 20, false],
    ['insertText', true, 500, false],
    ['insertCompositionText', false, 500, false],
    ['insertLineBreak', false, 500, true],
    ['deleteContentBackward', false, 500, false],
    ['historyUndo', false, 500, false],
  ])('input %s composing=%s %i ms after a key: taken over %s', (type, composing, ms, want) => {
    expect(takesOverInput(type, composing, ms)).toBe(want);
  });

  it('taken-over line breaks become carriage returns', () => {
    expect(inputToTerminal('ls\nwho\r\nend')).toBe('ls\rwho\rend');
  });
});

describe('opening waits for a size that holds', () => {
  const run = (sizes: Array<[number, number]>, max = 30) => {
    const s = new StableSize(max);
    const out: string[] = [];
    for (const [w, h] of sizes) {
      const r = s.step(w, h);
      out.push(r);
      if (r !== 'wait') break;
    }
    return out;
  };
  it.each([
    ['steady from the start', [[100, 50], [100, 50]], ['wait', 'ready']],
    ['zero first', [[0, 0], [100, 50], [100, 50]], ['wait', 'wait', 'ready']],
    ['still growing', [[80, 50], [100, 50], [100, 50]], ['wait', 'wait', 'ready']],
    ['zero twice is no size', [[0, 0], [0, 0], [0, 0]], ['wait', 'wait', 'wait']],
  ] as Array<[string, Array<[number, number]>, string[]]>)('%s', (_name, sizes, want) => {
    expect(run(sizes)).toEqual(want);
  });
  it('gives up after the frame limit', () => {
    expect(run([[0, 0], [0, 0], [0, 0]], 3)).toEqual(['wait', 'wait', 'timeout']);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SILENT_WAV } from '../src/voice/audio';
import {
  ACKS, agentGain, chunkLimitMs, chunks, MediaDuck, Picker, queuedText, restFrom, Speaker, speechText, type AudioOut, type PlayEnd,
} from '../src/voice/speech';

describe('speech text', () => {
  it.each([
    ['Here:\n```js\nconsole.log(1)\n```\nDone', 'Here:. Done'.replace(':.', ':')],
    ['| a | b |\n|---|---|\n| one | two |', 'a, b one, two'],
    ['See https://www.example.com/path?q=1 now', 'See example.com now'],
    ['See http:// now', 'See a link now'],
    ['# Title\nSome **bold** and _it_ and ~~gone~~ text', 'Title. Some bold and it and gone text'],
    ['- first\n- second\n\nlast', 'first. second. last'],
    ['Use `npm ci` and [the docs](https://x.test) ![pic](a.png)', 'Use npm ci and the docs'],
    ['line one\nline two\n\n---\n> quoted', 'line one line two. quoted'],
  ])('speechText %#', (md, want) => expect(speechText(md)).toBe(want));

  it('cuts long text after a sentence end past 208 characters, else after a comma, else at a blank', () => {
    const s = 'a'.repeat(100) + '. ' + 'b'.repeat(200) + '. ' + 'c'.repeat(300);
    expect(chunks(s)[0]).toBe('a'.repeat(100) + '. ' + 'b'.repeat(200) + '.');
    const para = Array.from({ length: 200 }, (_, i) => (i % 30 === 29 ? 'word,' : 'word')).join(' ');
    expect(para.length).toBeGreaterThan(900);
    const c = chunks(para);
    expect(c[0].endsWith(',')).toBe(true);
    expect(c.every((x) => x.length <= 520)).toBe(true);
    const blanks = Array.from({ length: 300 }, () => 'word').join(' ');
    expect(chunks(blanks).every((x) => x.length <= 520 && !x.startsWith(' ') && x.endsWith('word'))).toBe(true);
    expect(chunks('x'.repeat(1100)).map((x) => x.length)).toEqual([520, 520, 60]);
  });

  // Where the first cut falls, boundary by boundary: `text` is built from runs of letters, and
  // `first` is the first chunk's length (trimmed) or its end.
  const w = (n: number, c = 'w') => c.repeat(n);
  it.each([
    { name: 'a sentence end right at the limit is taken', text: w(519) + '. ' + w(100), first: w(519) + '.' },
    { name: 'a sentence end just past the limit is not: the one before is', text: w(249) + '. ' + w(269) + '. ' + w(100), first: w(249) + '.' },
    { name: 'a sentence end just past the limit, none before: the clause end', text: w(299) + ', ' + w(219) + 'x. ' + w(100), first: w(299) + ',' },
    { name: 'a sentence end just past the limit, nothing before: the last blank', text: w(300) + ' ' + w(219) + '. ' + w(100), first: w(300) },
    { name: 'a closing quote after a sentence end right at the limit goes with it', text: w(518) + '.” ' + w(100), first: w(518) + '.”' },
    { name: 'a closing bracket that would pass the limit leaves the sentence end for an earlier cut', text: w(249) + '. ' + w(268) + '.) ' + w(100), first: w(249) + '.' },
    { name: 'a sentence end 208 characters in is taken', text: w(207) + '. ' + w(400), first: w(207) + '.' },
    { name: 'one 207 characters in is too early: a blank later is taken', text: w(206) + '. ' + w(300) + ' ' + w(100), first: w(206) + '. ' + w(300) },
    { name: 'a clause end at the limit is taken', text: w(519) + '; ' + w(100), first: w(519) + ';' },
    { name: 'a dash followed by a blank is a clause end', text: w(400) + ' — ' + w(200), first: w(400) + ' —' },
    { name: 'a blank at the limit is too late: the chunk is cut at 520', text: w(100) + ' ' + w(419) + ' ' + w(100), first: w(100) + ' ' + w(419) },
    { name: 'a blank just inside the limit is taken', text: w(300) + ' ' + w(218) + ' ' + w(100), first: w(300) + ' ' + w(218) },
    { name: 'no blank at all: 520 characters', text: w(1100), first: w(520) },
    { name: 'no blank, a character of two halves at the cut: before it', text: w(519) + '😀' + w(100), first: w(519) },
    { name: 'exactly 520 characters: one chunk', text: w(519) + '.', first: w(519) + '.' },
  ])('$name', ({ text, first }) => {
    const c = chunks(text);
    expect(c[0]).toBe(first);
    expect(c.every((x) => x.length <= 520 && x === x.trim() && x !== '')).toBe(true);
    // Nothing is lost or doubled: the chunks joined give the text back, blanks aside.
    expect(c.join('').replace(/\s/g, '')).toBe(text.replace(/\s/g, ''));
  });

  it.each([
    ['hi', 20_000], ['x'.repeat(110), 25_000], ['x'.repeat(2000), 300_000],
  ])('time limit of %#', (t, ms) => expect(chunkLimitMs(t)).toBe(ms));

  it.each([
    [0.2, 8, 4.45], [0.05, 8, 8], [0.05, 2, 2.5], [0.95, 8, 1],
  ])('agent clip peak %s with stored gain %s plays at %s', (p, g, want) => expect(agentGain(p, g)).toBeCloseTo(want, 6));

  it('rest from a played fraction starts at the word where it stopped', () => {
    expect(restFrom('the quick brown fox', 0.6)).toBe('brown fox');
    expect(restFrom('the quick brown fox', 0)).toBe('the quick brown fox');
  });

  it('the silent clip is a valid 8-sample WAV', () => {
    const b = Buffer.from(SILENT_WAV, 'base64');
    expect(b.toString('latin1', 0, 4)).toBe('RIFF');
    expect(b.readUInt32LE(24)).toBe(8000);
    expect(b.readUInt32LE(40)).toBe(8);
    expect(b.length).toBe(52);
  });
});

describe('queued lines', () => {
  const p = () => new Picker(() => 0);
  it.each<[object[], boolean, string]>([
    [[{ text: 'Done.', kind: 'reply', topic: 'the login page' }], true, 'regarding the login page — Done.'],
    [[{ text: 'Done.', kind: 'reply', topic: null }], true, 'back to what you asked — Done.'],
    [[{ text: 'Built.', kind: 'note', topic: 'the build' }], true, 'also, on the build — Built.'],
    [[{ text: 'Built.', kind: 'note', topic: null }], true, 'oh, also — Built.'],
    [[{ text: 'a', kind: 'note', topic: null }, { text: 'b', kind: 'note', topic: null }], false, 'b — plus 1 earlier update while you were talking.'],
    [[{ text: 'a', kind: 'note', topic: null }, { text: 'a', kind: 'note', topic: null }, { text: 'c', kind: 'reply', topic: null }], false,
      'c — plus 2 earlier updates while you were talking.'],
  ])('queuedText %#', (lines, ack, want) => expect(queuedText(lines as never, ack, p())).toBe(want));

  it('never picks the same entry twice in a row', () => {
    const pick = new Picker(() => 0);
    expect(pick.pick(ACKS)).toBe('on it');
    expect(pick.pick(ACKS)).not.toBe('on it');
  });
});

class FakeOut implements AudioOut {
  played: string[] = [];
  unlocked: (string | null)[] = [];
  ends: ((e: PlayEnd) => void)[] = [];
  refuse = false;
  play(clip: string) {
    this.played.push(clip);
    let finish: (e: PlayEnd) => void = () => {};
    const done = new Promise<PlayEnd>((r) => (finish = r));
    if (this.refuse) finish('refused');
    else this.ends.push(finish);
    return { done, fraction: () => 0.5, stop: () => finish('stopped') };
  }
  unlock(pending: string | null) {
    this.unlocked.push(pending);
    return Promise.resolve(true);
  }
}

function speakerRig(o: { turn?: boolean; muted?: boolean } = {}) {
  const out = new FakeOut();
  const calls: string[] = [];
  const state = { turn: !!o.turn, muted: !!o.muted, speaking: [] as boolean[], gesture: false };
  const duck = new MediaDuck();
  const s = new Speaker({
    speak: async (text, voice) => {
      calls.push((voice ? voice + ':' : '') + text);
      return 'clip:' + text;
    },
    stopVoice: () => calls.push('stop'),
    out,
    duck,
    muted: () => state.muted,
    turnOpen: () => state.turn,
    available: () => true,
    onSpeaking: (on) => state.speaking.push(on),
    onStopped: () => {},
    onGesture: (g) => (state.gesture = g),
    random: () => 0,
  });
  return { s, out, calls, state };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the speaker', () => {
  it('plays two lines one after the other, never mixed', async () => {
    const { s, out } = speakerRig();
    void s.say('first');
    void s.say('second');
    await flush();
    expect(out.played).toEqual(['clip:first']);
    out.ends[0]('ended');
    await flush();
    expect(out.played).toEqual(['clip:first', 'clip:second']);
  });

  it('queues lines during a turn and tells the newest with a preface after an acknowledgement', async () => {
    const { s, out, state } = speakerRig({ turn: true });
    await s.say('Build one finished.');
    await s.say('Build two finished.', { kind: 'reply', topic: 'the builds' });
    expect(out.played).toEqual([]);
    state.turn = false;
    s.flushQueued(true);
    await flush();
    expect(out.played).toEqual(['clip:on it']);
    out.ends[0]('ended');
    await flush();
    expect(out.played[1]).toBe('clip:regarding the builds — Build two finished. — plus 1 earlier update while you were talking.');
  });

  it('keeps the unspoken rest of an interrupted line for five minutes', async () => {
    let now = 0;
    const { s, out, calls } = speakerRig();
    (s as unknown as { now: () => number }).now = () => now;
    void s.say('alpha beta gamma delta');
    await flush();
    expect(s.interrupt()).toBe(true);
    expect(calls).toContain('stop');
    expect(s.takeUnspoken()).toBe('gamma delta');
    expect(s.takeUnspoken()).toBe('');
    out.ends.length = 0;
    void s.say('one two three four');
    await flush();
    s.interrupt();
    now = 6 * 60_000;
    expect(s.takeUnspoken()).toBe('');
    expect(s.interrupt()).toBe(false);
  });

  it('keeps a refused clip for the next gesture; muting forgets it', async () => {
    const { s, out, state } = speakerRig();
    out.refuse = true;
    await s.say('hello');
    expect(s.pending).toBe('clip:hello');
    expect(state.gesture).toBe(true);
    s.silence();
    expect(s.pending).toBeNull();
    state.muted = true;
    await s.say('quiet');
    expect(out.played).toEqual(['clip:hello']);
  });

  it('one click that reaches it twice plays the waiting clip once', async () => {
    const { s, out, state } = speakerRig();
    out.refuse = true;
    await s.say('hello');
    // The page's first-gesture listener and the button's own handler, for the same click.
    const both = Promise.all([s.unlock(), s.unlock()]);
    expect(await both).toEqual([true, true]);
    expect(out.unlocked).toEqual(['clip:hello']);
    expect(state.gesture).toBe(false);
    expect(s.pending).toBeNull();
  });

  it('serves cached acknowledgements and replays the last line with its own clips', async () => {
    const { s, out, calls } = speakerRig();
    void s.say('yeah?', { cache: true, now: true });
    await flush();
    out.ends[0]('ended');
    void s.say('yeah?', { cache: true, now: true });
    await flush();
    expect(calls.filter((c) => c === 'yeah?').length).toBe(1);
    out.ends[1]('ended');
    void s.say('a reply', { voice: 'v9' });
    await flush();
    out.ends[2]('ended');
    expect(s.replayLast()).toBe(true);
    await flush();
    expect(calls.filter((c) => c === 'v9:a reply').length).toBe(1);
    expect(out.played[3]).toBe('clip:a reply');
  });
});

describe('media duck', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function video(playing: boolean) {
    const v = { playing, play: vi.fn(() => (v.playing = true)), pause: vi.fn(() => (v.playing = false)), isPlaying: () => v.playing };
    return v;
  }

  it('pauses a playing video and resumes it 900 ms after restore; a paused one stays paused', () => {
    const a = video(true);
    const b = video(false);
    const d = new MediaDuck();
    d.use(new Map([['a', a], ['b', b]]));
    d.duck();
    expect(a.playing).toBe(false);
    d.restore();
    vi.advanceTimersByTime(899);
    expect(a.playing).toBe(false);
    vi.advanceTimersByTime(1);
    expect(a.playing).toBe(true);
    expect(b.play).not.toHaveBeenCalled();
  });

  it('a duck during the 900 ms keeps it paused; an empty map forgets everything', () => {
    const a = video(true);
    const d = new MediaDuck();
    d.use(new Map([['a', a]]));
    d.duck();
    d.restore();
    vi.advanceTimersByTime(500);
    d.duck();
    vi.advanceTimersByTime(2000);
    expect(a.playing).toBe(false);
    expect(d.ducked).toEqual(['a']);
    d.use(new Map());
    expect(d.ducked).toEqual([]);
  });

  it('drops a late pauseIfPlaying answer after a restore', async () => {
    let answer: (v: boolean) => void = () => {};
    const c = { play: vi.fn(), pause: vi.fn(), pauseIfPlaying: () => new Promise<boolean>((r) => (answer = r)) };
    const d = new MediaDuck();
    d.use(new Map([['c', c]]));
    d.duck();
    d.restore(0);
    vi.advanceTimersByTime(1);
    answer(true);
    await Promise.resolve();
    await Promise.resolve();
    expect(d.ducked).toEqual([]);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { emptyState, toggle } from '../src/coach/tools/habits';
import { ReminderEngine } from '../src/coach/tools/reminderEngine';
import { autoObjective, clock, countdownText, listeningAgainText, objectives, runningText, saidReport, silencedText, startRefusal, trimClips } from '../src/coach/tools/reminder';

describe('attention reminder', () => {
  it.each([
    [130, '2:10'],
    [0, '0:00'],
    [3725, '1:02:05'],
  ])('clock %s', (s, out) => expect(clock(s)).toBe(out));

  it('silencing with 2:10 left resumes with 2:10', () => {
    expect(silencedText(130)).toBe('Silenced — nothing will be said until you switch this back on. 2:10 was left.');
    expect(listeningAgainText(130)).toBe('Listening again — next in 2:10.');
    expect(countdownText({ running: false, silenced: false, left: 0 })).toEqual({ label: 'Next reminder', time: '--:--' });
    expect(countdownText({ running: true, silenced: false, left: 300 }).label).toBe('Next reminder in 5:00');
  });

  it('auto takes the first unfinished habit and marks the list', () => {
    let s = emptyState();
    for (let g = 0; g < 5; g++) s = toggle(s, 'recall', g, true);
    expect(autoObjective(s)).toBe('Avoid unnecessary poke damage from abilities');
    expect(objectives(s).map((o) => o.text)).toEqual([
      'Recall from base on time (done)',
      'Avoid unnecessary poke damage from abilities (current)',
      'Zone the opponent instead of hitting the wave when ahead on HP',
    ]);
  });

  it.each([
    ['custom', '', 5, 'Type the word or phrase you want said.'],
    ['objective', ' ', 5, 'Nothing to remind you about yet — the Habit Tracker decides what this says.'],
    ['custom', 'focus', 0, 'The interval has to be a positive number.'],
    ['custom', 'focus', 300, null],
  ] as const)('start %s %j every %s', (mode, subject, interval, out) => expect(startRefusal(mode, subject, interval)).toBe(out));

  it.each([
    [{ custom: false, word: 'recall', cached: true }, 'Running — the cue is “recall”, already cached.'],
    [{ custom: true, word: 'breathe', cached: false }, 'Running — your own cue, “breathe”, synthesised once and then replayed.'],
    [{ custom: false, word: null, cached: false }, 'Running — the Klyme server could not distil a cue word, so it says the whole objective.'],
  ])('running %#', (o, out) => expect(runningText(o)).toBe(out));

  it.each([
    [{ said: 3, voice: true, generated: 1, replayed: 2, volume: 0.8 }, 'Said 3× with ElevenLabs · 1 generated, 2 replayed from cache · at 80%.'],
    [{ said: 1, voice: false, generated: 0, replayed: 0, volume: 0 }, "Said 1× with the browser's voice · muted."],
  ])('report %#', (n, out) => expect(saidReport(n)).toBe(out));

  it('the clip cache keeps the newest entries within the limit', () => {
    expect(trimClips([['a', 'xxxx'], ['b', 'yyyy'], ['c', 'zz']], 9)).toEqual([['b', 'yyyy'], ['c', 'zz']]);
  });
});

describe('a running reminder on “whatever I am working on now”', () => {
  it('moves on to the next habit at its next cue once the one it says is finished', async () => {
    vi.useFakeTimers();
    const RECALL = 'Recall from base on time';
    const POKE = 'Avoid unnecessary poke damage from abilities';
    const calls: [string, string, unknown][] = [];
    const said: string[] = [];
    const request = async (method: string, path: string, body?: unknown) => {
      calls.push([method, path, body]);
      if (path.endsWith('/keyword')) return { ok: true, status: 200, data: { keyword: (body as { text: string }).text === RECALL ? 'recall' : 'poke' } };
      if (path.endsWith('/state')) return { ok: true, status: 200, data: { running: true, mode: 'objective', subject: RECALL, intervalSeconds: 60 } };
      return { ok: true, status: 200, data: {} };
    };
    const voice = { speak: async () => null, play: async () => {}, browserSay: (t: string) => void said.push(t), stop: () => {} };
    const store = { getItem: () => null, setItem: () => {} };
    const engine = new ReminderEngine(request, voice, store);
    let current = RECALL;
    engine.follow = () => current;
    await engine.start({ mode: 'objective', subject: RECALL, objective: RECALL, intervalSeconds: 60 });
    expect(said).toEqual(['recall']);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(said).toEqual(['recall', 'recall']);
    // The last game of the habit is ticked: the next cue is the next habit, here and on the account.
    current = POKE;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(said).toEqual(['recall', 'recall', 'poke']);
    expect(calls.filter(([m, p]) => m === 'PUT' && p.endsWith('/state')).map(([, , b]) => b)).toEqual([{ objective: POKE }]);
    engine.dispose();
    vi.useRealTimers();
  });
});

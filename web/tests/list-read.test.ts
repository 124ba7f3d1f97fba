import { describe, expect, it } from 'vitest';
import { eachLimited } from '../src/limit';
import { failureText, initialRead, listView, NOT_IN_TIME, readAnswered, readFailed, readStarted, type ListRead } from '../src/ui/listRead';

type Step = ['start'] | ['ok', number, string[]] | ['fail', number, string];

function run(steps: Step[]): ListRead<string> {
  let s = initialRead<string>();
  for (const st of steps) {
    if (st[0] === 'start') s = readStarted(s);
    else if (st[0] === 'ok') s = readAnswered(s, st[1], st[2]);
    else s = readFailed(s, st[1], st[2]);
  }
  return s;
}

describe('a list read from the platform', () => {
  it.each<[string, Step[], string, string[] | null, boolean]>([
    ['nothing answered yet is reading, never empty', [['start']], 'reading', null, false],
    ['an empty answer is empty', [['start'], ['ok', 1, []]], 'empty', [], false],
    ['a failure before any answer is a failure, never empty', [['start'], ['fail', 1, 'HTTP 500: down']], 'failed', null, true],
    ['a late answer after a newer read failed is shown and clears the failure', [['start'], ['start'], ['fail', 2, 'timed out'], ['ok', 1, ['a']]], 'list', ['a'], false],
    ['a failure keeps the list read before beside it', [['start'], ['ok', 1, ['a']], ['start'], ['fail', 2, 'timed out']], 'list', ['a'], true],
    ['an answer older than the list on screen is ignored', [['start'], ['start'], ['ok', 2, ['new']], ['ok', 1, ['old']]], 'list', ['new'], false],
    ['a failure of an older read than the list on screen is ignored', [['start'], ['start'], ['ok', 2, ['new']], ['fail', 1, 'x']], 'list', ['new'], false],
    ['a try again that answers empty after a failure is empty', [['start'], ['fail', 1, 'x'], ['start'], ['ok', 2, []]], 'empty', [], false],
  ])('%s', (_, steps, view, items, failing) => {
    const s = run(steps);
    expect(listView(s)).toBe(view);
    expect(s.items).toEqual(items);
    expect(s.error !== null).toBe(failing);
    expect(s.pending).toBe(steps.filter((x) => x[0] === 'start').length - steps.filter((x) => x[0] !== 'start').length);
  });

  it.each([
    ['error sending request for url (https://p.test/api/projects): operation timed out', NOT_IN_TIME + ' (error sending request for url (https://p.test/api/projects): operation timed out)'],
    ['Timeout was reached (os error 110)', NOT_IN_TIME + ' (Timeout was reached (os error 110))'],
    ['', NOT_IN_TIME],
    ['HTTP 504', NOT_IN_TIME + ' (HTTP 504)'],
    ['HTTP 500: database is down', 'HTTP 500: database is down'],
  ])('a failure %j reads %j', (e, want) => expect(failureText(e)).toBe(want));
});

describe('a few at a time', () => {
  it('never has more than the limit in flight, starts every item in order, and one failure is its own', async () => {
    let inFlight = 0;
    let most = 0;
    const started: number[] = [];
    const heard: string[] = [];
    const items = Array.from({ length: 20 }, (_, i) => i);
    await eachLimited(
      items,
      6,
      async (i) => {
        started.push(i);
        most = Math.max(most, ++inFlight);
        await new Promise((r) => setTimeout(r, (i * 7) % 5));
        inFlight--;
        if (i === 3) throw new Error('no release');
        return i * 10;
      },
      (i, r) => heard.push(r.ok ? `${i}=${r.value}` : `${i}!`),
    );
    expect(most).toBe(6);
    expect(started).toEqual(items);
    expect(heard).toHaveLength(20);
    expect(heard).toContain('3!');
    expect(heard).toContain('19=190');
  });

  it('an empty list and a limit larger than the list both finish', async () => {
    const heard: number[] = [];
    await eachLimited([], 6, async () => 1, () => heard.push(0));
    await eachLimited([1, 2], 6, async (x) => x, (_, r) => r.ok && heard.push(r.value));
    expect(heard.sort()).toEqual([1, 2]);
  });
});

describe("the library tile's header", () => {
  it.each([
    ['not read yet (or not readable): no count', undefined, ''],
    ['read and empty', 0, '0 projects'],
    ['one', 1, '1 project'],
  ])('%s', async (_, count, want) => {
    const { blurb } = await import('../src/canvas/describe');
    const tile = { kind: 'library', key: 'lib:1', item: { id: '1' } } as never;
    expect(blurb(tile, { state: null, status: count === undefined ? {} : { count } } as never)).toBe(want);
  });
});

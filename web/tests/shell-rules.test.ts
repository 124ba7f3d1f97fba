import { describe, expect, it } from 'vitest';
import {
  activeCount, alertBodies, canAutoStage, downloadTask, machineLook, pageStale, pickAsset, pruneDownloads, sessionEvents,
  sessionMap, taskFraction, updateAvailable, updateChip, type ChipInput, type ShellTask,
} from '../src/shell/rules';

const task = (over: Partial<ShellTask>): ShellTask => ({ id: 't', kind: 'k', project: 'p', state: 'running', step: 1, totalSteps: 4, label: '', ...over });

describe('task strip', () => {
  it.each([
    [{ state: 'done', progress: 0.1 }, 1],
    [{ progress: 1.7 }, 1],
    [{ progress: -1 }, 0],
    [{ state: 'queued' }, 0.05],
    [{ totalSteps: 0 }, 0.5],
    [{ step: 0, totalSteps: 4 }, 0.05],
    [{ step: 2, totalSteps: 4 }, 0.375],
    [{ step: 9, totalSteps: 4 }, 1],
  ])('%j has fraction %f', (over, f) => expect(taskFraction(task(over as Partial<ShellTask>))).toBe(f));

  it('makes and prunes download tasks', () => {
    expect(downloadTask({ project: 'p', version: '1.2', received: 5, total: 10 }, 7)).toEqual({
      id: 'download:p', kind: 'download', project: 'p', state: 'running', step: 1, totalSteps: 1, label: 'downloading 1.2', progress: 0.5, updatedAt: 7,
    });
    const done = downloadTask({ project: 'q', version: '2', received: 10, total: 10 }, 0);
    expect(done.label).toBe('installed 2');
    expect(downloadTask({ project: 'r', version: '1', received: 3, total: 0 }, 0).progress).toBeUndefined();
    const all = { p: downloadTask({ project: 'p', version: '1', received: 1, total: 10 }, 0), q: done };
    expect(Object.keys(pruneDownloads(all, 15000))).toEqual(['p', 'q']);
    expect(Object.keys(pruneDownloads(all, 15001))).toEqual(['p']);
    expect(Object.keys(pruneDownloads(all, 30001))).toEqual([]);
    expect(activeCount([task({}), task({ state: 'queued' }), done])).toBe(2);
  });
});

describe('alerts and session notifications', () => {
  const ev = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1, body: 'b' + i }));
  it.each([
    [ev(5), true, []],
    [ev(0), false, []],
    [ev(2), false, ['b0', 'b1']],
    [ev(5), false, ['b0', 'b1', 'b2', '…and 2 more']],
  ])('%j first %s', (events, first, want) => expect(alertBodies(events, first)).toEqual(want));

  const on = { done: true, waiting: true, build: true };
  const off = { done: false, waiting: false, build: false };
  const m = (...s: object[]) => sessionMap(s);

  it('notifies on changes, never on the first answer', () => {
    const next = m({ project: 'a', sid: '1', state: 'waiting' });
    expect(sessionEvents(null, next, on)).toEqual([]);
    expect(sessionEvents(m(), next, on)).toEqual([
      { notify: { title: 'Waiting for you', body: 'a — Claude needs a response to continue.' }, sound: 'wait' },
    ]);
    expect(sessionEvents(next, next, on)).toEqual([]);
    expect(sessionEvents(next, m({ project: 'a', sid: '1', state: 'done', building: true }), on)).toEqual([
      { notify: { title: 'Session finished', body: 'a — Claude finished its turn.' }, sound: 'done' },
      { notify: { title: 'Build started', body: 'a — a build is running.' } },
    ]);
  });

  it('plays the build sound whatever the switches say', () => {
    const before = m({ project: 'a', sid: '1', state: 'working', building: true });
    expect(sessionEvents(before, m({ project: 'a', sid: '1', state: 'done' }), off)).toEqual([{ sound: 'build' }]);
  });
});

describe('self-update', () => {
  it('picks the launcher file and decides availability', () => {
    expect(pickAsset({ version: '1', assets: [{ filename: 'a.zip' }, { filename: 'x', platform: 'linux-x64' }, { filename: 'Q.AppImage' }] })?.filename).toBe('Q.AppImage');
    expect(pickAsset({ version: '1', assets: [{ filename: 'a.zip' }, { filename: 'x', platform: 'linux-x64' }] })?.filename).toBe('x');
    expect(pickAsset({ version: '1', assets: [{ filename: 'a.zip' }] })?.filename).toBe('a.zip');
    expect(pickAsset({ version: '1' })).toBeNull();
    expect(updateAvailable({ version: '0.4.1' }, '0.4.290')).toBe(true); // lower is offered too
    expect(updateAvailable({ version: '0.4.290' }, '0.4.290')).toBe(false);
    expect(updateAvailable({ version: '1' }, undefined)).toBe(false);
    expect(pageStale('0.4.290', 'dev')).toBe(false);
    expect(pageStale('0.4.291', '0.4.290')).toBe(true);
  });

  it.each([
    ['a'.repeat(64), true], [' ' + 'A'.repeat(64) + ' ', true], ['abc', false], [null, false], [undefined, false],
  ])('digest %j may stage automatically: %s', (sha, ok) => expect(canAutoStage({ filename: 'f', sha256: sha as string })).toBe(ok));

  const base: ChipInput = {
    error: null, staging: false, progress: null, staged: null, countdown: null, available: false, latestVersion: '2',
    stale: false, pageVersion: '1', running: '1', buildLine: 'UI 1',
  };
  it.each([
    [{ error: 'boom', staging: true }, 'failed', 'Update failed'],
    [{ staging: true }, 'working', 'Updating…'],
    [{ progress: { received: 3, total: 4 } }, 'working', 'Updating 75%'],
    [{ progress: { received: 9, total: 4 } }, 'working', 'Updating 100%'],
    [{ staged: '/p', countdown: 3 }, 'update', 'Restarting in 3s…'],
    [{ staged: '/p' }, 'update', 'Update ready'],
    [{ available: true }, 'update', 'Update · v2'],
    [{ stale: true }, 'failed', 'UI is stale · v1'],
    [{}, 'ok', 'Up to date'],
  ])('chip %j', (over, variant, text) => {
    const c = updateChip({ ...base, ...over });
    expect([c.variant, c.text]).toEqual([variant, text]);
  });

  it.each([
    ['started', false, true, 'ghost machine-btn on armed', 'Machine is RUNNING — click again to stop it (kills live sessions)'],
    ['started', false, false, 'ghost machine-btn on', 'Dev machine: running — click to stop'],
    ['starting', false, false, 'ghost machine-btn busy', 'Dev machine: starting…'],
    ['none', true, false, 'ghost machine-btn busy', 'Dev machine: stopped — click to start'],
  ])('machine %s busy %s armed %s', (m, busy, armed, cls, label) => expect(machineLook(m, busy, armed)).toEqual({ className: cls, label }));
});

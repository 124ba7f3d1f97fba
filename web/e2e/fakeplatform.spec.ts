// The fake platform's model as the pages meet it: the assistant's state that the platform calls
// change, the account routes the application frame polls, and per-route delays, failures and hangs.
import { expect, test, type Fake } from './fixtures';

function api(fake: Fake) {
  return async (method: string, path: string, body?: unknown) => {
    const r = await fetch(fake.url + path, {
      method,
      headers: { authorization: `Bearer ${fake.token}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: r.status, json: await r.json().catch(() => null) };
  };
}

test('the assistant state follows the calls that change it', async ({ fake }) => {
  const call = api(fake);
  await fake.setState({
    artifacts: [{ id: 'note-1', title: 'Plan', text: '# Plan' }, { id: 'browser-2', title: 'Docs', text: 'https://example.test' }],
    tiles: [{ project: 'p', sid: 's1', name: 'Raven', clientId: 'c1' }, { project: 'p', sid: 's2', clientId: 'c2' }],
  });
  const steps: [string, string, unknown][] = [
    ['POST', '/api/velu/start', {}],
    ['POST', '/api/velu/stage', { target: 'artifact:note-1' }],
    ['POST', '/api/velu/focus', { targets: ['artifact:note-1', 'p:s1'] }],
    ['POST', '/api/velu/view', { view: 'compact' }],
    ['POST', '/api/velu/say', { text: 'hello there' }],
    ['POST', '/api/velu/video/position', { seconds: 12.5, videoId: 'abc' }],
    ['POST', '/api/velu/dictating', { active: true, device: 'desk' }],
    ['POST', '/api/velu/tiles', { client: 'c1', device: 'desk', tiles: [{ key: 'web:1' }] }],
    ['POST', '/api/velu/artifact/close', { id: 'note-1' }],
    ['POST', '/api/velu/local/close', { clientId: 'c1', sid: 's1' }],
    ['POST', '/api/velu/screenshot', { height: 2, image: 'iVBORw0K', monitor: 0, monitors: 1, reason: 'voice', width: 2 }],
  ];
  for (const [method, path, body] of steps) expect((await call(method, path, body)).status, path).toBe(200);
  const state = (await call('GET', '/api/velu/state')).json;
  expect(state).toMatchObject({
    live: true,
    stage: null, // the staged note was closed
    focus: ['p:s1'],
    view: 'compact',
    turn: 1,
    chat: [{ from: 'you', text: 'hello there' }],
    videoPositions: { abc: 12.5 },
    dictating: { device: 'desk' },
    artifacts: [{ id: 'browser-2' }],
    tiles: [{ sid: 's2' }],
  });
  const { reported } = await fake.control('model');
  expect(reported.tiles).toEqual({ c1: { device: 'desk', tiles: [{ key: 'web:1' }] } });
  expect(reported.screenshots).toEqual([{ height: 2, image: 8, monitor: 0, monitors: 1, reason: 'voice', width: 2 }]);
  // Bad bodies are refused and change nothing; a missing token is refused as the platform does.
  expect((await call('POST', '/api/velu/view', { view: 3 })).status).toBe(400);
  expect((await call('POST', '/api/velu/artifact/close', { id: 'nope' })).status).toBe(404);
  expect((await fetch(fake.url + '/api/velu/state')).status).toBe(401);
  expect((await fake.state()).view).toBe('compact');
});

test('the application frame polls read the model through the back end', async ({ openWindow, fake, invoke, signIn }) => {
  const main = await openWindow('screen-1', 'screen=1');
  await signIn(main);
  await fake.control('model', {
    devSessions: [{ project: 'p', sid: 'd1', startedAt: '2026-01-02T03:04:05Z', state: 'running', building: true }],
    tasks: [{ id: 't1', kind: 'build', project: 'p', state: 'running', step: 1, totalSteps: 2, label: 'building' }],
    credits: { balance: 7 },
  });
  expect(await invoke(main, 'dev_sessions')).toMatchObject([{ project: 'p', sid: 'd1', state: 'running', building: true }]);
  expect((await invoke(main, 'list_tasks')).tasks).toHaveLength(1);
  expect((await invoke(main, 'get_stats')).machine).toBe('stopped');
  await invoke(main, 'machine_start');
  expect((await invoke(main, 'get_stats')).machine).toBe('started');
  await invoke(main, 'machine_stop');
  expect((await invoke(main, 'get_stats')).machine).toBe('stopped');
  expect(await invoke(main, 'credits_status', { fresh: true })).toEqual({ balance: 7 });
});

// Only routes the application calls on a click are used here: the signed-in frame polls the
// others on its own, and a poll could take a behaviour meant for the test's own call.
test('a route can be made slow, failing or silent for a number of calls', async ({ openWindow, fake, invoke, signIn }) => {
  const main = await openWindow('screen-1', 'screen=1');
  await signIn(main);
  const calls = async (path: string) => (await fake.requests()).filter((r) => r.path === path).length;

  // A refusal leaves the model as it was, and only for as many calls as asked.
  await fake.behave({ method: 'POST', path: '/api/machine/start', status: 503, body: { error: 'busy' }, times: 1 });
  await expect(invoke(main, 'machine_start')).rejects.toThrow(/503/);
  expect((await fake.control('model')).machine).toBe('stopped');
  await invoke(main, 'machine_start');
  expect((await fake.control('model')).machine).toBe('started');

  await fake.behave({ method: 'POST', path: '/api/machine/stop', delayMs: 800, times: 1 });
  const t0 = Date.now();
  await invoke(main, 'machine_stop');
  expect(Date.now() - t0).toBeGreaterThanOrEqual(800);

  await fake.behave({ method: 'POST', path: '/api/machine/start', status: 500 });
  await expect(invoke(main, 'machine_start')).rejects.toThrow(/500/);
  await expect(invoke(main, 'machine_start')).rejects.toThrow(/500/);
  await fake.behave({ method: 'POST', path: '/api/machine/start', clear: true });
  await invoke(main, 'machine_start');

  const before = await calls('/api/machine/stop');
  await fake.behave({ method: 'POST', path: '/api/machine/stop', hang: true, times: 1 });
  const pending = invoke(main, 'machine_stop').then(() => 'answered', () => 'failed');
  await expect.poll(() => calls('/api/machine/stop')).toBe(before + 1);
  // The hanging call is still open while the next one is answered.
  await invoke(main, 'machine_stop');
  expect(await calls('/api/machine/stop')).toBe(before + 2);
  expect(await Promise.race([pending, Promise.resolve('open')])).toBe('open');
});

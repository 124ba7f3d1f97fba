// Tiles on other monitors and the float layers, through the test bridge with a test layout of two
// monitors: a refused screen leaves the stored assignment alone, a tile sent to screen 2 leaves
// the canvas and appears on that screen's surface, and the float windows' hello protocol.
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { installPaused } from './support/clock';
import { watchWire } from './support/wire';
import { HELLO_REPEAT_MS } from '../src/canvas/screens';
import { stored } from './support/stored';

test.use({ appEnv: { TBX_MONITORS: '0,0,1920,1080;1920,0,1280,1024' } });

const SESSION = { project: 'alpha', sid: 's1', name: 'Builder', task: 'make the thing' };
const BASE = { velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true }, tiles: [SESSION] };

const paneKeys = (page: Page) => page.locator('.inf-pane').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')));
const storedScreens = (page: Page) => stored(page, 'tbx-canvas-screens');

test('tiles go to a second screen and back; a screen that does not exist is refused', async ({ openWindow, signIn, fake, invoke, shot }) => {
  await fake.setState({ ...BASE, screenAssign: { at: 1, targets: [], screen: 1 } });
  const main = await openWindow('main');
  await signIn(main);
  await main.reload();
  await expect.poll(() => paneKeys(main)).toContain('alpha:s1');
  expect(await invoke(main, 'monitors_list')).toHaveLength(2);

  // Screen 5 on a machine with two monitors: the text, and nothing stored.
  await fake.setState({ ...BASE, screenAssign: { at: 2, targets: ['alpha:s1'], screen: 5 } });
  await expect(main.locator('.chat-drawer .error')).toHaveText('there is no screen 5 — this machine has 2');
  expect(await storedScreens(main)).toBeNull();
  expect(await paneKeys(main)).toContain('alpha:s1');

  // Screen 2: the tile leaves this canvas and the surface of screen 2 draws it.
  const surface = await openWindow('screen-2', 'screen=2');
  await fake.setState({ ...BASE, screenAssign: { at: 3, targets: ['alpha:s1'], screen: 2 } });
  await expect.poll(() => storedScreens(main)).toBe('{"alpha:s1":2}');
  await expect.poll(() => paneKeys(main)).not.toContain('alpha:s1');
  await expect(surface.locator('.scr-cell[data-key="alpha:s1"]')).toBeVisible();
  expect(await invoke(main, 'monitors_list')).toMatchObject([{ index: 1, open: false }, { index: 2, open: true }]);
  await shot(surface, 'screens-surface');

  // Back to screen 1: the assignment empties and the surface window closes.
  await fake.setState({ ...BASE, screenAssign: { at: 4, targets: ['alpha:s1'], screen: 1 } });
  await expect.poll(() => storedScreens(main)).toBe('{}');
  await expect.poll(() => paneKeys(main)).toContain('alpha:s1');
  await expect.poll(async () => (await invoke(main, 'monitors_list'))[1].open).toBe(false);
});

// The marks on a Tic-Tac-Toe board, in cell order ('' for an empty square).
const board = (scope: Locator) => scope.locator('.ttt-cell').evaluateAll((els) => els.map((e) => e.textContent ?? ''));
const marks = async (scope: Locator) => (await board(scope)).filter(Boolean).length;

// One round: the person's mark on the first empty square, and Velu's answer.
async function round(scope: Locator) {
  await expect(scope.locator('.game-hint')).toContainText('Say a square');
  const before = await marks(scope);
  await scope.locator('.ttt-cell[aria-label$=" empty"]').first().click();
  await expect.poll(() => marks(scope)).toBe(before + 2);
}

test('a game sent to another screen goes on there, and comes back as it was left', async ({ page, openWindow, signIn, fake }) => {
  const wire = await watchWire(page);
  await fake.setState({ artifacts: [{ id: 'games-1', title: 'Games' }], screenAssign: { at: 1, targets: [], screen: 1 } });
  const main = await openWindow('main', '', { page });
  await signIn(main);
  await main.reload();
  const here = main.locator('[data-key="artifact:games-1"]');
  await here.getByRole('button', { name: 'Play ›' }).first().click();
  await round(here);
  const left = await board(here);

  // On screen 2 the game goes on from where it was.
  const surface = await openWindow('screen-2', 'screen=2');
  await fake.setState({ screenAssign: { at: 2, targets: ['artifact:games-1'], screen: 2 } });
  const there = surface.locator('.scr-cell[data-key="artifact:games-1"]');
  await expect(there.locator('.ttt-cell')).toHaveCount(9);
  expect(await board(there)).toEqual(left);
  await round(there);
  const played = await board(there);

  // The canvas has heard of the move made there (as it would long before a person moves the tile
  // back); back on screen 1 the board is the one played on screen 2.
  const lastHeard = () => {
    const heard = wire.received.map((m) => JSON.parse(m)).filter((m) => m.event === 'canvas:games' && m.payload?.game === 'ttt');
    return (heard.at(-1)?.payload.value.board ?? []).map((c: string | null) => c || '');
  };
  await expect.poll(lastHeard).toEqual(played);
  await fake.setState({ screenAssign: { at: 3, targets: ['artifact:games-1'], screen: 1 } });
  await expect(here.locator('.ttt-cell')).toHaveCount(9);
  expect(await board(here)).toEqual(played);
});

test('a float window says hello until the canvas names it, then sizes itself to what it shows', async ({ openWindow, context }) => {
  // Another app window listens to the floats' intents and plays the canvas.
  const canvas = await openWindow('screen-3', 'screen=3');
  await canvas.evaluate(() => {
    (window as any).__hellos = 0;
    (window as any).__QV__.listen('canvas:float-intent', (e: any) => {
      if (e.payload?.kind === 'hello') (window as any).__hellos += 1;
    });
  });
  const hellos = () => canvas.evaluate(() => (window as any).__hellos as number);

  // The float's clock stands still from its first script on, so the hellos are counted exactly.
  const float = await context.newPage();
  await installPaused(float);
  const chat = await openWindow('float-chat', 'float=chat', { page: float });
  await expect(chat.locator('html')).toHaveClass(/float-window/);
  await expect.poll(hellos).toBe(1);
  await chat.clock.runFor(HELLO_REPEAT_MS);
  await expect.poll(hellos).toBe(2);
  await chat.clock.runFor(2 * HELLO_REPEAT_MS);
  await expect.poll(hellos).toBe(4);

  // The answer to the other float's hello draws the drawer but does not name this float, so its
  // hellos go on; the answer that names it ends them. The drawer is closed, the mouse near the
  // bottom of the main window.
  const payload = {
    chat: { live: true, lines: [{ id: '1', from: 'velu', text: '<b>hi</b>' }], busy: false, thinking: '', err: null, sending: false, idle: false, voice: null, menu: [], pin: null, near: true },
    hud: { voice: null, shot: '📷 <i>1920×1080</i> of test monitor 1' },
    up: ['chat', 'hud'],
    at: 1,
  };
  await canvas.evaluate((p) => (window as any).__QV__.emit('canvas:float', { ...p, up: ['hud'] }), payload);
  await expect(chat.locator('.float-chat-box .drawer-handle')).toBeVisible();
  await chat.clock.runFor(HELLO_REPEAT_MS);
  await expect.poll(hellos).toBe(5);
  await canvas.evaluate((p) => (window as any).__QV__.emit('canvas:float', p), payload);
  await chat.clock.runFor(2000);
  expect(await hellos()).toBe(5);
  await expect.poll(() => chat.evaluate(() => (window as any).__qvFloatSizes.at(-1))).toMatchObject({ w: 120, outcome: 'shown' });

  // A pin request opens the drawer at its full width; its lines are text, not markup.
  await canvas.evaluate((p) => (window as any).__QV__.emit('canvas:float', { ...p, chat: { ...p.chat, pin: { open: true, key: 1 } }, at: 2 }), payload);
  await expect(chat.locator('.chat-line')).toHaveText('<b>hi</b>');
  await expect.poll(() => chat.evaluate(() => (window as any).__qvFloatSizes.at(-1))).toMatchObject({ w: 820, outcome: 'shown' });

  // The heads-up layer draws the screenshot note from data.
  const hud = await openWindow('float-hud', 'float=hud');
  await canvas.evaluate((p) => (window as any).__QV__.emit('canvas:float', { ...p, at: 3 }), payload);
  await expect(hud.locator('.inf-shot')).toHaveText('📷 <i>1920×1080</i> of test monitor 1');
  await expect(hud.locator('i')).toHaveCount(0);
});

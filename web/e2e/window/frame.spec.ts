// The canvas frame in the real window (WebKitGTK, what ships): the menu at its button with whole
// labels and the keyboard on its first entry, the drawer closing by its handle, the dialog skin,
// every symbol the pages use drawn as a glyph, and the frame's other screens for reviewers.
import { By, until, type WebDriver } from 'selenium-webdriver';
import { boxedInPage, pageSymbols } from '../support/glyphs';
import { STEP_MS } from '../support/processes';
import { expect, openDrawer, signIn, test } from './fixtures';

const rect = (driver: WebDriver, sel: string) =>
  driver.executeScript((q: string) => {
    const r = document.querySelector(q)!.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  }, sel) as Promise<{ x: number; y: number; w: number; h: number }>;

const computed = (driver: WebDriver, sel: string, prop: string) =>
  driver.executeScript((q: string, p: string) => getComputedStyle(document.querySelector(q)!).getPropertyValue(p), sel, prop) as Promise<string>;

async function menuItem(driver: WebDriver, label: string) {
  await openDrawer(driver);
  await driver.findElement(By.css('button[aria-label="Canvas menu"]')).click();
  return driver.wait(until.elementLocated(By.xpath(`//*[@role="menuitem"][.//span[@class="menu-label"][normalize-space()="${label}"]]`)), STEP_MS);
}

test('the menu, the drawer handle, the dialog skin and the symbols', async ({ driver, fake, windowShot }) => {
  test.setTimeout(120_000);
  await fake.control('state', { tiles: [{ project: 'alpha', sid: 's1', name: 'Builder', task: 'make the thing' }] });
  await signIn(driver, fake);
  await driver.wait(until.elementLocated(By.css('.inf-canvas')), STEP_MS);
  await openDrawer(driver);
  await driver.findElement(By.css('button[aria-label="Canvas menu"]')).click();
  await driver.wait(until.elementLocated(By.css('.menu-panel[role="menu"]')), STEP_MS);

  // At its button, right-aligned and above it; the first entry has the keyboard.
  await driver.wait(async () => (await computed(driver, '.menu-panel', 'visibility')) === 'visible', STEP_MS);
  const b = await rect(driver, 'button[aria-label="Canvas menu"]');
  const m = await rect(driver, '.menu-panel');
  expect(Math.abs(m.x + m.w - (b.x + b.w))).toBeLessThanOrEqual(1.5);
  expect(Math.abs(m.y + m.h - (b.y - 6))).toBeLessThanOrEqual(1.5);
  expect(await driver.executeScript(() => document.activeElement === document.querySelector('.menu-panel [role^="menuitem"]'))).toBe(true);
  const squeezed = (await driver.executeScript(() =>
    Array.from(document.querySelectorAll('.menu-panel [role^="menuitem"] .menu-label'))
      .filter((l) => l.getBoundingClientRect().height > 1.5 * (parseFloat(getComputedStyle(l).lineHeight) || 20) || l.getBoundingClientRect().left - l.parentElement!.getBoundingClientRect().left < 16)
      .map((l) => l.textContent),
  )) as string[];
  expect(squeezed).toEqual([]);
  await windowShot('window-frame-menu');
  await driver.actions().sendKeys('\uE00C').perform(); // Escape
  await driver.wait(async () => (await driver.findElements(By.css('.menu-panel'))).length === 0, STEP_MS);

  // The handle closes the drawer once it has been open longer than a quarter second.
  const since = (await driver.executeScript(() => performance.now())) as number;
  await driver.wait(async () => ((await driver.executeScript(() => performance.now())) as number) > since + 300, STEP_MS);
  await driver.findElement(By.css('.drawer-handle')).click();
  await driver.wait(async () => !(await driver.findElement(By.css('.drawer-panel')).isDisplayed()), STEP_MS);

  // Settings in the dialog skin over the blurred backdrop.
  await (await menuItem(driver, '⚙ Settings')).click();
  await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Settings"]')), STEP_MS);
  expect(await computed(driver, '[role="dialog"][aria-label="Settings"]', 'border-image-source')).toContain('/themes/spaceship/modal.png');
  const blur = (await driver.executeScript(() => {
    const s = getComputedStyle(document.querySelector('.dialog-backdrop')!) as CSSStyleDeclaration & { webkitBackdropFilter?: string };
    return s.backdropFilter || s.webkitBackdropFilter || '';
  })) as string;
  expect(blur).toBe('blur(2px)');
  await windowShot('window-frame-settings');
  await driver.findElement(By.css('[role="dialog"][aria-label="Settings"] button[aria-label="Close"]')).click();
  await (await menuItem(driver, '+ New project')).click();
  await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="New project"]')), STEP_MS);
  await windowShot('window-frame-new-project');
  await driver.findElement(By.xpath('//*[@role="dialog"]//button[normalize-space()="Cancel"]')).click();

  // Every symbol the pages use, in the fonts the page has: none is a box.
  const boxed = (await driver.executeAsyncScript(
    (src: string, chars: string[], done: (v: unknown) => void) => {
      (new Function('return ' + src)() as (c: string[]) => Promise<string[]>)(chars).then(done, (e) => done(['error: ' + e]));
    },
    boxedInPage.toString(),
    pageSymbols(),
  )) as string[];
  expect(boxed).toEqual([]);
});

test('the frame\'s other screens: tasks, dock, progress rows, a tile in full screen', async ({ driver, fake, windowShot }) => {
  test.setTimeout(120_000);
  await fake.control('model', {
    tasks: [{ id: 't1', kind: 'build', project: 'alpha', state: 'running', step: 1, totalSteps: 1, label: 'building', progress: 0.4 }],
  });
  await fake.control('state', {
    artifacts: [{ id: 'note-1', title: 'Release checklist', text: 'Every step of the spring release, from the first branch cut to the announcement' }, { id: 'games-1', title: 'Games' }],
    tiles: [{ project: 'alpha', sid: 's1', name: 'Builder', task: 'make the thing' }],
  });
  await signIn(driver, fake);
  const note = '.inf-pane[data-key="artifact:note-1"]';
  await driver.wait(until.elementLocated(By.css(`${note} .pane-callsign`)), STEP_MS);

  // The tasks popover above the drawer, its bar filled.
  await openDrawer(driver);
  await driver.wait(until.elementLocated(By.css('.bw-busy-count')), STEP_MS);
  await driver.findElement(By.css('.bw-chip-btn')).click();
  await driver.wait(until.elementLocated(By.css('.bw-tasks .task-fill')), STEP_MS);
  expect((await rect(driver, '.bw-tasks')).y + (await rect(driver, '.bw-tasks')).h).toBeLessThanOrEqual((await rect(driver, '.drawer-panel')).y);
  expect((await rect(driver, '.bw-tasks .task-fill')).h).toBeGreaterThan(0);
  await windowShot('window-frame-tasks');
  await driver.findElement(By.css('.bw-chip-btn')).click();
  await driver.wait(async () => (await driver.findElements(By.css('.bw-tasks'))).length === 0, STEP_MS);

  // The dock marks the focused note.
  await driver.findElement(By.css(`${note} .pane-focus`)).click();
  await driver.wait(until.elementLocated(By.css('.inf-dock .dock-btn.out')), STEP_MS);
  expect(await computed(driver, '.inf-dock .dock-btn.out', 'border-top-color')).not.toBe(await computed(driver, '.inf-dock .dock-btn:not(.out)', 'border-top-color'));
  await windowShot('window-frame-dock');

  // The note in full screen: the whole window, no header.
  await driver.findElement(By.css(`${note} .pane-fill`)).click();
  await driver.wait(until.elementLocated(By.css(`${note}.filled`)), STEP_MS);
  expect(await driver.findElement(By.css(`${note} .pane-head`)).isDisplayed()).toBe(false);
  const r = await rect(driver, note);
  const view = (await driver.executeScript(() => [innerWidth, innerHeight])) as number[];
  expect([r.x, r.y, r.w, r.h]).toEqual([0, 0, view[0], view[1]]);
  await windowShot('window-frame-fullscreen');
  await driver.actions().sendKeys('\uE00C').perform();
  await driver.wait(async () => (await driver.findElements(By.css(`${note}.filled`))).length === 0, STEP_MS);

  // The progress rows in the ink the wallpaper calls for.
  await driver.actions().sendKeys('\uE00C').perform();
  await fake.control('state', { view: 'compact' });
  await driver.wait(until.elementLocated(By.css('.pulse-row .pulse-open')), STEP_MS);
  await driver.wait(async () => (await computed(driver, '.pulse-row', '--ink')).trim() !== '', STEP_MS);
  const ink = (await computed(driver, '.pulse-row', '--ink')).trim();
  const openColour = await computed(driver, '.pulse-row .pulse-open', 'color');
  expect(openColour).toBe(ink === '#f2f7ff' ? 'rgb(242, 247, 255)' : 'rgb(10, 16, 24)');
  await windowShot('window-frame-progress');
});

// Two people on one machine in the real window (WebKitGTK, what ships): Anna signs out through the
// canvas menu and Ben signs in through the sign-in view, with no reload but the application's own.
// What Anna leaves in the window (her System list and a tick whose write failed, her sound words
// whose save failed with a retry waiting, that failure's notice) is neither shown to Ben nor sent
// under his token; her tick reached her account before her token went, and her words reach it
// when she is back.
import { By, Key, until, type WebDriver } from 'selenium-webdriver';
import type { FakePlatform } from '../support/processes';
import { STEP_MS } from '../support/processes';
import { expect, openDrawer, test } from './fixtures';

const ANNA_ITEM = 'anna-private stretch';
const ANNA_WORDS = 'anna-only sparkly chimes';
const BEN_ITEM = 'ben walks the dog';
const BEN_WORDS = 'ben calm bells';
const NOT_SAVED = 'Not saved to your account yet';
// The sound save retries 5 s after a failure: Ben's session outlasts it.
const RETRY_MS = 5_000;

interface Req {
  method: string;
  path: string;
  headers: Record<string, string>;
  json: unknown;
  query: string;
}
const requests = async (fake: FakePlatform, token: string, since = 0): Promise<Req[]> =>
  ((await fake.requests()) as Req[]).slice(since).filter((r) => r.headers.authorization === 'Bearer ' + token);

const bodyText = (driver: WebDriver): Promise<string> => driver.executeScript('return document.body.innerText');

async function menu(driver: WebDriver, item: string) {
  await driver.executeScript(() => document.getElementById('hide-drawer')?.remove());
  await openDrawer(driver);
  await (await driver.wait(until.elementLocated(By.css('button[aria-label="Canvas menu"]')), STEP_MS)).click();
  await (await driver.wait(until.elementLocated(By.xpath(`//*[@role='menuitem'][starts-with(normalize-space(.), '${item}')]`)), STEP_MS)).click();
}

function hideDrawer(driver: WebDriver) {
  return driver.executeScript(() => {
    const s = document.createElement('style');
    s.id = 'hide-drawer';
    s.textContent = '.chat-drawer { display: none !important; }';
    document.head.appendChild(s);
  });
}

async function signInAs(driver: WebDriver, fake: FakePlatform, token: string, me: object, firstTime = false) {
  await fake.control('token', { token });
  await fake.control('model', { me });
  const button = await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Sign in with Google']")), STEP_MS);
  if (firstTime) {
    await driver.findElement(By.xpath("//a[normalize-space()='Use a different server…']")).click();
    const server = await driver.wait(until.elementLocated(By.css('label.field input')), STEP_MS);
    await driver.actions().sendKeys(fake.url).perform();
    await driver.wait(async () => (await server.getAttribute('value')) === fake.url, STEP_MS);
  }
  await button.click();
  await driver.wait(until.elementLocated(By.css('.inf-canvas')), 60_000);
}

async function signOut(driver: WebDriver) {
  await menu(driver, 'Sign out');
  await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Sign in with Google']")), 60_000);
}

async function systemTile(driver: WebDriver) {
  if (!(await driver.findElements(By.css('.inf-pane.system'))).length) {
    await menu(driver, '+ The System');
    await hideDrawer(driver);
  }
  return driver.wait(until.elementLocated(By.css('.inf-pane.system .sys-list')), STEP_MS);
}

const checkbox = (driver: WebDriver, name: string) => driver.findElements(By.css(`.inf-pane.system input[type="checkbox"][aria-label="${name}"]`));

async function soundWords(driver: WebDriver, words?: string): Promise<string> {
  await menu(driver, '⚙ Settings');
  const tab = await driver.wait(until.elementLocated(By.xpath("//*[@role='dialog']//*[@role='tab'][normalize-space()='Sounds']")), STEP_MS);
  await tab.click();
  const field = await driver.wait(
    until.elementLocated(By.css('.sound-slot[data-slot="hover"] [aria-label="Add detail to the generated sound"]')),
    STEP_MS,
  );
  if (words !== undefined) {
    await field.click();
    await driver.actions().sendKeys(words).perform();
    await driver.wait(async () => (await field.getAttribute('value')) === words, STEP_MS);
  }
  const value = (await field.getAttribute('value')) ?? '';
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, STEP_MS);
  return value;
}

test('a sign-out and another sign-in in the same window: nothing of the first account is shown to or sent for the second', async ({
  driver,
  fake,
  windowShot,
}) => {
  test.setTimeout(300_000);
  const anna = { token: fake.token, me: { id: 'person-anna', email: 'anna@example.test', name: 'Anna' } };
  const ben = { token: fake.token + '-ben', me: { id: 'person-ben', email: 'ben@example.test', name: 'Ben' } };
  await fake.route({ method: 'PUT', path: '/api/sfx/settings', status: 500, body: { error: 'database is down' } });
  await fake.route({ method: 'GET', path: '/api/sfx/settings', body: {} });

  await signInAs(driver, fake, anna.token, anna.me, true);
  // Anna's private item on her list.
  await systemTile(driver);
  const add = await driver.findElement(By.css('.inf-pane.system input[placeholder="Add something you do every day"]'));
  await add.click();
  await driver.actions().sendKeys(ANNA_ITEM, Key.ENTER).perform();
  await driver.wait(async () => JSON.stringify((await fake.control('model')).system).includes(ANNA_ITEM), STEP_MS);
  // Her sound words, whose save fails: the notice says a retry waits.
  await soundWords(driver, ANNA_WORDS);
  await driver.wait(async () => (await bodyText(driver)).includes(NOT_SAVED), STEP_MS);
  // Her tick, whose write fails too.
  await fake.control('behave', { method: 'PUT', path: '/api/system', status: 500, body: { error: 'busy' }, times: 1 });
  await (await checkbox(driver, ANNA_ITEM))[0].click();
  await driver.wait(until.elementLocated(By.css('.inf-pane.system .sys-error')), STEP_MS);

  const out = ((await fake.requests()) as Req[]).length;
  await signOut(driver);
  // What she owed went with her token before it was let go.
  const annaSystem = (await fake.control('model')).system;
  expect((annaSystem.items as { text: string; done: string | null }[]).find((i) => i.text === ANNA_ITEM)?.done).toBeTruthy();
  expect((await requests(fake, anna.token, out)).some((r) => r.method === 'PUT' && r.path === '/api/sfx/settings')).toBe(true);

  // Ben, with his own documents on the platform, which takes his saves.
  await fake.control('model', {
    system: { v: 2, dailyReset: true, todos: [], items: [{ id: 'h-ben', text: BEN_ITEM, done: null, streak: 0, created: '2026-01-01' }] },
  });
  await fake.route({ method: 'GET', path: '/api/sfx/settings', body: { prompts: { hover: BEN_WORDS } } });
  await fake.route({ method: 'PUT', path: '/api/sfx/settings', body: null });
  const benFrom = ((await fake.requests()) as Req[]).length;
  await signInAs(driver, fake, ben.token, ben.me);
  await systemTile(driver);
  await driver.wait(async () => (await checkbox(driver, BEN_ITEM)).length === 1, STEP_MS);
  expect(await checkbox(driver, ANNA_ITEM)).toHaveLength(0);
  expect(await driver.findElements(By.css('.inf-pane.system .sys-error'))).toHaveLength(0);
  expect(await bodyText(driver)).not.toContain(NOT_SAVED);
  expect(await soundWords(driver)).toBe(BEN_WORDS);
  await (await checkbox(driver, BEN_ITEM))[0].click();
  await driver.wait(async () => (await requests(fake, ben.token, benFrom)).some((r) => r.method === 'PUT' && r.path === '/api/system'), STEP_MS);
  await windowShot('window-accounts-second-person');
  // Anna's retry would have fired by now: nothing of hers went under Ben's token.
  await driver.sleep(RETRY_MS);
  const toBen = await requests(fake, ben.token, benFrom);
  expect(toBen.some((r) => r.method === 'GET' && r.path === '/api/sfx/settings')).toBe(true);
  for (const r of toBen) expect(JSON.stringify(r.json ?? null) + r.query, `${r.method} ${r.path}`).not.toMatch(/anna-/);
  await signOut(driver);

  // Anna again: her list with her tick, and her words reach her account.
  await fake.control('model', { system: annaSystem });
  await fake.route({ method: 'GET', path: '/api/sfx/settings', body: {} });
  const again = ((await fake.requests()) as Req[]).length;
  await signInAs(driver, fake, anna.token, anna.me);
  await driver.wait(
    async () =>
      (await requests(fake, anna.token, again)).some((r) => r.method === 'PUT' && r.path === '/api/sfx/settings' && JSON.stringify(r.json).includes(ANNA_WORDS)),
    STEP_MS,
  );
  await systemTile(driver);
  await driver.wait(async () => (await checkbox(driver, ANNA_ITEM)).length === 1, STEP_MS);
  expect(await (await checkbox(driver, ANNA_ITEM))[0].isSelected()).toBe(true);
  await windowShot('window-accounts-first-person-again');
});

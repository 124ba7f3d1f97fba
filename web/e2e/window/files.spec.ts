// The files tile in the real window: a folder is listed, a file renamed in place and the rename
// undone, each checked on disk.
import { mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, test } from './fixtures';

test('the files tile lists a folder, renames a file and undoes it', async ({ driver, fake, windowShot }) => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-window-files-'));
  writeFileSync(join(dir, 'draft.txt'), 'words');
  writeFileSync(join(dir, 'notes.md'), '# notes');
  await driver.wait(until.elementLocated(By.css('#root[data-root]')), STEP_MS);
  const call = (cmd: string, args: Record<string, unknown> = {}) =>
    driver.executeAsyncScript(
      (c: string, a: Record<string, unknown>, done: (v: unknown) => void) =>
        (window as any).__QV__.invoke(c, a).then(done, (e: unknown) => done({ error: String(e) })),
      cmd,
      args,
    ) as Promise<any>;
  await call('set_base_url', { url: fake.url });
  await call('save_token', { token: fake.token });
  await driver.executeScript(() => window.dispatchEvent(new Event('qv-auth-lost')));
  await driver.wait(until.elementLocated(By.css('.inf-canvas')), STEP_MS);

  await (await driver.wait(until.elementLocated(By.css('.drawer-handle')), STEP_MS)).click();
  await (await driver.wait(until.elementLocated(By.css('button[aria-label="Canvas menu"]')), STEP_MS)).click();
  const item = await driver.wait(until.elementLocated(By.xpath("//*[@role='menuitem'][starts-with(normalize-space(.), '+ Files')]")), STEP_MS);
  await item.click();
  await driver.wait(until.elementLocated(By.css('.files-manager .files-crumbs button.link')), STEP_MS);
  await driver.executeScript(() => document.querySelector('.chat-drawer')?.setAttribute('style', 'display:none'));

  // Jump to the folder through the address field.
  await driver.findElement(By.css('button[title="Type a path to jump to it (Ctrl+L)"]')).click();
  await driver.wait(until.elementLocated(By.css('input[aria-label="Address"]')), STEP_MS);
  // The field opens focused with the current path selected, so typing replaces it.
  await driver.switchTo().activeElement().sendKeys(dir, Key.ENTER);
  const draft = await driver.wait(until.elementLocated(By.css(`.files-row[data-path="${join(dir, 'draft.txt')}"]`)), STEP_MS);
  await driver.wait(until.elementLocated(By.css(`.files-row[data-path="${join(dir, 'notes.md')}"]`)), STEP_MS);

  await draft.click();
  await driver.findElement(By.css('.files-manager')).sendKeys(Key.F2);
  const field = await driver.wait(until.elementLocated(By.css('input[aria-label="Name"]')), STEP_MS);
  expect(await field.getAttribute('value')).toBe('draft');
  // The stem is selected when the field opens, so typing replaces it and keeps the extension.
  await driver.switchTo().activeElement().sendKeys('final', Key.ENTER);
  await driver.wait(until.elementLocated(By.css(`.files-row[data-path="${join(dir, 'final.txt')}"]`)), STEP_MS);
  expect(readdirSync(dir).sort()).toEqual(['final.txt', 'notes.md']);
  await windowShot('window-files');

  await driver.findElement(By.css('.files-manager')).sendKeys(Key.chord(Key.CONTROL, 'z'));
  await driver.wait(until.elementLocated(By.css(`.files-row[data-path="${join(dir, 'draft.txt')}"]`)), STEP_MS);
  expect(readdirSync(dir).sort()).toEqual(['draft.txt', 'notes.md']);
});

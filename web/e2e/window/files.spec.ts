// The files tile in the real window: a folder is opened through the address field (which keeps
// what was typed while another window has the keyboard), a file renamed in place and the rename
// undone, each checked on disk.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, openFilesTile, signIn, test } from './fixtures';

test('the files tile lists a folder, renames a file and undoes it', async ({ driver, fake, windowShot }) => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-window-files-'));
  writeFileSync(join(dir, 'draft.txt'), 'words');
  writeFileSync(join(dir, 'notes.md'), '# notes');
  await signIn(driver, fake);
  await openFilesTile(driver);

  // Jump to the folder through the address field. It opens focused with the current path
  // selected, so typing replaces it.
  await driver.findElement(By.css('button[title="Type a path to jump to it (Ctrl+L)"]')).click();
  const address = await driver.wait(until.elementLocated(By.css('input[aria-label="Address"]')), STEP_MS);
  const half = dir.slice(0, -3);
  await address.sendKeys(half);
  await driver.wait(async () => (await address.getAttribute('value')) === half, STEP_MS);
  // Another window takes the keyboard (here the screen's root window): the field loses the focus
  // with the whole page, which is not the person leaving it. It stays open with what was typed.
  const root = /Window id: (0x[0-9a-f]+)/.exec(execFileSync('xwininfo', ['-root'], { encoding: 'utf8' }))![1];
  execFileSync('xdotool', ['windowfocus', '--sync', root]);
  await driver.wait(async () => !(await driver.executeScript(() => document.hasFocus())), STEP_MS);
  expect(await address.getAttribute('value')).toBe(half);
  // The typing goes on where it was.
  await address.sendKeys(dir.slice(-3));
  await driver.wait(async () => (await address.getAttribute('value')) === dir, STEP_MS);
  await address.sendKeys(Key.ENTER);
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

// The files tile in the real window with a file whose name is not UTF-8: its row carries the path
// the back end gave, its label reads the odd byte as its value, and a rename and its undo act on
// the very file, its bytes kept exactly.
import { execFileSync } from 'node:child_process';
import { readdirSync, writeFileSync } from 'node:fs';
import { By, Key, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, mainWindowId, openFilesTile, signIn, test } from './fixtures';

function realKeys(...keys: string[]) {
  execFileSync('xdotool', ['windowfocus', '--sync', mainWindowId()]);
  execFileSync('xdotool', ['key', '--clearmodifiers', ...keys]);
}

function realType(text: string) {
  execFileSync('xdotool', ['windowfocus', '--sync', mainWindowId()]);
  execFileSync('xdotool', ['type', '--clearmodifiers', text]);
}

const rawNames = (dir: string) => readdirSync(dir, { encoding: 'buffer' }).map((b) => b.toString('hex')).sort();
const hex = (s: string) => Buffer.from(s, 'latin1').toString('hex');

test('a file whose name is not UTF-8 is listed readably, renamed and the rename undone', async ({ driver, fake, windowShot, scratch: dir }) => {
  writeFileSync(Buffer.from(`${dir}/caf\xe9.txt`, 'latin1'), 'latin');
  const pagePath = `${dir}/caf${String.fromCodePoint(0x10ffe9)}.txt`;
  await signIn(driver, fake);
  await openFilesTile(driver);
  await driver.findElement(By.css('button[title="Type a path to jump to it (Ctrl+L)"]')).click();
  const address = await driver.wait(until.elementLocated(By.css('input[aria-label="Address"]')), STEP_MS);
  await address.sendKeys(dir, Key.ENTER);
  const item = await driver.wait(until.elementLocated(By.css(`.files-row[data-path="${pagePath}"]`)), STEP_MS);
  expect(await driver.executeScript((el: any) => el.textContent, item)).toContain('caf\\xE9');
  await windowShot('window-files-latin1-name');

  await item.click();
  realKeys('F2');
  const field = await driver.wait(until.elementLocated(By.css('input[aria-label="Name"]')), STEP_MS);
  expect(await field.getAttribute('value')).toBe('caf\\xE9');
  // The stem is selected when the field opens: typing replaces it and keeps the extension.
  realType('renamed');
  realKeys('Return');
  await driver.wait(until.elementLocated(By.css(`.files-row[data-path="${dir}/renamed.txt"]`)), STEP_MS);
  expect(rawNames(dir)).toEqual([hex('renamed.txt')]);
  realKeys('ctrl+z');
  await driver.wait(until.elementLocated(By.css(`.files-row[data-path="${pagePath}"]`)), STEP_MS);
  expect(rawNames(dir)).toEqual([hex('caf\xe9.txt')]);
});

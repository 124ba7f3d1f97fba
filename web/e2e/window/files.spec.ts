// The files tile in the real window: a folder is opened through the address field (which keeps
// what was typed while another window has the keyboard), a file renamed in place and the rename
// undone, each checked on disk.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { toolbarMisplaced } from '../support/files-checks';
import { STEP_MS } from '../support/processes';
import { expect, mainWindowId, openFilesTile, signIn, test } from './fixtures';

test('the files tile lists a folder, renames a file and undoes it', async ({ driver, fake, windowShot, scratch: dir }) => {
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
  // From here on the keys are real X keys into the window, wherever its keyboard is: nothing
  // focuses the tile for them.
  realKeys('F2');
  const field = await driver.wait(until.elementLocated(By.css('input[aria-label="Name"]')), STEP_MS);
  expect(await field.getAttribute('value')).toBe('draft');
  // The stem is selected when the field opens, so typing replaces it and keeps the extension.
  realType('final');
  realKeys('Return');
  await driver.wait(until.elementLocated(By.css(`.files-row[data-path="${join(dir, 'final.txt')}"]`)), STEP_MS);
  expect(readdirSync(dir).sort()).toEqual(['final.txt', 'notes.md']);
  await windowShot('window-files');

  // Enter gave the keyboard back to the tile: Ctrl+Z at once takes the rename back.
  realKeys('ctrl+z');
  await driver.wait(until.elementLocated(By.css(`.files-row[data-path="${join(dir, 'draft.txt')}"]`)), STEP_MS);
  expect(readdirSync(dir).sort()).toEqual(['draft.txt', 'notes.md']);

  // So does Escape in the new-folder field: Home then selects the first item, and Delete asks
  // about it.
  realKeys('ctrl+shift+n');
  await driver.wait(until.elementLocated(By.css('input[aria-label="Name"]')), STEP_MS);
  realKeys('Escape');
  await driver.wait(async () => (await driver.findElements(By.css('input[aria-label="Name"]'))).length === 0, STEP_MS);
  realKeys('Home');
  await driver.wait(until.elementLocated(By.css(`.files-row.focused.selected[data-path="${join(dir, 'draft.txt')}"]`)), STEP_MS);
  realKeys('Delete');
  await driver.wait(until.elementLocated(By.xpath(`//*[@role='dialog'][contains(., 'Move "draft.txt" to the Recycle Bin?')]`)), STEP_MS);
  realKeys('Escape');
  await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, STEP_MS);
  expect(readdirSync(dir).sort()).toEqual(['draft.txt', 'notes.md']);
});

// Keys pressed on the X server into the application's window, as a person's keyboard sends them.
function realKeys(...keys: string[]) {
  execFileSync('xdotool', ['windowfocus', '--sync', mainWindowId()]);
  execFileSync('xdotool', ['key', '--clearmodifiers', ...keys]);
}
function realType(text: string) {
  execFileSync('xdotool', ['windowfocus', '--sync', mainWindowId()]);
  execFileSync('xdotool', ['type', '--clearmodifiers', text]);
}

// At 1040 x 720, the size the tile's toolbar ran off at: every control inside the tile in every
// view; then a Replace taken back with Ctrl+Z, a failure naming its item, and a dialog closed with
// Escape, each checked on disk.
test('the files tile at 1040 x 720: the toolbar, Replace and its undo, a named failure, Escape', async ({ driver, fake, windowShot, scratch: root }) => {
  mkdirSync(join(root, 'src'));
  mkdirSync(join(root, 'dest'));
  writeFileSync(join(root, 'src', 'a.txt'), 'new a');
  writeFileSync(join(root, 'dest', 'a.txt'), 'old a');
  writeFileSync(join(root, 'dest', 'gone.txt'), 'g');
  await signIn(driver, fake);
  await driver.manage().window().setRect({ width: 1040, height: 720 });
  await driver.wait(async () => (await driver.executeScript(() => innerWidth)) === 1040, STEP_MS);
  await openFilesTile(driver);
  const goTo = async (dir: string) => {
    await driver.findElement(By.css('button[title="Type a path to jump to it (Ctrl+L)"]')).click();
    const address = await driver.wait(until.elementLocated(By.css('input[aria-label="Address"]')), STEP_MS);
    await address.sendKeys(dir, Key.ENTER);
    await driver.wait(until.elementLocated(By.xpath(`//*[contains(@class,'files-crumbs')]//button[normalize-space(.)='${dir.split('/').pop()}']`)), STEP_MS);
  };
  const rowOf = (p: string) => driver.wait(until.elementLocated(By.css(`.files-row[data-path="${p}"]`)), STEP_MS);
  // The keys go where the window's keyboard is, as a person's do: nothing focuses the tile for them.
  const keys = () => driver.switchTo().activeElement();

  await goTo(join(root, 'dest'));
  for (const [title, shot] of [['Icon grid view', 'grid'], ['List view', 'list'], ['Column view', 'columns'], ['Gallery view', 'gallery']]) {
    await driver.findElement(By.css(`.files-toolbar button[title^="${title}"]`)).click();
    const bar = await driver.findElement(By.css('.files-toolbar'));
    expect(await driver.executeScript(toolbarMisplaced, bar), title).toEqual([]);
    await windowShot(`window-files-toolbar-${shot}`);
  }
  await driver.findElement(By.css('.files-toolbar button[title="List view"]')).click();

  // Replace, then Ctrl+Z: the old a.txt is back.
  await goTo(join(root, 'src'));
  await (await rowOf(join(root, 'src', 'a.txt'))).click();
  await keys().sendKeys(Key.chord(Key.CONTROL, 'c'));
  await goTo(join(root, 'dest'));
  await keys().sendKeys(Key.chord(Key.CONTROL, 'v'));
  const replace = await driver.wait(until.elementLocated(By.xpath("//*[@role='dialog']//button[normalize-space(.)='Replace']")), STEP_MS);
  await windowShot('window-files-clash');
  await replace.click();
  await driver.wait(() => readFileSync(join(root, 'dest', 'a.txt'), 'utf8') === 'new a', STEP_MS);
  await keys().sendKeys(Key.chord(Key.CONTROL, 'z'));
  await driver.wait(() => existsSync(join(root, 'dest', 'a.txt')) && readFileSync(join(root, 'dest', 'a.txt'), 'utf8') === 'old a', STEP_MS);
  await driver.wait(until.elementLocated(By.xpath("//*[contains(@class,'files-status-line')][contains(., 'Undid')]")), STEP_MS);
  await windowShot('window-files-replace-undone');

  // An item deleted behind the tile's back: the failure names it.
  await (await rowOf(join(root, 'dest', 'gone.txt'))).click();
  rmSync(join(root, 'dest', 'gone.txt'));
  await keys().sendKeys(Key.DELETE);
  await (await driver.wait(until.elementLocated(By.xpath("//*[@role='dialog']//button[normalize-space(.)='Move to Recycle Bin']")), STEP_MS)).click();
  await driver.wait(until.elementLocated(By.xpath("//*[contains(@class,'files-error')][contains(., '\"gone.txt\" can')]")), STEP_MS);
  await windowShot('window-files-named-failure');

  // Get Info closes on Escape, and the tile has the keys again.
  await (await rowOf(join(root, 'dest', 'a.txt'))).click();
  await keys().sendKeys(Key.chord(Key.ALT, Key.ENTER));
  await driver.wait(until.elementLocated(By.css('[role="dialog"]')), STEP_MS);
  await windowShot('window-files-info');
  await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, STEP_MS);
  await driver.switchTo().activeElement().sendKeys(Key.chord(Key.CONTROL, Key.SHIFT, 'n'));
  await driver.wait(until.elementLocated(By.css('input[aria-label="Name"]')), STEP_MS);
  expect(readdirSync(join(root, 'dest')).sort()).toEqual(['a.txt']);
});

// Ctrl+Z pressed with real X keys while a paste of this tile still runs: that paste is taken back
// when it ends, and the copy made before it stays.
test('the files tile undoes a running paste, never the copy before it', async ({ driver, fake, scratch: root }) => {
  mkdirSync(join(root, 'src', 'big'), { recursive: true });
  mkdirSync(join(root, 'dest'));
  writeFileSync(join(root, 'src', 'early.txt'), 'early');
  for (let i = 0; i < 1500; i++) writeFileSync(join(root, 'src', 'big', `f${i}.txt`), `file ${i}`);
  await signIn(driver, fake);
  await openFilesTile(driver);
  const goTo = async (dir: string) => {
    await driver.findElement(By.css('button[title="Type a path to jump to it (Ctrl+L)"]')).click();
    const address = await driver.wait(until.elementLocated(By.css('input[aria-label="Address"]')), STEP_MS);
    await address.sendKeys(dir, Key.ENTER);
    await driver.wait(until.elementLocated(By.xpath(`//*[contains(@class,'files-crumbs')]//button[normalize-space(.)='${dir.split('/').pop()}']`)), STEP_MS);
  };
  const rowOf = (p: string) => driver.wait(until.elementLocated(By.css(`.files-row[data-path="${p}"]`)), STEP_MS);
  const status = (text: string) => driver.wait(until.elementLocated(By.xpath(`//*[contains(@class,'files-status-line')][normalize-space(.)='${text}']`)), STEP_MS);

  await goTo(join(root, 'src'));
  await (await rowOf(join(root, 'src', 'early.txt'))).click();
  realKeys('ctrl+c');
  await status('Copied 1 item');
  await goTo(join(root, 'dest'));
  realKeys('ctrl+v');
  await rowOf(join(root, 'dest', 'early.txt'));

  await goTo(join(root, 'src'));
  await (await rowOf(join(root, 'src', 'big'))).click();
  realKeys('ctrl+c');
  await status('Copied 1 item');
  await goTo(join(root, 'dest'));
  realKeys('ctrl+v', 'ctrl+z');
  await driver.wait(until.elementLocated(By.xpath("//*[contains(@class,'files-status-line')][normalize-space(.)='Undid copy of 1 item']")), 60_000);
  expect(readdirSync(join(root, 'dest'))).toEqual(['early.txt']);
  expect(readFileSync(join(root, 'dest', 'early.txt'), 'utf8')).toBe('early');
  expect(await driver.findElements(By.css('.files-error'))).toHaveLength(0);
});

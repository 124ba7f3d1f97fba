// Moving around the files tile: type-ahead and keyboard ranges, quick look, the history menus,
// address suggestions and sibling menus, arranging by size, rubber-band selection, closing menus,
// and which keys act on what.
import type { Page } from '@playwright/test';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { pauseClock } from './support/clock';
import { filesTile, goTo, row, tree } from './support/files';
import { watchWire } from './support/wire';

const selectedNames = (main: Page) => main.locator('.files-row.selected .files-name').allTextContents();

test('type-ahead, keyboard ranges and quick look', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'keys');
  tree(dir, { 'apple.txt': 'a', 'apricot.txt': 'b', 'banana.txt': 'c', 'berry.txt': 'd', 'cherry.txt': 'e' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  // One letter: its timing rules are the rule tables' business, not this flow's.
  await main.keyboard.press('b');
  await expect.poll(() => selectedNames(main)).toEqual(['banana']);
  await main.keyboard.press('Shift+ArrowDown');
  await main.keyboard.press('Shift+ArrowDown');
  await expect.poll(() => selectedNames(main)).toEqual(['banana', 'berry', 'cherry']);
  await main.keyboard.press('Shift+Home');
  await expect.poll(() => selectedNames(main)).toEqual(['apple', 'apricot', 'banana']);
  await main.keyboard.press('End');
  await expect.poll(() => selectedNames(main)).toEqual(['cherry']);

  // Space looks at the selected file; the arrows step through every file; Escape closes.
  await main.keyboard.press('Space');
  const look = main.getByRole('dialog', { name: 'Quick look' });
  await expect(look.locator('.files-quicklook-name')).toHaveText('cherry.txt');
  await expect(look.locator('.files-text')).toHaveText('e');
  await main.keyboard.press('ArrowRight');
  await expect(look.locator('.files-quicklook-name')).toHaveText('apple.txt');
  await main.keyboard.press('Escape');
  await expect(look).toHaveCount(0);
  await expect(main.locator('.files-row.focused .files-name')).toHaveText('apple');
});

test('history menus, sibling folders and address suggestions', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'hist');
  tree(root, { 'alpha/': '', 'beta/': '', 'gamma/': '', 'music/': '', 'museum/': '', 'notes/': '' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, join(root, 'alpha'));
  await goTo(main, join(root, 'beta'));
  await goTo(main, join(root, 'gamma'));
  await main.getByTitle('Recent locations').click();
  // Nearest first: the folder opened at the start comes last.
  await expect(main.getByRole('menuitem')).toHaveCount(3);
  expect((await main.getByRole('menuitem').allTextContents()).slice(0, 2)).toEqual(['beta', 'alpha']);
  await main.getByRole('menuitem', { name: 'alpha', exact: true }).click();
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('alpha');
  await main.getByTitle('Forward locations').click();
  await expect(main.getByRole('menuitem')).toHaveText(['beta', 'gamma']);
  await main.keyboard.press('Escape');
  await main.locator('.files-manager').click({ position: { x: 5, y: 5 } });

  // The caret after the last crumb lists the folders beside it.
  await main.getByTitle('Jump to a folder next to "alpha"').click();
  await expect(main.getByRole('menuitem')).toHaveText(['✓ alpha', 'beta', 'gamma', 'museum', 'music', 'notes']);
  await main.getByRole('menuitem', { name: 'notes' }).click();
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('notes');

  // Typing an address offers the folders that start with what was typed.
  await main.getByTitle('Type a path to jump to it (Ctrl+L)').click();
  await main.getByLabel('Address').fill(join(root, 'mu'));
  await expect(main.getByRole('option')).toHaveText(['museum', 'music']);
  await main.getByRole('option', { name: 'music' }).click();
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('music');
});

test('arranging by size groups the rows; a rubber band selects what it crosses', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'sizes');
  tree(dir, { 'sub/': '', 'empty.bin': 0, 'small.bin': 999_999, 'mega.bin': 1_000_000 });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await main.getByTitle(/^Arrange by — currently None$/).click();
  await main.getByRole('menuitem', { name: 'Size' }).click();
  await expect(main.locator('.files-group-head')).toHaveText(['Folders', 'Empty (0 KB)', 'Under 1 MB', '1–100 MB']);
  await expect(main.getByTitle('Arrange by — currently Size')).toBeVisible();
  await main.getByTitle('Arrange by — currently Size').click();
  await main.getByRole('menuitem', { name: 'None' }).click();
  await expect(main.locator('.files-group-head')).toHaveCount(0);

  // From empty space below the rows up across the last two.
  const rows = main.locator('.files-rows');
  const box = (await rows.boundingBox())!;
  const last = (await row(main, join(dir, 'small.bin')).boundingBox())!;
  await main.mouse.move(box.x + box.width - 20, box.y + box.height - 10);
  await main.mouse.down();
  await main.mouse.move(box.x + box.width - 30, last.y - 20, { steps: 5 });
  await main.mouse.up();
  await expect.poll(async () => (await selectedNames(main)).sort()).toEqual(['mega', 'small']);
});

test('Up selects the folder one came from, Back restores a selection; the list header sorts and chooses columns', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'mem');
  tree(root, { 'inner/x.txt': 'x', 'a.txt': 'aaaa', 'b.txt': 'b', 'c.txt': 'cc' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, root);
  await row(main, join(root, 'b.txt')).click();
  await goTo(main, join(root, 'inner'));
  await main.getByTitle('Back', { exact: true }).click();
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('mem');
  await expect.poll(() => selectedNames(main)).toEqual(['b']);
  await row(main, join(root, 'inner')).dblclick();
  await main.getByTitle('Up', { exact: true }).click();
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('mem');
  await expect.poll(() => selectedNames(main)).toEqual(['inner']);

  await main.getByTitle('Sort by Size').click();
  await expect(main.locator('.files-row .files-name')).toHaveText(['inner', 'b', 'c', 'a']);
  await expect(main.getByTitle('Sort by Size')).toHaveText('Size ▴');
  await main.getByTitle('Sort by Size').click();
  await expect(main.locator('.files-row .files-name')).toHaveText(['inner', 'a', 'c', 'b']);
  await main.getByTitle('Choose columns').click();
  await main.getByRole('menuitem', { name: '☐ Date Created' }).click();
  await expect(main.getByTitle('Sort by Date Created')).toBeVisible();
});

test('the columns view shows the ancestry and previews a file; the gallery shows one item with its details', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'cols');
  tree(root, { 'deep/inner/note.txt': 'hello columns', 'deep/other.txt': 'o', 'top.txt': 't' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, join(root, 'deep'));
  await main.getByTitle(/^Column view/).click();
  const parent = main.locator(`.files-column[data-dir="${root}"]`);
  await expect(parent.locator('.files-column-item.lead')).toHaveAttribute('data-path', join(root, 'deep'));
  await main.locator(`.files-column-item[data-path="${join(root, 'deep', 'inner')}"]`).click();
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('inner');
  await main.locator(`.files-column-item[data-path="${join(root, 'deep', 'inner', 'note.txt')}"]`).click();
  await expect(main.locator('.files-preview-pane .files-text')).toHaveText('hello columns');
  // Left goes up; the keys move the choice in the folder on show.
  await main.keyboard.press('ArrowLeft');
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('deep');
  await main.keyboard.press('o');
  await expect(main.locator('.files-column-item.selected')).toHaveAttribute('data-path', join(root, 'deep', 'other.txt'));

  await main.getByTitle(/^Gallery view/).click();
  await main.locator(`.files-film[data-path="${join(root, 'deep', 'other.txt')}"]`).click();
  await expect(main.getByLabel('Details')).toContainText('other.txt');
  await expect(main.getByLabel('Details')).toContainText('Kind');
  await expect(main.locator('.files-gallery-stage .files-text')).toHaveText('o');
});

test('folders open in place in the list, and the sidebar tree follows the folder on show', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'inplace');
  tree(root, { 'box/inner/deep.txt': 'd', 'box/one.txt': '1', 'void/': '' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, root);
  await row(main, join(root, 'box')).getByTitle('Expand').click();
  await expect(main.locator(`.files-row.child[data-path="${join(root, 'box', 'one.txt')}"]`)).toBeVisible();
  await main.locator(`.files-row.child[data-path="${join(root, 'box', 'inner')}"]`).getByTitle('Expand').click();
  await expect(main.locator(`.files-row.child[data-path="${join(root, 'box', 'inner', 'deep.txt')}"]`)).toBeVisible();
  await row(main, join(root, 'void')).getByTitle('Expand').click();
  await expect(main.locator('.files-row.note')).toHaveText('Empty');
  await main.locator(`.files-row.child[data-path="${join(root, 'box', 'one.txt')}"]`).click();
  expect(await main.locator('.files-row.selected').getAttribute('data-path')).toBe(join(root, 'box', 'one.txt'));
  await main.locator(`.files-row.child[data-path="${join(root, 'box', 'inner')}"]`).dblclick();
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('inner');
  await expect(main.locator('.files-row.child')).toHaveCount(0);
  // The sidebar's place holding this folder opened down to it and marks it.
  await expect(main.locator('.files-side .files-place.current .link')).toHaveText('inner');
});

// A short mono 16-bit WAV: a quarter second of a rising tone.
function wav(): Buffer {
  const rate = 8000;
  const n = rate / 4;
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n * 2, 4); b.write('WAVE', 8); b.write('fmt ', 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(Math.sin(i / 5) * 20000 * (i / n)), 44 + i * 2);
  return b;
}

test('the preview pane plays an audio file and draws its waveform', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'sound');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'tone.wav'), wav());
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await main.getByTitle('Toggle the live preview pane (Alt+P)').click();
  await row(main, join(dir, 'tone.wav')).click();
  const pane = main.locator('.files-preview-pane');
  // The player streams the file from its file address.
  await expect(pane.locator('audio')).toHaveAttribute('src', /\/__qv\/file\?/);
  await expect(pane.getByLabel('Waveform')).toBeVisible();
  // Its middle columns carry the tone: some pixel there is drawn.
  expect(await pane.getByLabel('Waveform').evaluate((c: HTMLCanvasElement) => {
    const d = c.getContext('2d')!.getImageData(300, 0, 1, c.height).data;
    return d.some((v, i) => i % 4 === 3 && v > 0);
  })).toBe(true);
});

test('every kind of item draws its own glyph in its colour', async ({ page, openWindow, signIn, app, shot }) => {
  const dir = join(app.dir, 'kinds');
  // An empty picture gets no thumbnail, so it shows its glyph; the back end draws a badge for
  // every video and PDF, so those two kinds are checked by their thumbnail.
  const kinds: [string, string, string][] = [
    ['sub/', 'folder', 'rgb(168, 132, 255)'], ['a.png', 'image', 'rgb(95, 201, 168)'], ['b.mp3', 'audio', 'rgb(226, 152, 200)'],
    ['c.mkv', 'video', 'rgb(224, 131, 107)'], ['d.zip', 'archive', 'rgb(217, 179, 92)'], ['e.pdf', 'pdf', 'rgb(224, 113, 95)'],
    ['f.doc', 'richtext', 'rgb(122, 166, 224)'], ['g.xls', 'spreadsheet', 'rgb(107, 189, 138)'],
    ['h.ppt', 'presentation', 'rgb(224, 161, 95)'], ['i.txt', 'text', 'rgb(154, 166, 191)'], ['j.apk', 'package', 'rgb(107, 189, 138)'],
    ['k.exe', 'installer', 'rgb(139, 150, 179)'], ['l.html', 'code-web', 'rgb(95, 191, 201)'], ['m.sh', 'code-script', 'rgb(217, 179, 92)'],
    ['n.rs', 'code-system', 'rgb(122, 149, 224)'], ['o.sql', 'code-sql', 'rgb(180, 139, 224)'], ['p.qqq', 'generic', 'rgb(139, 150, 179)'],
  ];
  tree(dir, Object.fromEntries(kinds.map(([name]) => [name, name.endsWith('/') ? '' : 0])));
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  for (const view of ['List view', 'Icon grid view']) {
    await main.getByTitle(view, { exact: true }).click();
    for (const [name, kind, colour] of kinds) {
      const item = row(main, join(dir, name.replace(/\/$/, '')));
      if (kind === 'video' || kind === 'pdf') {
        await expect(item.locator('img.files-thumb')).toBeVisible();
        continue;
      }
      const glyph = item.locator('.files-glyph');
      await expect(glyph).toHaveClass(new RegExp(`\\bk-${kind}\\b`));
      await expect(glyph).toHaveCSS('color', colour);
      // The emblem inside is drawn: a box of its own with some size.
      expect(await glyph.evaluate((g) => {
        const s = getComputedStyle(g, '::after');
        return parseFloat(s.width) > 0 && parseFloat(s.height) > 0;
      })).toBe(true);
    }
  }
  await main.getByLabel('Icon size').fill('160');
  await shot(main, 'files-kind-glyphs');
});

// Only the rows, cells and thumbnails in view exist: moving the focus by keyboard to one far out of
// view must draw it and scroll it into view, in each view that draws only part of a long folder.
test('the focus moved by keyboard far out of view is drawn and scrolled into view in the list, the grid and the filmstrip', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'long');
  const names = Array.from({ length: 600 }, (_, i) => `n${String(i).padStart(3, '0')}.txt`);
  tree(dir, Object.fromEntries(names.map((n) => [n, ''])));
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  const inView = (sel: string, box: string) => main.evaluate(({ sel, box }) => {
    const el = document.querySelector(sel);
    const view = document.querySelector(box);
    if (!el || !view) return false;
    const a = el.getBoundingClientRect();
    const b = view.getBoundingClientRect();
    return a.top >= b.top - 1 && a.bottom <= b.bottom + 1 && a.left >= b.left - 1 && a.right <= b.right + 1;
  }, { sel, box });
  const focused = (name: string) => `.files-row.focused[data-path="${join(dir, name)}"]`;

  // The list draws a screenful of its 600 rows.
  expect(await main.locator('.files-rows .files-row').count()).toBeLessThan(100);
  await main.keyboard.press('End');
  await expect.poll(() => inView(focused('n599.txt'), '.files-rows')).toBe(true);
  // Leaving the folder scrolled to its end and coming back draws the same rows, scrolled as left.
  await goTo(main, app.dir);
  await main.getByTitle('Back', { exact: true }).click();
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('long');
  await expect.poll(() => inView(focused('n599.txt'), '.files-rows')).toBe(true);
  await main.keyboard.press('PageUp');
  await main.keyboard.press('ArrowUp');
  await expect(main.locator('.files-row.focused')).toHaveCount(1);
  expect(await inView('.files-row.focused', '.files-rows')).toBe(true);
  await main.keyboard.press('Home');
  await expect.poll(() => inView(focused('n000.txt'), '.files-rows')).toBe(true);
  await main.keyboard.type('n3');
  await expect.poll(() => inView(focused('n300.txt'), '.files-rows')).toBe(true);

  // The grid: Down moves a line of cells; End reaches the last cell.
  await main.getByTitle('Icon grid view').click();
  expect(await main.locator('.files-rows .files-row').count()).toBeLessThan(300);
  await main.keyboard.press('End');
  await expect.poll(() => inView(focused('n599.txt'), '.files-rows')).toBe(true);
  await main.keyboard.press('Home');
  await expect.poll(() => inView(focused('n000.txt'), '.files-rows')).toBe(true);
  const columns = await main.evaluate(() => {
    const cells = [...document.querySelectorAll<HTMLElement>('.files-rows .files-row')];
    return cells.filter((c) => c.offsetTop === cells[0].offsetTop).length;
  });
  await main.keyboard.press('ArrowDown');
  await expect(main.locator('.files-row.focused')).toHaveAttribute('data-path', join(dir, names[columns]));

  // The filmstrip follows the focus.
  await main.getByTitle(/^Gallery view/).click();
  expect(await main.locator('.files-film').count()).toBeLessThan(100);
  await main.keyboard.press('End');
  await expect.poll(() => inView(`.files-film.focused[data-path="${join(dir, 'n599.txt')}"]`, '.files-filmstrip')).toBe(true);
});

// Every menu of the tile closes on Escape, whatever has the keyboard focus.
const menus: [string, (main: Page, dir: string) => Promise<void>][] = [
  ['the item menu', (main, dir) => row(main, join(dir, 'a.txt')).click({ button: 'right' })],
  ['the background menu', (main) => main.locator('.files-rows').click({ button: 'right', position: { x: 200, y: 150 } })],
  ['the tab menu', (main) => main.getByRole('tab', { name: 'esc' }).click({ button: 'right' })],
  ['the arrange menu', (main) => main.getByTitle(/^Arrange by/).click()],
  ['the columns menu', (main) => main.getByTitle('Choose columns').click()],
];
test('Escape closes every files menu', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'esc');
  tree(dir, { 'a.txt': 'a' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  for (const [what, open] of menus) {
    await open(main, dir);
    await expect(main.getByRole('menu'), what).toBeVisible();
    await main.keyboard.press('Escape');
    await expect(main.getByRole('menu'), what).toHaveCount(0);
  }
});

test('opening a folder keeps what the search box holds', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'keep-query');
  tree(root, { 'inner/inner-note.txt': 'n', 'other.txt': 'o' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, root);
  await main.getByLabel('Search').fill('inner');
  await expect(main.locator('.files-search-note')).toHaveText('2 matches across every sub-folder.');
  await row(main, join(root, 'inner')).dblclick();
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('inner');
  await expect(main.getByLabel('Search')).toHaveValue('inner');
  await expect(main.locator('.files-search-note')).toHaveText('1 match across every sub-folder.');
});

test('with nothing selected, Delete and Ctrl+C, Ctrl+X and Ctrl+D leave the focused row alone', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'unselected');
  tree(dir, { 'a.txt': 'a' });
  const wire = await watchWire(page);
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  const a = row(main, join(dir, 'a.txt'));
  await a.click();
  // Ctrl-click takes the row out of the selection; the focus stays on it.
  await a.click({ modifiers: ['Control'] });
  await expect(main.locator('.files-row.selected')).toHaveCount(0);
  await expect(main.locator('.files-row.focused')).toHaveAttribute('data-path', join(dir, 'a.txt'));
  for (const key of ['Delete', 'Control+d', 'Control+x', 'Control+c']) await main.keyboard.press(key);
  // A key that does act, pressed after them: by the time it shows, they have all been handled.
  await a.click();
  await main.keyboard.press('Control+c');
  await expect(main.locator('.files-status-line')).toHaveText('Copied 1 item');
  await expect(main.getByRole('dialog')).toHaveCount(0);
  expect(wire.callsOf('files_duplicate')).toEqual([]);
  expect(wire.callsOf('files_os_clipboard_write')).toEqual([{ paths: [join(dir, 'a.txt')], cut: false }]);
  expect(readdirSync(dir)).toEqual(['a.txt']);
});

// Menus are placed by their drawn size: opened at the bottom of the window they flip above the
// pointer, and one taller than the window scrolls; every entry can be reached.
for (const height of [720, 420]) {
  test(`the item and background menus stay inside a window 1040 x ${height}`, async ({ page, openWindow, signIn, app }) => {
    const dir = join(app.dir, `menus-${height}`);
    tree(dir, { 'empty/': '', ...Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`f${String(i).padStart(2, '0')}.txt`, 'x'])) });
    await page.setViewportSize({ width: 1040, height });
    const main = await filesTile(page, openWindow, signIn);
    await goTo(main, dir);
    const menu = main.getByRole('menu');
    const inWindow = async () => {
      const m = (await menu.boundingBox())!;
      expect(m.y).toBeGreaterThanOrEqual(0);
      expect(m.y + m.height).toBeLessThanOrEqual(height);
      expect(m.x + m.width).toBeLessThanOrEqual(1040);
    };
    // The item menu of the lowest row on show, near the bottom right of the window.
    const rows = (await main.locator('.files-rows').boundingBox())!;
    await main.mouse.click(rows.x + rows.width - 40, rows.y + rows.height - 6, { button: 'right' });
    await expect(main.getByRole('menuitem', { name: 'Delete' })).toBeAttached();
    await inWindow();
    // Its 24 entries cannot fit in the shorter window: it scrolls.
    if (height < 500) expect(await menu.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    await main.getByRole('menuitem', { name: 'Delete' }).click();
    await expect(main.getByRole('dialog')).toContainText('to the Recycle Bin?');
    await main.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    // The background menu, from the bottom of an empty folder.
    await goTo(main, join(dir, 'empty'));
    const empty = (await main.locator('.files-rows').boundingBox())!;
    await main.mouse.click(empty.x + empty.width - 40, empty.y + empty.height - 6, { button: 'right' });
    await expect(main.getByRole('menuitem', { name: 'Refresh' })).toBeAttached();
    await inWindow();
    await main.getByRole('menuitem', { name: 'Refresh' }).click();
    await expect(menu).toHaveCount(0);
  });
}

// A new folder's name and a rename are typed in a field every view draws; the keyboard is the
// field's meanwhile and the tile's again afterwards.
for (const view of ['Column view', 'Gallery view']) {
  test(`New Folder and F2 draw their field in the ${view.toLowerCase()}`, async ({ page, openWindow, signIn, app }) => {
    const dir = join(app.dir, `fields-${view.split(' ')[0].toLowerCase()}`);
    tree(dir, { 'old.txt': 'o' });
    const main = await filesTile(page, openWindow, signIn);
    await goTo(main, dir);
    await main.getByTitle(new RegExp(`^${view}`)).click();
    await main.keyboard.press('Control+Shift+n');
    await expect(main.getByLabel('Name')).toHaveValue('New Folder');
    await main.getByLabel('Name').fill('made here');
    await main.getByLabel('Name').press('Enter');
    await expect.poll(() => readdirSync(dir).sort()).toEqual(['made here', 'old.txt']);
    const file = view === 'Column view'
      ? main.locator(`.files-column-item[data-path="${join(dir, 'old.txt')}"]`)
      : main.locator(`.files-film[data-path="${join(dir, 'old.txt')}"]`);
    await file.click();
    await main.keyboard.press('F2');
    await expect(main.getByLabel('Name')).toHaveValue('old');
    await main.getByLabel('Name').fill('new');
    await main.getByLabel('Name').press('Enter');
    await expect.poll(() => readdirSync(dir).sort()).toEqual(['made here', 'new.txt']);
    // The keys work again: Ctrl+Shift+N opens another field.
    await main.keyboard.press('Control+Shift+n');
    await expect(main.getByLabel('Name')).toHaveValue('New Folder');
    await main.keyboard.press('Escape');
    await expect(main.getByLabel('Name')).toHaveCount(0);
  });
}

// After Enter or Escape in a rename field or the new-folder field, the very next keys are the
// tile's, in every view: nothing here focuses the tile, the keys go where the person's keyboard is.
const VIEWS: [title: RegExp, item: string, focused: string, next: string][] = [
  [/^List view$/, '.files-row', '.files-row.focused', 'ArrowDown'],
  [/^Icon grid view$/, '.files-row', '.files-row.focused', 'ArrowRight'],
  [/^Column view/, '.files-column-item', '.files-column-item.selected', 'ArrowDown'],
  [/^Gallery view/, '.files-film', '.files-film.focused', 'ArrowRight'],
];
for (const [title, item, focused, next] of VIEWS) {
  const view = String(title).replace(/[^a-z ]/gi, '').replace(/ view.*/, '').trim().toLowerCase();
  test(`after a name field the keys are the tile's at once: ${view}`, async ({ page, openWindow, signIn, app }) => {
    const dir = join(app.dir, `keys-after-field-${view.replace(/ /g, '-')}`);
    tree(dir, { 'a.txt': 'a', 'b.txt': 'b' });
    const main = await filesTile(page, openWindow, signIn);
    await goTo(main, dir);
    await main.getByTitle(title).click();
    const at = (name: string) => main.locator(`${item}[data-path="${join(dir, name)}"]`);
    await at('a.txt').click();

    // Rename, Enter, then Ctrl+Z takes the rename back.
    await main.keyboard.press('F2');
    await expect(main.getByLabel('Name')).toBeFocused();
    await main.keyboard.type('renamed');
    await main.keyboard.press('Enter');
    await expect.poll(() => readdirSync(dir).sort()).toEqual(['b.txt', 'renamed.txt']);
    await main.keyboard.press('Control+z');
    await expect.poll(() => readdirSync(dir).sort()).toEqual(['a.txt', 'b.txt']);
    // The view is read again after an undo.
    await expect(at('renamed.txt')).toHaveCount(0);
    await expect(at('a.txt')).toHaveCount(1);

    // A new folder, Enter, then Ctrl+Z takes it back.
    await main.keyboard.press('Control+Shift+n');
    await expect(main.getByLabel('Name')).toBeFocused();
    await main.keyboard.type('made');
    await main.keyboard.press('Enter');
    await expect.poll(() => readdirSync(dir).sort()).toEqual(['a.txt', 'b.txt', 'made']);
    await main.keyboard.press('Control+z');
    await expect.poll(() => readdirSync(dir).sort()).toEqual(['a.txt', 'b.txt']);
    await expect(at('made')).toHaveCount(0);

    // A rename given up with Escape, then Home and an arrow move through the items.
    await main.keyboard.press('Home');
    await expect(main.locator(focused)).toHaveAttribute('data-path', join(dir, 'a.txt'));
    await main.keyboard.press('F2');
    await expect(main.getByLabel('Name')).toBeFocused();
    await main.keyboard.press('Escape');
    await expect(main.getByLabel('Name')).toHaveCount(0);
    await main.keyboard.press(next);
    await expect(main.locator(focused)).toHaveAttribute('data-path', join(dir, 'b.txt'));

    // A new folder given up with Escape, then Delete asks about the item.
    await main.keyboard.press('Control+Shift+n');
    await expect(main.getByLabel('Name')).toBeFocused();
    await main.keyboard.press('Escape');
    await expect(main.getByLabel('Name')).toHaveCount(0);
    await main.keyboard.press('Delete');
    await expect(main.getByRole('dialog')).toContainText('Move "b.txt" to the Recycle Bin?');
    await main.keyboard.press('Escape');
    await expect(main.getByRole('dialog')).toHaveCount(0);
    expect(readdirSync(dir).sort()).toEqual(['a.txt', 'b.txt']);
  });
}

test('a double-click on a row opens it and leaves the staged files tile staged', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'staged');
  tree(root, { 'inner/x.txt': 'x' });
  const main = await filesTile(page, openWindow, signIn);
  // A tile opened from the canvas menu comes staged.
  const pane = main.locator('.inf-pane[data-kind="files"]');
  await expect(pane).toHaveClass(/staged/);
  await goTo(main, root);
  await row(main, join(root, 'inner')).dblclick();
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('inner');
  await expect(pane).toHaveClass(/staged/);
});

test('tabs are reordered by dragging one onto another or onto the end of the strip', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'tabs');
  tree(root, { 'one/': '', 'two/': '', 'three/': '' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, join(root, 'one'));
  for (const next of ['two', 'three']) {
    await main.keyboard.press('Control+t');
    await goTo(main, join(root, next));
  }
  const order = () => main.locator('.files-tab').evaluateAll((tabs) => tabs.map((t) => t.firstChild?.textContent));
  await expect.poll(order).toEqual(['one', 'two', 'three']);
  await main.locator('.files-tab', { hasText: 'three' }).dragTo(main.locator('.files-tab', { hasText: 'one' }));
  await expect.poll(order).toEqual(['three', 'one', 'two']);
  await main.locator('.files-tab', { hasText: 'one' }).dragTo(main.locator('.files-tab-end'));
  await expect.poll(order).toEqual(['three', 'two', 'one']);
  // The tab on show is still the one it was.
  await expect(main.locator('.files-tab.current')).toContainText('three');
});

test('the sidebar and the views show what they hold: Recents with glyphs, the hidden-items switch, the gallery glyph', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'shows');
  tree(dir, { 'note.txt': 'n', 'thing.qqq': 'q', '.secret': 's' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  // A file opened joins Recents with its glyph.
  await row(main, join(dir, 'note.txt')).dblclick();
  await expect(main.locator('.files-side .files-place', { hasText: 'note.txt' }).locator('.files-glyph')).toHaveClass(/\bk-text\b/);
  // The background menu's "Show hidden items" says whether it is on.
  const hidden = () => main.getByRole('menuitemcheckbox', { name: 'Show hidden items' });
  await main.locator('.files-rows').click({ button: 'right', position: { x: 200, y: 150 } });
  await expect(hidden()).toHaveAttribute('aria-checked', 'false');
  await hidden().click();
  await expect(row(main, join(dir, '.secret'))).toBeVisible();
  await main.locator('.files-rows').click({ button: 'right', position: { x: 200, y: 150 } });
  await expect(hidden()).toHaveAttribute('aria-checked', 'true');
  await main.keyboard.press('Escape');
  // An item with no preview stands on the gallery's stage as a large glyph.
  await main.getByTitle(/^Gallery view/).click();
  await main.locator(`.files-film[data-path="${join(dir, 'thing.qqq')}"]`).click();
  const glyph = main.locator('.files-gallery-stage .files-glyph.k-generic');
  await expect(glyph).toHaveCSS('font-size', '154px');
});

test('the columns view draws only the items in view and follows the choice made by keyboard', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'long-columns');
  const names = Array.from({ length: 600 }, (_, i) => `c${String(i).padStart(3, '0')}.txt`);
  tree(dir, Object.fromEntries(names.map((n) => [n, ''])));
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await main.getByTitle(/^Column view/).click();
  const column = main.locator(`.files-column[data-dir="${dir}"] .files-column-items`);
  await expect(column.locator('.files-column-item').first()).toBeVisible();
  expect(await column.locator('.files-column-item').count()).toBeLessThan(100);
  const chosenInView = (name: string) => column.evaluate((box, path) => {
    const el = box.querySelector(`.files-column-item.selected[data-path="${path}"]`);
    if (!el) return false;
    const a = el.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    return a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
  }, join(dir, name));
  await main.keyboard.press('End');
  await expect.poll(() => chosenInView('c599.txt')).toBe(true);
  await main.keyboard.press('Home');
  await expect.poll(() => chosenInView('c000.txt')).toBe(true);
  expect(await column.locator('.files-column-item').count()).toBeLessThan(100);
});

// Another window coming forward takes the keyboard from the whole page: the address field loses
// the focus while the document has none. That is not the person leaving the field.
test('the address field keeps what was typed while the window is away, and goes on from there', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'away');
  tree(root, { 'target/x.txt': 'x', 'tarmac/': '' });
  const main = await filesTile(page, openWindow, signIn);
  const start = await main.locator('.files-crumbs button.link').last().textContent();
  await main.getByTitle('Type a path to jump to it (Ctrl+L)').click();
  const field = main.getByLabel('Address');
  await field.fill(join(root, 'tar'));
  await field.evaluate((el: HTMLInputElement) => {
    const had = document.hasFocus;
    document.hasFocus = () => false;
    try {
      el.blur();
    } finally {
      document.hasFocus = had;
    }
  });
  await expect(field).toHaveValue(join(root, 'tar'));
  await expect(main.locator('.files-crumbs')).toHaveCount(0);
  await expect(main.locator('.files-error')).toHaveCount(0);
  // The window is back: the typing goes on at the end of what was there.
  await field.focus();
  await main.keyboard.type('get');
  await expect(field).toHaveValue(join(root, 'target'));
  await field.press('Enter');
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('target');
  expect(start).not.toBe('target');
  // Leaving the field within the page still opens what it holds.
  await main.getByTitle('Type a path to jump to it (Ctrl+L)').click();
  await field.fill(join(root, 'tarmac'));
  await main.getByLabel('Search').click();
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText('tarmac');
});

// Quick look waits one frame before it hears keys (so the Space that opened it does not close it);
// leaving full screen must not make it deaf again until the next frame.
test('quick look hears the Escape right after the one that left full screen', async ({ page, openWindow, signIn, app }) => {
  await page.clock.install();
  const dir = join(app.dir, 'look-keys');
  tree(dir, { 'a.txt': 'a' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await row(main, join(dir, 'a.txt')).click();
  // From here only the test moves the page's frames and timers.
  await pauseClock(main);
  await main.keyboard.press('Space');
  const look = main.getByRole('dialog', { name: 'Quick look' });
  await expect(look).toBeVisible();
  await main.clock.runFor(50);
  await look.getByTitle('Full screen').click();
  await expect(look).toHaveClass(/\bfull\b/);
  await main.keyboard.press('Escape');
  await expect(look).not.toHaveClass(/\bfull\b/);
  await main.keyboard.press('Escape');
  await expect(look).toHaveCount(0);
});

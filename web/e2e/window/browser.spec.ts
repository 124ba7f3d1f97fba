// A browser tile in the real window: the canvas shows a web tile from the platform's state, the
// back end lays a native web view over the tile's hole, and the loopback page it shows is seen in
// the window's own picture exactly where the hole is.
import { execFileSync } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until, type WebDriver } from 'selenium-webdriver';
import type { FakePlatform } from '../support/processes';
import { expect, mainWindowId, signIn, test } from './fixtures';

// A loopback server of one page.
async function pageServer(html: string): Promise<{ url: string; server: Server }> {
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(html);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as { port: number }).port;
  return { url: `http://127.0.0.1:${port}/`, server };
}

// A page of one loud colour, so the native view can be told apart from the canvas in a picture.
const colourPage = () =>
  pageServer('<!doctype html><html><body style="margin:0;background:#ff00ff"><h1>tile page</h1></body></html>');

// A page for the platform to work: a list at its top left, the rest of it blank and pale yellow.
const listPage = () =>
  pageServer(
    '<!doctype html><html><body style="margin:0;background:#ffd"><select id="s" style="margin:10px;width:160px">' +
      '<option>one</option><option>two</option></select><p>nothing else to focus</p></body></html>',
  );

// The colour of one pixel of the main window, as ImageMagick writes it ("srgb(255,0,255)").
function pixel(x: number, y: number): string {
  const dir = mkdtempSync(join(tmpdir(), 'qv-pixel-'));
  try {
    const file = join(dir, 'w.png');
    execFileSync('import', ['-window', mainWindowId(), file]);
    return execFileSync('convert', [file, '-format', `%[pixel:p{${Math.round(x)},${Math.round(y)}}]`, 'info:'], {
      encoding: 'utf8',
    }).trim();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Signs in, shows a web tile of `url` from the platform's state and waits for its native view:
// the tile's pane and the centre and size of its hole.
async function showWebTile(driver: WebDriver, fake: FakePlatform, url: string) {
  await signIn(driver, fake, 'none');
  await fake.control('state', {
    velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true },
    artifacts: [{ id: 'browser-w', title: 'Loopback page', text: url }],
  });
  await driver.executeScript(() => location.reload());
  const pane = '[data-key="artifact:browser-w"]';
  await driver.wait(until.elementLocated(By.css(pane + ' .browser-hole')), 60_000);
  // Live: the hole's own text is gone once the native view stands.
  await driver.wait(
    async () => (await driver.executeScript((s: string) => !document.querySelector(s), pane + ' .browser-hole-text')) === true,
    60_000,
  );
  const hole = (await driver.executeScript((s: string) => {
    const r = document.querySelector(s)!.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width, height: r.height };
  }, pane + ' .browser-hole')) as { x: number; y: number; width: number; height: number };
  return { pane, hole };
}

test('a web tile shows its page in a native view over the hole', async ({ driver, fake, windowShot }) => {
  test.setTimeout(120_000);
  const page = await colourPage();
  try {
    const { hole } = await showWebTile(driver, fake, page.url);
    expect(hole.width).toBeGreaterThan(50);
    await driver.wait(async () => pixel(hole.x, hole.y) === 'srgb(255,0,255)', 30_000);
    // Outside the hole the canvas stays itself.
    expect(pixel(hole.x, 2)).not.toBe('srgb(255,0,255)');
    await windowShot('window-browser-tile');
  } finally {
    page.server.close();
  }
});

test('the platform works a web tile and the person keeps the keyboard and the screen', async ({ driver, fake, windowShot }) => {
  // The bridge's heartbeat, which brings the platform's requests, runs slowly until signed in.
  test.setTimeout(240_000);
  const page = await listPage();
  try {
    const { hole } = await showWebTile(driver, fake, page.url);
    await driver.wait(async () => pixel(hole.x, hole.y) === 'srgb(255,255,221)', 30_000);
    // The person clicks the canvas's empty part: their keyboard is there, no field focused; what
    // the canvas hears is kept. (Without a window manager, the window is given the keyboard.)
    const id = mainWindowId();
    execFileSync('xdotool', ['windowfocus', '--sync', id]);
    const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
    const [wx, wy, ww, wh] = ['X', 'Y', 'WIDTH', 'HEIGHT'].map((k) => Number(new RegExp(`^${k}=(-?\\d+)$`, 'm').exec(g)![1]));
    execFileSync('xdotool', ['mousemove', '--sync', String(wx + Math.round(ww * 0.75)), String(wy + Math.round(wh * 0.75)), 'click', '1']);
    await driver.executeScript(() => {
      (document.activeElement as HTMLElement | null)?.blur();
      (window as any).__heard = [];
      document.addEventListener('keydown', (e) => (window as any).__heard.push(e.key), true);
    });
    // The platform presses Tab in the tile (its page has nothing to focus), right-clicks in it
    // and clicks its list.
    const requests = [
      { id: 'remote-tab', kind: 'browser', tile: 'browser-w', act: 'key', text: 'tab' },
      { id: 'remote-menu', kind: 'browser', tile: 'browser-w', act: 'click', x: 100, y: 120, button: 'right' },
      { id: 'remote-list', kind: 'browser', tile: 'browser-w', act: 'click', x: 40, y: 20 },
    ];
    await fake.route({ method: 'POST', path: '/api/clients/heartbeat', status: 200, body: { requests } });
    const answered = async () =>
      (await fake.requests()).filter((r) => r.path === '/api/clients/result').map((r) => r.json as { requestId: string; ok: boolean });
    await driver.wait(async () => (await answered()).length === requests.length, 180_000);
    expect((await answered()).every((a) => a.ok)).toBe(true);
    // Nothing opened over the window, and the person's next key reaches the canvas.
    await windowShot('window-browser-tile-remote-input');
    execFileSync('xdotool', ['key', 'q']);
    await driver.wait(async () => ((await driver.executeScript(() => (window as any).__heard)) as string[]).includes('q'), 20_000);
    expect(await driver.executeScript(() => document.hasFocus())).toBe(true);
  } finally {
    page.server.close();
  }
});

test('a dialog opened while a web tile holds the keyboard takes it: typed keys and the first Tab reach the dialog', async ({ driver, fake, windowShot }) => {
  test.setTimeout(180_000);
  const page = await listPage();
  try {
    const { hole } = await showWebTile(driver, fake, page.url);
    await driver.wait(async () => pixel(hole.x, hole.y) === 'srgb(255,255,221)', 30_000);
    // The person clicks into the tile: the toolkit's keyboard is the tile's own view now.
    const id = mainWindowId();
    execFileSync('xdotool', ['windowfocus', '--sync', id]);
    const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
    const [wx, wy] = ['X', 'Y'].map((k) => Number(new RegExp(`^${k}=(-?\\d+)$`, 'm').exec(g)![1]));
    execFileSync('xdotool', ['mousemove', '--sync', String(wx + Math.round(hole.x)), String(wy + Math.round(hole.y + hole.height / 4)), 'click', '1']);
    expect(await driver.executeScript(() => document.hasFocus())).toBe(false);
    // "+ Web page" is chosen without a click in the main view (as a remote action would open a
    // dialog): the menu is worked from a script.
    await driver.executeScript(() => {
      if (!document.querySelector('.chat-drawer.open')) (document.querySelector('.drawer-handle') as HTMLElement).click();
    });
    await driver.wait(until.elementLocated(By.css('button[aria-label="Canvas menu"]')), 20_000);
    await driver.executeScript(() => (document.querySelector('button[aria-label="Canvas menu"]') as HTMLElement).click());
    const item = await driver.wait(until.elementLocated(By.xpath("//*[@role='menuitem'][starts-with(normalize-space(.), '+ Web page')]")), 20_000);
    await driver.executeScript((el: HTMLElement) => el.click(), item);
    // The application's own dialog asks, under its own title, not the engine's prompt window.
    const dialog = await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Web page"]')), 20_000);
    expect(await dialog.getText()).toContain('Open a web page on the canvas — an address, or something to search for');
    // Real keys: what the person types lands in the dialog's field, and one Tab moves to its next
    // control, not lost to the tile or the window.
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--clearmodifiers', 'example.test']);
    const field = await dialog.findElement(By.css('input'));
    await driver.wait(async () => (await field.getAttribute('value')) === 'example.test', 20_000);
    execFileSync('xdotool', ['key', 'Tab']);
    await driver.wait(
      async () => (await driver.executeScript(() => (document.activeElement as HTMLElement | null)?.textContent ?? '')) === 'Cancel',
      20_000,
    );
    await windowShot('window-web-page-dialog');
    execFileSync('xdotool', ['key', 'Escape']);
    await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, 20_000);
  } finally {
    page.server.close();
  }
});

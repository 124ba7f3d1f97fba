// A browser tile in the real window: the canvas shows a web tile from the platform's state, the
// back end lays a native web view over the tile's hole, and the loopback page it shows is seen in
// the window's own picture exactly where the hole is.
import { execFileSync } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { expect, mainWindowId, signIn, test } from './fixtures';

// A page of one loud colour, so the native view can be told apart from the canvas in a picture.
async function colourPage(): Promise<{ url: string; server: Server }> {
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><html><body style="margin:0;background:#ff00ff"><h1>tile page</h1></body></html>');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as { port: number }).port;
  return { url: `http://127.0.0.1:${port}/`, server };
}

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

test('a web tile shows its page in a native view over the hole', async ({ driver, fake, windowShot }) => {
  test.setTimeout(120_000);
  const page = await colourPage();
  try {
    await signIn(driver, fake, 'none');
    await fake.control('state', {
      velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true },
      artifacts: [{ id: 'browser-w', title: 'Loopback page', text: page.url }],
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
    expect(hole.width).toBeGreaterThan(50);
    await driver.wait(async () => pixel(hole.x, hole.y) === 'srgb(255,0,255)', 30_000);
    // Outside the hole the canvas stays itself.
    expect(pixel(hole.x, 2)).not.toBe('srgb(255,0,255)');
    await windowShot('window-browser-tile');
  } finally {
    page.server.close();
  }
});

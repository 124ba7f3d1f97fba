// The chat drawer over a browser tile in the real window: while a native web view lies under it,
// the drawer is drawn in a float window of its own. That window takes the size of what it draws,
// its menu opens whole inside it, and every control is reached with the person's own pointer
// (real X input); a click on the handle opens the drawer and toggles nothing.
import { execFileSync } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { By, until, type WebDriver } from 'selenium-webdriver';
import { e2eOut } from '../support/processes';
import { expect, mainWindowId, signIn, test } from './fixtures';

async function pageServer(html: string): Promise<{ url: string; server: Server }> {
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(html);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${(server.address() as { port: number }).port}/`, server };
}

interface Box {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
}
interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
interface Layout {
  window: { w: number; h: number };
  box: Rect;
  handle: Rect | null;
  side: { label: string; rect: Rect }[];
  text: Rect | null;
  send: Rect | null;
  menu: { label: string; rect: Rect }[];
  menuPanel: Rect | null;
}

function geometry(id: string): Box {
  const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  const [x, y, w, h] = ['X', 'Y', 'WIDTH', 'HEIGHT'].map((k) => Number(new RegExp(`^${k}=(-?\\d+)$`, 'm').exec(g)![1]));
  return { id, x, y, w, h };
}

// The chat float: the visible window of the application, not the main one, whose bottom is the
// main window's.
function chatFloat(): Box | null {
  const main = geometry(mainWindowId());
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'quorvane'], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  for (const id of ids) {
    if (id === main.id) continue;
    const g = geometry(id);
    if (Math.abs(g.y + g.h - (main.y + main.h)) <= 2) return g;
  }
  return null;
}

const moveTo = (x: number, y: number) => execFileSync('xdotool', ['mousemove', '--sync', String(Math.round(x)), String(Math.round(y))]);
const clickAt = (x: number, y: number) => {
  moveTo(x, y);
  execFileSync('xdotool', ['click', '1']);
};
const centre = (f: Box, r: Rect) => [f.x + r.x + r.w / 2, f.y + r.y + r.h / 2] as const;

// Where the float's controls lie, as its page tells on request. The request is an event that no
// page keeps, so it is asked again until an answer comes (the float's page may still be loading).
async function probe(driver: WebDriver): Promise<Layout> {
  await driver.executeScript(() => {
    (window as any).__floatLayout = null;
    (window as any).__probeAt = 0;
  });
  let layout: Layout | null = null;
  await driver.wait(async () => {
    layout = (await driver.executeScript(() => {
      const w = window as any;
      if (w.__floatLayout === null && Date.now() - w.__probeAt >= 300) {
        w.__probeAt = Date.now();
        w.__QV__.emit('float:probe', {});
      }
      return w.__floatLayout;
    })) as Layout | null;
    return layout !== null;
  }, 20_000);
  return layout!;
}

function shot(name: string): string {
  const dir = join(e2eOut, 'screenshots');
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  execFileSync('import', ['-window', 'root', path]);
  return path;
}

const inside = (r: Rect, w: { w: number; h: number }) => r.x >= 0 && r.y >= 0 && r.x + r.w <= w.w + 0.5 && r.y + r.h <= w.h + 0.5;

test('the chat drawer over a browser tile is whole, its menu too, and its handle opens it', async ({ driver, fake }) => {
  test.setTimeout(240_000);
  const page = await pageServer('<!doctype html><html><body style="margin:0;background:#ff00ff"><h1>tile page</h1></body></html>');
  try {
    await signIn(driver, fake, 'none');
    await fake.control('state', {
      velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true },
      artifacts: [{ id: 'browser-w', title: 'Loopback page', text: page.url }],
    });
    await driver.executeScript(() => location.reload());
    const pane = '[data-key="artifact:browser-w"]';
    await driver.wait(until.elementLocated(By.css(pane + ' .browser-hole')), 60_000);
    // The tile fills the canvas, so its native view lies under the drawer.
    await driver.executeScript((s: string) => {
      const el = document.querySelector(s) as HTMLElement;
      el.style.cssText += ';position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:5';
    }, pane);
    await driver.wait(async () => (await driver.executeScript(() => document.body.classList.contains('float-host'))) === true, 60_000);
    // What the drawer asks of the canvas, and the float's answers to a probe.
    await driver.executeScript(() => {
      const w = window as any;
      w.__intents = [];
      w.__QV__.listen('canvas:float-intent', (e: any) => w.__intents.push(e.payload?.kind));
      w.__QV__.listen('float:layout', (e: any) => (w.__floatLayout = e.payload));
    });

    // The person's pointer comes near the bottom: the handle shows, where the drawer's handle is.
    const main = geometry(mainWindowId());
    moveTo(main.x + main.w / 2, main.y + main.h - 60);
    let float: Box | null = null;
    await driver.wait(async () => (float = chatFloat()) !== null, 30_000);
    let closed = await probe(driver);
    expect(closed.handle).not.toBeNull();
    const [hx, hy] = centre(float!, closed.handle!);
    expect(Math.abs(hx - (main.x + main.w / 2))).toBeLessThanOrEqual(2);
    expect(float!.y + float!.h).toBe(main.y + main.h);

    // A click on the handle opens the drawer and toggles nothing.
    clickAt(hx, hy);
    await driver.wait(async () => (float = chatFloat()) !== null && float.w > 400, 30_000);
    let open = await probe(driver);
    // The window holds what it draws, at the size it asked for.
    await driver.wait(async () => {
      open = await probe(driver);
      float = chatFloat();
      return float !== null && Math.abs(float.h - Math.ceil(open.box.h)) <= 1 && Math.abs(float.w - Math.ceil(open.box.w)) <= 1;
    }, 30_000);
    expect(inside(open.box, open.window)).toBe(true);
    for (const r of [open.text!, open.send!, ...open.side.map((s) => s.rect)]) expect(inside(r, open.window)).toBe(true);
    expect(open.side.map((s) => s.label)).toContain('Canvas menu');
    expect(((await driver.executeScript(() => (window as any).__intents)) as string[]).filter((k) => k === 'mute' || k === 'deafen')).toEqual([]);
    // The handle is still under the pointer, at the bottom centre.
    const [ox, oy] = centre(float!, open.handle!);
    expect(Math.abs(ox - hx)).toBeLessThanOrEqual(2);
    expect(Math.abs(oy - hy)).toBeLessThanOrEqual(2);
    shot('window-chat-float-open');

    // The menu opens whole inside the float; Settings and Sign out are reached with the pointer.
    const menuButton = open.side.find((s) => s.label === 'Canvas menu')!;
    const [mx, my] = centre(float!, menuButton.rect);
    clickAt(mx, my);
    let menu: Layout = open;
    await driver.wait(async () => {
      menu = await probe(driver);
      float = chatFloat();
      return menu.menu.length > 0 && float !== null && Math.abs(float.h - Math.ceil(menu.box.h)) <= 1;
    }, 30_000);
    expect(inside(menu.menuPanel!, menu.window)).toBe(true);
    // It opens above its button, which stays under the pointer: a second click closes it.
    const [nx, ny] = centre(float!, menu.side.find((s) => s.label === 'Canvas menu')!.rect);
    expect(Math.abs(nx - mx)).toBeLessThanOrEqual(2);
    expect(Math.abs(ny - my)).toBeLessThanOrEqual(2);
    const settings = menu.menu.find((m) => m.label.includes('Settings'));
    const signOut = menu.menu.find((m) => m.label.includes('Sign out'));
    expect(settings && signOut).toBeTruthy();
    shot('window-chat-float-menu');
    // An entry scrolled out of the panel comes into it with the keyboard's End.
    if (!inside(settings!.rect, { w: menu.window.w, h: menu.menuPanel!.y + menu.menuPanel!.h })) {
      execFileSync('xdotool', ['key', 'End']);
      menu = await probe(driver);
    }
    const settingsNow = menu.menu.find((m) => m.label.includes('Settings'))!;
    expect(inside(settingsNow.rect, menu.window)).toBe(true);
    clickAt(...centre(float!, settingsNow.rect));
    await driver.wait(async () => ((await driver.executeScript(() => (window as any).__intents)) as string[]).includes('menu'), 20_000);
    await driver.wait(until.elementLocated(By.css('[role="dialog"]')), 20_000);
    expect(((await driver.executeScript(() => (window as any).__intents)) as string[]).filter((k) => k === 'mute' || k === 'deafen')).toEqual([]);
  } finally {
    page.server.close();
  }
});

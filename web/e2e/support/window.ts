// The real window under WebDriver: Debian's WebKitWebDriver starts the built application (GTK +
// WebKitGTK, what ships) and drives its main window. The application allows this only with the
// test bridge on, so the driver is started with QUORVANE_TEST_BRIDGE in its environment, which
// it passes on to the application, together with a throw-away home and a private keyring.
import { existsSync, mkdirSync, readFileSync, writeFileSync, chmodSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { appExe, Child, isolatedEnv, waitFor, withPrivateKeyring } from './processes';

export const WEBDRIVER = process.env.QV_WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address() as { port: number };
      s.close(() => resolve(port));
    });
  });
}

export interface RealWindow {
  driver: WebDriver;
  /** Addresses the application opened with the desktop's default handler (sign-in pages, links). */
  opened(): string[];
  /** The application's and the driver's output so far. */
  output(): string;
  stop(): Promise<void>;
}

// Addresses the application hands to the desktop are recorded instead of opening a browser.
function recordOpenedUrls(env: NodeJS.ProcessEnv, dir: string): string {
  const log = join(dir, 'opened-urls.txt');
  const script = join(dir, 'open-url.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const apps = join(env.XDG_DATA_HOME!, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'qv-test-open-url.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test URL recorder\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  writeFileSync(join(env.XDG_CONFIG_HOME!, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=qv-test-open-url.desktop\nx-scheme-handler/https=qv-test-open-url.desktop\n');
  return log;
}

// Each window gets an X server of its own: windows of tests running side by side on one display
// take each other's keyboard focus and selection, so typed text could land in the wrong window.
// The server picks a free display number and writes it to fd 3 once it accepts clients.
async function startXServer(): Promise<{ display: string; stop(): Promise<void> }> {
  const child = new Child('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], process.env, undefined, 1);
  const display = await new Promise<string>((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${child.output}`)), 20_000);
    child.proc.stdio[3]!.on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(':' + text.trim());
      }
    });
    child.proc.once('exit', () => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited: ${child.output}`));
    });
  });
  return { display, stop: () => child.stop() };
}

/** Starts WebKitWebDriver and a session on the built application's main window. */
// `appEnv` adds to the application's environment (the driver passes its own on).
export async function startRealWindow(appEnv: NodeJS.ProcessEnv = {}): Promise<RealWindow> {
  for (const [what, p] of [['quorvane', appExe], ['WebKitWebDriver (package webkit2gtk-driver)', WEBDRIVER]]) {
    if (!existsSync(p)) throw new Error(`${what} not found at ${p}`);
  }
  const x = await startXServer();
  // Pictures of the window (xdotool, import) are taken from this test's server too.
  const outerDisplay = process.env.DISPLAY;
  process.env.DISPLAY = x.display;
  const iso = isolatedEnv('qv-window-');
  const openedLog = recordOpenedUrls(iso.env, iso.dir);
  // The driver sends a double click's presses as separate events in real time, and GTK counts
  // them as one double click only within its double-click time (400 ms by default), which a
  // loaded machine can exceed between two events; the throw-away profile allows two seconds.
  mkdirSync(join(iso.env.XDG_CONFIG_HOME!, 'gtk-3.0'), { recursive: true });
  writeFileSync(join(iso.env.XDG_CONFIG_HOME!, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-double-click-time=2000\n');
  const port = await freePort();
  const [cmd, args] = withPrivateKeyring(WEBDRIVER, [`--port=${port}`, '--host=127.0.0.1']);
  const env: NodeJS.ProcessEnv = { ...iso.env, ...appEnv, DISPLAY: x.display, QUORVANE_TEST_BRIDGE: join(iso.dir, 'bridge.json') };
  delete env.QUORVANE_HEADLESS;
  const child = new Child(cmd, args, env);
  let driver: WebDriver | undefined;
  const stop = async () => {
    // Ending the session ends the application; a driver stuck on a command gets killed instead.
    await Promise.race([driver?.quit().catch(() => {}), new Promise((r) => setTimeout(r, 10_000))]);
    await child.stop();
    iso.remove();
    await x.stop();
    if (outerDisplay === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = outerDisplay;
  };
  try {
    const url = `http://127.0.0.1:${port}`;
    await waitFor('WebKitWebDriver', async () => {
      if (child.exited) throw new Error(`WebKitWebDriver exited: ${child.output}`);
      return (await fetch(`${url}/status`)).ok;
    });
    // No browser name: the driver would compare it with the application's own.
    const caps = new Capabilities({ 'webkitgtk:browserOptions': { binary: appExe, args: [] } });
    driver = WebDriver.createSession(new Executor(new HttpClient(url)), caps);
    await driver.getSession();
    return {
      driver,
      opened: () => (existsSync(openedLog) ? readFileSync(openedLog, 'utf8').split('\n').filter(Boolean) : []),
      output: () => child.output,
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}

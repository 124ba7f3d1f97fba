// Starting and stopping what the browser tests drive: the standalone fake platform and the built
// application with its loopback test bridge, each application in a throw-away home, data folder
// and private keyring on a private D-Bus session, so no test sees another's settings or token
// and none touches the real user's files.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const buildDir = resolve(process.env.QV_BUILD_DIR ?? join(import.meta.dirname, '..', '..', '..', 'build'));
export const appExe = join(buildDir, 'quorvane');
export const fakeExe = join(buildDir, 'tests', 'fakeplatform_server');
// Everything the browser tests leave for a person to look at: failure traces, screenshots.
export const e2eOut = join(buildDir, 'e2e');
export const STEP_MS = 20000;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function waitFor<T>(what: string, fn: () => T | Promise<T>, ms = STEP_MS): Promise<NonNullable<T>> {
  const end = Date.now() + ms;
  let last: unknown;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v as NonNullable<T>;
    } catch (e) {
      last = e;
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? ': ' + last.message : ''}`);
}

export class Child {
  output = '';
  readonly proc: ChildProcess;
  // `extraPipes` opens that many more pipes from the child, at fd 3 and up.
  constructor(cmd: string, args: string[], env: NodeJS.ProcessEnv, cwd?: string, extraPipes = 0) {
    // A process group of its own, so stopping it also ends the D-Bus session and keyring.
    const stdio = ['ignore', 'pipe', 'pipe', ...Array<'pipe'>(extraPipes).fill('pipe')] as const;
    this.proc = spawn(cmd, args, { env, cwd, detached: true, stdio: [...stdio] });
    this.proc.stdout!.on('data', (d) => (this.output += d));
    this.proc.stderr!.on('data', (d) => (this.output += d));
  }
  get exited() {
    return this.proc.exitCode !== null || this.proc.signalCode !== null;
  }
  async stop() {
    if (this.exited) return;
    const gone = new Promise((r) => this.proc.once('exit', r));
    const signal = (s: NodeJS.Signals) => {
      try {
        process.kill(-this.proc.pid!, s);
      } catch {
        // already gone
      }
    };
    signal('SIGTERM');
    if (await Promise.race([gone.then(() => true), sleep(3000).then(() => false)])) return;
    signal('SIGKILL');
    await gone;
  }
}

export interface FakePlatform {
  url: string;
  token: string;
  child: Child;
  /** Programs one canned answer: {method, path, status, body, delayMs, hang, drop, public}. */
  route(spec: Record<string, unknown>): Promise<unknown>;
  /** Every request so far, except those of the control API. */
  requests(): Promise<{ method: string; path: string; query: string; json: unknown; headers: Record<string, string>; bodyBase64: string }[]>;
  /** Forgets programmed routes and the record, and puts the model back to its first state. */
  reset(): Promise<unknown>;
  /** Any other control call under /__fake/. */
  control(path: string, body?: unknown): Promise<any>;
  stop(): Promise<void>;
}

export async function startFakePlatform(): Promise<FakePlatform> {
  if (!existsSync(fakeExe)) throw new Error(`fakeplatform_server not found at ${fakeExe} (build first)`);
  const token = 'e2e-token-' + Math.random().toString(16).slice(2);
  const child = new Child(fakeExe, ['--port', '0', '--token', token], process.env);
  const port = await waitFor('the fake platform', () => {
    if (child.exited) throw new Error(`fake platform exited: ${child.output}`);
    const line = child.output.split('\n').find((l) => l.startsWith('{'));
    return line ? (JSON.parse(line).port as number) : null;
  });
  const url = `http://127.0.0.1:${port}`;
  const control = async (path: string, body?: unknown) => {
    const r = await fetch(url + '/__fake/' + path.replace(/^\/?(__fake\/)?/, ''), {
      method: body === undefined ? 'GET' : 'POST',
      body: body === undefined ? undefined : JSON.stringify(body),
      headers: { 'content-type': 'application/json' },
    });
    if (!r.ok) throw new Error(`fake platform ${path}: HTTP ${r.status} ${await r.text()}`);
    return r.json();
  };
  return {
    url,
    token,
    child,
    control,
    route: (spec) => control('route', spec),
    requests: () => control('requests'),
    reset: () => control('reset', {}),
    stop: () => child.stop(),
  };
}

/** A throw-away home, XDG folders and temp folder; removed by the returned function. */
export function isolatedEnv(prefix: string): { env: NodeJS.ProcessEnv; dir: string; remove: () => void } {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  for (const d of ['home', 'data', 'config', 'cache', 'runtime', 'tmp']) mkdirSync(join(dir, d), { mode: 0o700 });
  const env: NodeJS.ProcessEnv = { ...process.env };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.GNOME_KEYRING_CONTROL;
  Object.assign(env, {
    HOME: join(dir, 'home'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_RUNTIME_DIR: join(dir, 'runtime'),
    TMPDIR: join(dir, 'tmp'),
    no_proxy: '127.0.0.1,localhost,::1',
    NO_PROXY: '127.0.0.1,localhost,::1',
    // No accessibility bridge: nothing reads it, and on a busy machine GTK's wait for the private
    // bus to start the accessibility services holds the window's main loop. The web processes
    // have a bridge of their own, kept off by an empty bus address.
    NO_AT_BRIDGE: '1',
    WEBKIT_A11Y_BUS_ADDRESS: '',
    // The media engine's list of its plug-ins, made once for all tests as it is once on a person's
    // machine: with a throw-away cache each window's first sound or video would first load every
    // plug-in to make it, which on a busy machine takes longer than a step may wait.
    GST_REGISTRY: join(e2eOut, 'gstreamer-registry.bin'),
  });
  return {
    env,
    dir,
    remove: () => {
      endProcessesOf(join(dir, 'data'));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The folder goes only once nothing given it runs any more: the application (ended through its
// driver, which does not wait for it), the terminal host (which outlives the application on purpose,
// so that sessions survive a restart) with its shells, and any reader they started. Each may still
// write into the folder while it stops, and a file made during the removal fails it.
function endProcessesOf(dataDir: string) {
  const mark = `XDG_DATA_HOME=${dataDir}`;
  const ours = () =>
    readdirSync('/proc')
      .filter((name) => /^\d+$/.test(name) && Number(name) !== process.pid)
      .filter((name) => {
        try {
          if (/^\d+ \(.*\) Z/s.test(readFileSync(`/proc/${name}/stat`, 'utf8'))) return false;
          return readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(mark);
        } catch {
          return false; // gone meanwhile, or not ours to read
        }
      })
      .map(Number);
  const signal = (pids: number[], s: NodeJS.Signals) => {
    for (const pid of pids) {
      try {
        process.kill(pid, s);
      } catch {
        // gone meanwhile
      }
    }
  };
  const waitGone = (ms: number) => {
    const end = Date.now() + ms;
    let left = ours();
    while (left.length && Date.now() < end) {
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
      left = ours();
    }
    return left;
  };
  signal(ours(), 'SIGTERM');
  const stuck = waitGone(10_000);
  if (!stuck.length) return;
  signal(stuck, 'SIGKILL');
  const left = waitGone(5_000);
  if (left.length) throw new Error(`processes of ${dataDir} outlived SIGKILL: ${left.join(' ')}`);
}

/** Wraps a command so it runs on a private D-Bus session with an unlocked, private keyring. */
export function withPrivateKeyring(cmd: string, args: string[]): [string, string[]] {
  const script =
    'eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"; export GNOME_KEYRING_CONTROL; exec "$@"';
  return ['dbus-run-session', ['--', 'sh', '-c', script, 'sh', cmd, ...args]];
}

export interface App {
  base: string;
  token: string;
  child: Child;
  /** The address a window with that label and query opens. */
  url(label?: string, query?: string): string;
  /** A folder of the application's own (removed with it) for files a test makes or saves. */
  dir: string;
  /**
   * Answers the next dialogs, in order: a path, a list of paths (several files) or null (the
   * person closed it). Unanswered dialogs count as closed.
   */
  answerDialogs(answers: Array<string | string[] | null>): void;
  stop(): Promise<void>;
}

/** Starts the built application headless, serving its pages and commands over the test bridge. */
export async function startApp(extraEnv: NodeJS.ProcessEnv = {}): Promise<App> {
  if (!existsSync(appExe)) throw new Error(`quorvane not found at ${appExe} (build first)`);
  const iso = isolatedEnv('qv-e2e-');
  const file = join(iso.dir, 'bridge.json');
  const dialogs = join(iso.dir, 'dialogs.json');
  const [cmd, args] = withPrivateKeyring(appExe, []);
  const child = new Child(cmd, args, {
    ...iso.env,
    QUORVANE_TEST_BRIDGE: file,
    QUORVANE_HEADLESS: '1',
    QUORVANE_TEST_DIALOGS: dialogs,
    ...extraEnv,
  });
  const stop = async () => {
    await child.stop();
    iso.remove();
  };
  try {
    const info = await waitFor('the test bridge', () => {
      if (child.exited) throw new Error(`quorvane exited with ${child.proc.exitCode}: ${child.output}`);
      if (!existsSync(file)) return null;
      const text = readFileSync(file, 'utf8');
      return text.trim() ? (JSON.parse(text) as { port: number; token: string }) : null;
    });
    const base = `http://127.0.0.1:${info.port}`;
    return {
      base,
      token: info.token,
      child,
      url: (label = 'main', query = '') => `${base}/index.html?${query}${query ? '&' : ''}token=${info.token}&label=${label}`,
      dir: join(iso.dir, 'tmp'),
      answerDialogs: (answers) => writeFileSync(dialogs, JSON.stringify(answers), { mode: 0o600 }),
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}

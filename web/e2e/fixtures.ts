// Playwright fixtures for the pages' browser tests. Import `test` and `expect` from here instead
// of '@playwright/test'.
//
// Per test file, the worker starts one fake platform and one built application (headless, test
// bridge on, its own home and keyring); the tests of that file share them, the next file gets
// fresh ones. The fake platform is reset before every test, so routes and state set by one test
// never leak into the next; the application's own settings do carry over within a file.
//
//   fake          the fake platform: fake.url, fake.token, fake.route({...}), fake.requests(),
//                 fake.state() / fake.setState({...}), fake.behave({...}), fake.control(path, body)
//   app           the application: app.url(label, query), app.base, app.token
//   openWindow    opens a page as one of the app's windows: openWindow('main'), openWindow('float-hud', 'float=hud')
//   invoke        a command through a page's bridge: invoke(page, 'get_state')
//   signIn        points the app at the fake platform and stores the fake's token (no page needed
//                 afterwards: reload or open the main window)
//   shot          saves a screenshot under <build>/e2e/screenshots/<name>.png for reviewers
//
// Time: use Playwright's page.clock (install it before the page loads: `await page.clock.install()`
// then `openWindow(..., { page })`) to run the pages' timers forward instead of waiting.
import { test as base, expect, type BrowserContext, type Page } from '@playwright/test';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { e2eOut, startApp, startFakePlatform, STEP_MS, type App, type FakePlatform } from './support/processes';

export { expect };
export type { App };

export interface Fake extends FakePlatform {
  /** The assistant's state record as the fake platform holds it now. */
  state(): Promise<any>;
  /** Merges members into the assistant's state record (a test sets the state directly). */
  setState(patch: Record<string, unknown>): Promise<any>;
  /** Per-route behaviour for the next calls: {method, path, delayMs?, status?, body?, hang?, times?}. */
  behave(spec: Record<string, unknown>): Promise<any>;
}

interface FileEnv {
  file: string;
  fake: Fake;
  app: App;
}

// One application and fake platform per test file, kept in the worker between its tests.
class PerFile {
  private current: FileEnv | null = null;
  async forFile(file: string, appEnv: NodeJS.ProcessEnv = {}): Promise<FileEnv> {
    if (this.current?.file === file && !this.current.app.child.exited) return this.current;
    await this.close();
    const raw = await startFakePlatform();
    let app: App;
    try {
      app = await startApp(appEnv);
    } catch (e) {
      await raw.stop();
      throw e;
    }
    const fake: Fake = {
      ...raw,
      state: () => raw.control('state'),
      setState: (patch) => raw.control('state', patch),
      behave: (spec) => raw.control('behave', spec),
    };
    this.current = { file, fake, app };
    return this.current;
  }
  async close() {
    const c = this.current;
    this.current = null;
    if (c) await Promise.all([c.app.stop(), c.fake.stop()]);
  }
}

type OpenWindow = (label?: string, query?: string, opts?: { page?: Page }) => Promise<Page>;

export const test = base.extend<
  {
    env: FileEnv;
    fake: Fake;
    app: App;
    openWindow: OpenWindow;
    invoke: (page: Page, cmd: string, args?: Record<string, unknown>) => Promise<any>;
    signIn: (page: Page) => Promise<void>;
    shot: (page: Page, name: string) => Promise<string>;
  },
  { perFile: PerFile; appEnv: NodeJS.ProcessEnv }
>({
  // Extra environment for the file's application (a spec sets it with test.use({ appEnv })).
  appEnv: [{}, { scope: 'worker', option: true }],
  perFile: [
    async ({}, use) => {
      const p = new PerFile();
      await use(p);
      await p.close();
    },
    { scope: 'worker' },
  ],
  env: async ({ perFile, appEnv }, use, testInfo) => {
    const env = await perFile.forFile(testInfo.file, appEnv);
    await env.fake.reset();
    await use(env);
    if (testInfo.status !== testInfo.expectedStatus) {
      await testInfo.attach('application output', { body: env.app.child.output.slice(-20000), contentType: 'text/plain' });
      await testInfo.attach('fake platform output', { body: env.fake.child.output.slice(-20000), contentType: 'text/plain' });
    }
  },
  fake: async ({ env }, use) => use(env.fake),
  app: async ({ env }, use) => use(env.app),
  openWindow: async ({ context, app }, use) => {
    const open: OpenWindow = async (label = 'main', query = '', opts = {}) => {
      const page = opts.page ?? (await (context as BrowserContext).newPage());
      await page.goto(app.url(label, query));
      await page.waitForSelector('#root[data-root]', { timeout: STEP_MS });
      return page;
    };
    await use(open);
  },
  invoke: async ({}, use) =>
    use((page, cmd, args = {}) => page.evaluate(([c, a]) => (window as any).__QV__.invoke(c, a), [cmd, args] as const)),
  signIn: async ({ fake, invoke }, use) =>
    use(async (page) => {
      await invoke(page, 'set_base_url', { url: fake.url });
      await invoke(page, 'save_token', { token: fake.token });
    }),
  shot: async ({}, use) =>
    use(async (page, name) => {
      const dir = join(e2eOut, 'screenshots');
      mkdirSync(dir, { recursive: true });
      const path = join(dir, `${name}.png`);
      await page.screenshot({ path, fullPage: true });
      return path;
    }),
});

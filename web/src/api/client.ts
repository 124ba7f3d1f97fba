// The service client: the pages' only way to the back end. One method per command, named as the
// command in camelCase, taking the command's arguments by position in the order of the command
// table. The table itself is generated from the back end's declaration (commands.gen.ts).
import { COMMANDS, type CommandArgs, type CommandName, type CommandParams, type CommandResults } from './commands.gen';
import { isAuthLost, raiseAuthLost } from './auth';

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

type Camel<S extends string> = S extends `${infer H}_${infer T}` ? `${H}${Capitalize<Camel<T>>}` : S;

export function camelName(command: string): string {
  if (command === 'credits_status') return 'credits';
  return command.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
}

export interface FilesListOptions {
  showHidden?: boolean;
  limit?: number;
  sortBy?: string;
  sortDesc?: boolean;
}

type Bytes = ArrayBuffer | ArrayBufferView | ArrayLike<number>;

// Methods whose arguments the page shapes before sending.
interface ShapedMethods {
  createProject(name: string, description?: string | null): Promise<any>;
  updateProject(slug: string, name: string, description?: string | null): Promise<any>;
  setProjectIcon(slug: string, url?: string | null): Promise<any>;
  generateProjectIcon(project: string, url?: string | null): Promise<any>;
  consoleOpen(project: string, session: string, fresh?: boolean, cols?: number | null, rows?: number | null): Promise<any>;
  klymeSend(id: string, text: string, screen?: boolean): Promise<any>;
  credits(fresh?: boolean): Promise<any>;
  voicePlay(b64: string, boostMb?: number): Promise<any>;
  browserVideo(id: string, action: string, value?: number): Promise<any>;
  listAssets(project: string, path?: string): Promise<any>;
  listFiles(project: string, path?: string): Promise<any>;
  filesList(dir: string, options?: FilesListOptions): Promise<any>;
  filesDropUpload(dir: string, name: string, bytes: Bytes): Promise<any>;
  voiceTranscribe(audio: Bytes): Promise<any>;
}

// Methods that never reach the back end on the desktop.
interface LocalMethods {
  releaseAssetUrl(project: string, version: string, filename: string): Promise<never>;
  downloadRelease(project: string, version: string, filename: string): Promise<never>;
  webAppUrl(project: string, version: string, filename: string): Promise<never>;
  embedCheck(url: string): Promise<{ url: string; framable: null; reason: string }>;
}

type Shaped = 'create_project' | 'update_project' | 'set_project_icon' | 'generate_project_icon' | 'console_open'
  | 'klyme_send' | 'credits_status' | 'voice_play' | 'browser_video' | 'list_assets' | 'list_files' | 'files_list'
  | 'files_drop_upload' | 'voice_transcribe';

// notify is not a client method: the shell's notification helper calls it directly.
type Plain = Exclude<CommandName, Shaped | 'notify'>;

export type ApiClient = {
  [N in Plain as Camel<N>]: (...args: CommandParams[N]) => Promise<CommandResults[N]>;
} & ShapedMethods & LocalMethods;

export const RELEASE_TEXT = 'the desktop app installs releases rather than downloading them';
export const WEB_APP_TEXT = 'the desktop app opens an installed web app from disk (open_web_app)';
export const EMBED_REASON = 'a desktop browser tile is a real webview — nothing can refuse it';

// Largest file files_drop_upload takes (the back end's limit); larger files go through the
// picker (files_upload), which reads them from disk.
export const DROP_UPLOAD_MAX_BYTES = 16 * 1048576;

function byteLength(b: Bytes): number {
  if (b instanceof ArrayBuffer) return b.byteLength;
  if (ArrayBuffer.isView(b)) return b.byteLength;
  return b.length;
}

function toByteArray(b: Bytes): number[] {
  if (b instanceof ArrayBuffer) return Array.from(new Uint8Array(b));
  if (ArrayBuffer.isView(b)) return Array.from(new Uint8Array(b.buffer, b.byteOffset, b.byteLength));
  return Array.from(b);
}

// Sends one command with exactly the keys of its row; a key whose value is undefined is left out.
export function callCommand<N extends CommandName>(invoke: Invoke, name: N, args: CommandArgs[N]): Promise<any> {
  const sent: Record<string, unknown> = {};
  for (const spec of COMMANDS[name].args) {
    const v = (args as Record<string, unknown>)[spec.key];
    if (v !== undefined) sent[spec.key] = v;
  }
  return invoke(name, sent);
}

// The command table object: every method calls its command, nothing else.
export function createCommandTable(invoke: Invoke): ApiClient {
  const table: Record<string, unknown> = {};
  for (const name of Object.keys(COMMANDS) as CommandName[]) {
    if (name === 'notify') continue;
    const keys = COMMANDS[name].args.map((a) => a.key);
    table[camelName(name)] = (...params: unknown[]) => {
      const args: Record<string, unknown> = {};
      keys.forEach((k, i) => (args[k] = params[i]));
      return callCommand(invoke, name, args as CommandArgs[typeof name]);
    };
  }
  const shaped: ShapedMethods = {
    createProject: (name, description) => callCommand(invoke, 'create_project', { name, description: description ?? '' }),
    updateProject: (slug, name, description) =>
      callCommand(invoke, 'update_project', { slug, name, description: description ?? null }),
    setProjectIcon: (slug, url) => callCommand(invoke, 'set_project_icon', { slug, url: url ?? null }),
    generateProjectIcon: (project, url) => callCommand(invoke, 'generate_project_icon', { project, url: url ?? null }),
    consoleOpen: (project, session, fresh, cols, rows) =>
      callCommand(invoke, 'console_open', { project, session, fresh: fresh ?? false, cols, rows }),
    klymeSend: (id, text, screen) => callCommand(invoke, 'klyme_send', { id, text, screen: screen ?? false }),
    credits: (fresh) => callCommand(invoke, 'credits_status', { fresh: fresh ?? false }),
    voicePlay: (b64, boostMb) => callCommand(invoke, 'voice_play', { b64, boostMb: boostMb ?? 0 }),
    browserVideo: (id, action, value) => callCommand(invoke, 'browser_video', { id, action, value: value ?? 0 }),
    listAssets: (project, path) => callCommand(invoke, 'list_assets', { project, path: path ?? '' }),
    listFiles: (project, path) => callCommand(invoke, 'list_files', { project, path: path ?? '' }),
    filesList: (dir, options) =>
      callCommand(invoke, 'files_list', {
        dir,
        showHidden: options?.showHidden,
        limit: options?.limit,
        sortBy: options?.sortBy,
        sortDesc: options?.sortDesc,
      }),
    filesDropUpload: (dir, name, bytes) => {
      // The bytes travel as a JSON array of numbers, many times the file's size: a large
      // drop is refused here, before that array is built (the back end checks it again).
      const size = byteLength(bytes);
      if (size > DROP_UPLOAD_MAX_BYTES) {
        return Promise.reject(`${name} is too big to drop in this way (${Math.floor(size / 1048576)} MB)`);
      }
      return callCommand(invoke, 'files_drop_upload', { dir, name, bytes: toByteArray(bytes) });
    },
    voiceTranscribe: (audio) => callCommand(invoke, 'voice_transcribe', { audio: toByteArray(audio) }),
  };
  const local: LocalMethods = {
    releaseAssetUrl: () => Promise.reject(RELEASE_TEXT),
    downloadRelease: () => Promise.reject(RELEASE_TEXT),
    webAppUrl: () => Promise.reject(WEB_APP_TEXT),
    embedCheck: (url) => Promise.resolve({ url, framable: null, reason: EMBED_REASON }),
  };
  return Object.assign(table, shaped, local) as unknown as ApiClient;
}

// Wraps the table so that every rejection first applies the lost sign-in rule and then rejects
// with the same error, unchanged. Properties that are not functions pass through.
export function withAuthWatch<T extends object>(table: T, onLost: () => void = raiseAuthLost): T {
  return new Proxy(table, {
    get(target, prop, receiver) {
      const v = Reflect.get(target, prop, receiver);
      if (typeof v !== 'function') return v;
      return (...args: unknown[]) => {
        let p: Promise<unknown>;
        try {
          p = Promise.resolve(v.apply(target, args));
        } catch (e) {
          p = Promise.reject(e);
        }
        return p.catch((e) => {
          if (isAuthLost(e)) onLost();
          throw e;
        });
      };
    },
  });
}

export function createApiClient(invoke: Invoke): ApiClient {
  return withAuthWatch(createCommandTable(invoke));
}

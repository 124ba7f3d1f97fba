import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { COMMANDS, COMMAND_COUNT, SYNC_COMMAND_COUNT, type CommandName } from '../src/api/commands.gen';
import {
  DROP_UPLOAD_MAX_BYTES, EMBED_REASON, RELEASE_TEXT, WEB_APP_TEXT, camelName, createApiClient, createCommandTable, withAuthWatch,
} from '../src/api/client';

function recorder() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke = vi.fn((cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    return Promise.resolve(null);
  });
  return { calls, invoke };
}

const names = Object.keys(COMMANDS) as CommandName[];

describe('command table', () => {
  it('holds every command with its mode', () => {
    expect(names).toHaveLength(209);
    expect(COMMAND_COUNT).toBe(209);
    expect(names.filter((n) => COMMANDS[n].mode === 'sync')).toHaveLength(35);
    expect(SYNC_COMMAND_COUNT).toBe(35);
  });
});

describe('service client', () => {
  it('has one method per command but notify, named in camelCase, sending exactly the row keys', async () => {
    const { calls, invoke } = recorder();
    const client = createCommandTable(invoke) as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
    for (const name of names) {
      const method = camelName(name);
      if (name === 'notify') {
        expect(client[method]).toBeUndefined();
        continue;
      }
      expect(typeof client[method], method).toBe('function');
      const row = COMMANDS[name].args;
      const given = row.map((_a, i) => `v${i}`);
      calls.length = 0;
      if (name === 'files_list') await client[method]('v0', { showHidden: 'v1', limit: 'v2', sortBy: 'v3', sortDesc: 'v4' });
      else if (name === 'files_drop_upload') await client[method]('v0', 'v1', new Uint8Array([1, 2]));
      else if (name === 'voice_transcribe') await client[method](new Uint8Array([7]).buffer);
      else await client[method](...given);
      expect(calls, method).toHaveLength(1);
      expect(calls[0].cmd).toBe(name);
      expect(Object.keys(calls[0].args)).toEqual(row.map((a) => a.key));
    }
    expect(camelName('credits_status')).toBe('credits');
    expect(camelName('velu_state')).toBe('veluState');
  });

  it('fills the page defaults and leaves out what the caller did not give', async () => {
    const { calls, invoke } = recorder();
    const c = createCommandTable(invoke);
    const cases: [() => Promise<unknown>, string, Record<string, unknown>][] = [
      [() => c.createProject('n'), 'create_project', { name: 'n', description: '' }],
      [() => c.updateProject('s', 'n'), 'update_project', { slug: 's', name: 'n', description: null }],
      [() => c.setProjectIcon('s'), 'set_project_icon', { slug: 's', url: null }],
      [() => c.generateProjectIcon('p'), 'generate_project_icon', { project: 'p', url: null }],
      [() => c.consoleOpen('p', 's'), 'console_open', { project: 'p', session: 's', fresh: false }],
      [() => c.consoleOpen('p', 's', true, 80, 24), 'console_open', { project: 'p', session: 's', fresh: true, cols: 80, rows: 24 }],
      [() => c.klymeSend('i', 't'), 'klyme_send', { id: 'i', text: 't', screen: false }],
      [() => c.credits(), 'credits_status', { fresh: false }],
      [() => c.voicePlay('b'), 'voice_play', { b64: 'b', boostMb: 0 }],
      [() => c.browserVideo('i', 'play'), 'browser_video', { id: 'i', action: 'play', value: 0 }],
      [() => c.listAssets('p'), 'list_assets', { project: 'p', path: '' }],
      [() => c.listFiles('p'), 'list_files', { project: 'p', path: '' }],
      [() => c.filesList('/d'), 'files_list', { dir: '/d' }],
      [() => c.filesList('/d', { limit: 5, sortDesc: false }), 'files_list', { dir: '/d', limit: 5, sortDesc: false }],
      [() => c.filesDropUpload('/d', 'f', new Uint8Array([0, 255]).buffer), 'files_drop_upload', { dir: '/d', name: 'f', bytes: [0, 255] }],
      [() => c.voiceTranscribe(new Uint8Array([1, 2, 3]).subarray(1)), 'voice_transcribe', { audio: [2, 3] }],
      [() => c.klymeProbe(), 'klyme_probe', {}],
      [() => c.veluStage(null), 'velu_stage', { target: null }],
      [() => c.maroqAlerts(0), 'maroq_alerts', { after: 0 }],
    ];
    for (const [run, cmd, args] of cases) {
      calls.length = 0;
      await run();
      expect(calls).toEqual([{ cmd, args }]);
    }
  });

  it('refuses a drop larger than the back end takes before building its byte array', async () => {
    const { calls, invoke } = recorder();
    const c = createCommandTable(invoke);
    const big = { length: DROP_UPLOAD_MAX_BYTES + 1 } as ArrayLike<number>;
    await expect(c.filesDropUpload('/d', 'movie.mkv', big)).rejects.toBe('movie.mkv is too big to drop in this way (16 MB)');
    expect(calls).toEqual([]);
  });

  it('answers four methods without the back end', async () => {
    const { invoke } = recorder();
    const c = createApiClient(invoke);
    await expect(c.releaseAssetUrl('p', '1', 'f')).rejects.toBe(RELEASE_TEXT);
    await expect(c.downloadRelease('p', '1', 'f')).rejects.toBe('the desktop app installs releases rather than downloading them');
    await expect(c.webAppUrl('p', '1', 'f')).rejects.toBe('the desktop app opens an installed web app from disk (open_web_app)');
    expect(WEB_APP_TEXT).toBe('the desktop app opens an installed web app from disk (open_web_app)');
    await expect(c.embedCheck('https://x.test/')).resolves.toEqual({
      url: 'https://x.test/',
      framable: null,
      reason: 'a desktop browser tile is a real webview — nothing can refuse it',
    });
    expect(EMBED_REASON).toContain('real webview');
    expect(invoke).not.toHaveBeenCalled();
    expect(Object.keys(createCommandTable(invoke))).toHaveLength(212);
  });
});

describe('lost sign-in watch', () => {
  it('signals before rejecting with the same error, and passes other properties through', async () => {
    const order: string[] = [];
    const err = { message: 'HTTP 401: token expired' };
    const table = {
      fails: () => Promise.reject(err),
      other: () => Promise.reject('HTTP 500: boom'),
      throws: () => {
        throw 'not authenticated';
      },
      ok: () => Promise.resolve(5),
      flag: 42,
    };
    const onLost = () => order.push('lost');
    const w = withAuthWatch(table, onLost);
    await w.fails().catch((e) => {
      order.push('rejected');
      expect(e).toBe(err);
    });
    expect(order).toEqual(['lost', 'rejected']);
    await expect(w.other()).rejects.toBe('HTTP 500: boom');
    await expect(w.throws()).rejects.toBe('not authenticated');
    await expect(w.ok()).resolves.toBe(5);
    expect(w.flag).toBe(42);
    expect(order).toEqual(['lost', 'rejected', 'lost']);
  });
});

// The pages may only call what the back end declares.
describe('pages call only declared commands', () => {
  const srcDir = join(__dirname, '..', 'src');
  const files: string[] = [];
  const walk = (d: string) => {
    for (const f of readdirSync(d)) {
      const p = join(d, f);
      if (statSync(p).isDirectory()) walk(p);
      else if (/\.tsx?$/.test(f) && !f.endsWith('.gen.ts')) files.push(p);
    }
  };
  walk(srcDir);

  it('finds every api method and direct command name in the table', () => {
    const client = createCommandTable(() => Promise.resolve(null)) as unknown as Record<string, unknown>;
    const problems: string[] = [];
    let seen = 0;
    for (const f of files) {
      const text = readFileSync(f, 'utf8');
      for (const m of text.matchAll(/\bapi\.(\w+)\(/g)) {
        seen++;
        if (typeof client[m[1]] !== 'function') problems.push(`${f}: api.${m[1]}`);
      }
      for (const m of text.matchAll(/\b(?:invoke|callCommand)\(\s*(?:[\w.]+,\s*)?['"]([^'"]+)['"]/g)) {
        seen++;
        if (!m[1].startsWith('plugin:') && !(m[1] in COMMANDS)) problems.push(`${f}: ${m[1]}`);
      }
    }
    expect(seen).toBeGreaterThan(3);
    expect(problems).toEqual([]);
  });
});

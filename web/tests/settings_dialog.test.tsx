// @vitest-environment jsdom
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from './bridge';
import { SettingsDialog } from '../src/settings/SettingsDialog';

const flush = () => act(async () => {});
const switches = { done: true, waiting: false, build: true };

function open(answers: Record<string, unknown>) {
  const b = installBridge({ me: { platformAdmin: true }, get_settings: { auto_update: true }, ...answers });
  const onClose = vi.fn();
  const onSwitch = vi.fn();
  const view = render(<SettingsDialog switches={switches} onSwitch={onSwitch} onClose={onClose} />);
  return { b, onClose, onSwitch, view };
}
const tab = (name: string) => act(async () => fireEvent.click(screen.getByRole('tab', { name })));

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('the settings dialog', () => {
  it.each([
    ['an administrator', { platformAdmin: true }, true],
    ['not an administrator', { platformAdmin: false }, false],
    ['a profile that fails', new Error('HTTP 500: down'), false],
  ])('offers the Backup tab to %s: %s', async (_n, me, shown) => {
    installBridge({ me: me instanceof Error ? () => { throw me; } : me, get_settings: { auto_update: false } });
    render(<SettingsDialog switches={switches} onSwitch={() => {}} onClose={() => {}} />);
    await flush();
    const names = screen.getAllByRole('tab').map((t) => t.textContent);
    expect(names).toEqual(['General', 'Models', 'Themes', 'Sounds', 'API keys', 'Spotify', ...(shown ? ['Backup'] : [])]);
  });

  it('shows the auto-update setting once read, and puts it back when saving fails', async () => {
    const { b, onSwitch } = open({ set_auto_update: () => { throw new Error('could not save the settings: disk full'); } });
    const box = screen.getByRole('checkbox', { name: 'Auto-update apps and the launcher' }) as HTMLInputElement;
    expect(box.disabled).toBe(true);
    await flush();
    expect(box.disabled).toBe(false);
    expect(box.checked).toBe(true);
    await act(async () => fireEvent.click(box));
    expect(b.callsOf('set_auto_update')).toEqual([{ enabled: false }]);
    expect(box.checked).toBe(true);
    expect(screen.getByRole('alert').textContent).toBe('could not save the settings: disk full');

    fireEvent.click(screen.getByRole('checkbox', { name: 'Waiting for a response (red)' }));
    expect(onSwitch).toHaveBeenCalledWith('waiting', true);
  });

  it('the notification hints name the desktop this build runs on', async () => {
    open({});
    await flush();
    const text = document.querySelector('[role="dialog"]')!.textContent!;
    expect(text).toContain('Show a desktop notification when a session finishes its turn and nothing is pending.');
    expect(text).not.toMatch(/Windows/);
  });

  it('closes on ✕ and on a click outside, not on a click inside', async () => {
    const { onClose } = open({});
    await flush();
    fireEvent.mouseDown(screen.getByRole('dialog', { name: 'Settings' }));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector('.modal-backdrop')!);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('saves the model settings once, 400 ms after the last of quick changes', async () => {
    vi.useFakeTimers();
    const { b } = open({
      model_catalog: {
        providers: [
          { id: 'a', label: 'Alpha', models: [{ id: 'm1', label: 'M1' }, { id: 'shared', label: 'Shared' }] },
          { id: 'b', label: 'Beta', models: [{ id: 'shared', label: 'Shared' }, { id: 'm2', label: 'M2' }] },
        ],
        tasks: [{ id: 'icon', label: 'Icons', description: 'Makes icons', defaultTier: 'easy' }],
      },
      get_model_settings: {
        tiers: { easy: { provider: 'a', model: 'shared' }, medium: { provider: 'a', model: 'm1' }, hard: { provider: 'b', model: 'm2' } },
        tasks: {},
      },
      set_model_settings: null,
    });
    await flush();
    await tab('Models');
    fireEvent.change(screen.getByRole('combobox', { name: 'Easy provider' }), { target: { value: 'b' } });
    await act(async () => vi.advanceTimersByTimeAsync(300));
    fireEvent.change(screen.getByRole('combobox', { name: 'Medium provider' }), { target: { value: 'b' } });
    await act(async () => vi.advanceTimersByTimeAsync(300));
    fireEvent.click(screen.getByRole('button', { name: '▸ Advanced — per-task difficulty' }));
    fireEvent.change(screen.getByRole('slider', { name: 'Icons' }), { target: { value: '2' } });
    await act(async () => vi.advanceTimersByTimeAsync(399));
    expect(b.callsOf('set_model_settings')).toHaveLength(0);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(b.callsOf('set_model_settings')).toEqual([
      {
        settings: {
          tiers: { easy: { provider: 'b', model: 'shared' }, medium: { provider: 'b', model: 'shared' }, hard: { provider: 'b', model: 'm2' } },
          tasks: { icon: 'hard' },
        },
      },
    ]);
    expect(screen.getByText('✓ saved')).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(screen.queryByText('✓ saved')).toBeNull();
  });

  const fails = (text: string) => () => {
    throw new Error(text);
  };
  // What could not be read is named before the failure's own text, which is kept unchanged.
  it.each([
    { what: 'the catalog', catalog: fails('not found'), settings: {}, alert: 'The model catalog could not be read: not found' },
    { what: 'the settings', catalog: { providers: [], tasks: [] }, settings: fails('HTTP 502: bad gateway'), alert: 'Your model settings could not be read: HTTP 502: bad gateway' },
    {
      what: 'both',
      catalog: fails('not found'),
      settings: fails('not authenticated'),
      alert: 'The model catalog could not be read: not found\nYour model settings could not be read: not authenticated',
    },
  ])('says which part of the model settings failed to be read: $what', async ({ catalog, settings, alert }) => {
    open({ model_catalog: catalog, get_model_settings: settings });
    await tab('Models');
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(alert);
    expect(screen.queryByText('Loading model settings…')).toBeNull();
  });

  // A list the platform did not give is never drawn as an empty one: the tab says why and reads it
  // again when asked.
  it.each([
    {
      tab: 'API keys',
      fail: { list_secrets: 'timed out' },
      ok: { list_secrets: ['OPENAI_API_KEY'] },
      alert: 'The stored keys could not be read. The platform did not answer in time. (operation timed out)',
      guess: 'Not set',
      read: 'Stored',
    },
    {
      tab: 'Models',
      fail: { model_catalog: 'timed out' },
      ok: { model_catalog: { providers: [], tasks: [] } },
      alert: 'The model catalog could not be read: The platform did not answer in time. (operation timed out)',
      guess: 'Loading model settings…',
      read: null,
    },
  ])('$tab: a read that failed says so, guesses nothing, and is read again on Try again', async ({ tab: name, fail, ok, alert, guess, read }) => {
    let failing = true;
    const answers: Record<string, unknown> = { get_model_settings: {} };
    for (const [cmd, v] of Object.entries(ok)) answers[cmd] = () => (failing ? fails('operation ' + (fail as unknown as Record<string, string>)[cmd])() : v);
    open(answers);
    await tab(name);
    await flush();
    expect(screen.getByRole('alert').textContent).toContain(alert);
    expect(screen.queryByText(guess)).toBeNull();
    failing = false;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Try again' })));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    if (read) expect(screen.getByText(read)).toBeTruthy();
  });

  it('stores API keys by name: upper case, the name rule, blanks ignored, then the list again', async () => {
    let names = ['OPENAI_API_KEY', 'OLD_TOKEN'];
    const { b } = open({
      list_secrets: () => names,
      set_secret: (a: Record<string, unknown>) => {
        names = [...names, String(a.name)];
        return null;
      },
      delete_secret: null,
    });
    await tab('API keys');
    await flush();
    const row = (n: string) => document.querySelector(`.set-key[data-key="${n}"]`) as HTMLElement;
    expect(within(row('OPENAI_API_KEY')).getByText('Stored')).toBeTruthy();
    expect(within(row('ANTHROPIC_API_KEY')).getByText('Not set')).toBeTruthy();
    expect(within(row('OLD_TOKEN')).getByRole('button', { name: 'Replace' })).toBeTruthy();

    fireEvent.click(within(row('another')).getByRole('button', { name: 'Add key' }));
    const name = screen.getByRole('textbox', { name: 'Key name' }) as HTMLInputElement;
    const value = screen.getByLabelText('Paste the value') as HTMLInputElement;
    fireEvent.change(name, { target: { value: '9lives' } });
    expect(name.value).toBe('9LIVES');
    fireEvent.change(value, { target: { value: '   ' } });
    await act(async () => fireEvent.keyDown(value, { key: 'Enter' }));
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.change(value, { target: { value: ' s3cret ' } });
    await act(async () => fireEvent.keyDown(value, { key: 'Enter' }));
    expect(screen.getByRole('alert').textContent).toBe('Name must look like an environment variable (A-Z, 0-9, _).');
    expect(b.callsOf('set_secret')).toHaveLength(0);

    fireEvent.change(name, { target: { value: 'my_service' } });
    await act(async () => fireEvent.click(within(row('another')).getByRole('button', { name: 'Save' })));
    expect(b.callsOf('set_secret')).toEqual([{ name: 'MY_SERVICE', value: 's3cret' }]);
    expect(screen.getByText('MY_SERVICE saved — new terminals will have it.')).toBeTruthy();
    expect(within(row('MY_SERVICE')).getByText('Stored')).toBeTruthy();

    await act(async () => fireEvent.click(within(row('OLD_TOKEN')).getByRole('button', { name: 'Remove' })));
    expect(b.callsOf('delete_secret')).toEqual([{ name: 'OLD_TOKEN' }]);
    expect(screen.getByText('OLD_TOKEN removed.')).toBeTruthy();
  });

  it('arms the restore only for the exact word, and shows what came back', async () => {
    const { b } = open({
      backup_preflight: { ok: false, estimatedBytes: 3 * 1024 ** 3, blockers: ['a build is running', 5] },
      backup_restore: { restored: ['database', 'repos'], note: 'Restart the server.' },
    });
    await flush();
    await tab('Backup');
    await flush();
    expect(screen.getByText('Busy right now')).toBeTruthy();
    expect(screen.getByText('about 3.0 GB')).toBeTruthy();
    expect(screen.getByText('a build is running')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Back up anyway' })).toBeTruthy();
    const field = screen.getByRole('textbox', { name: 'Type RESTORE' });
    const button = screen.getByRole('button', { name: 'Choose archive and restore' }) as HTMLButtonElement;
    for (const typed of ['restore', ' RESTORE', 'RESTORE ']) {
      fireEvent.change(field, { target: { value: typed } });
      expect(button.disabled).toBe(true);
    }
    fireEvent.change(field, { target: { value: 'RESTORE' } });
    expect(button.disabled).toBe(false);
    await act(async () => fireEvent.click(button));
    expect(b.callsOf('backup_restore')).toHaveLength(1);
    expect(screen.getByText('Restored: database, repos. Restart the server.')).toBeTruthy();
    expect((field as HTMLInputElement).value).toBe('');
    expect(b.callsOf('backup_preflight')).toHaveLength(2);
  });

  it('stops a Spotify sign-in and cancels it in the back end when the dialog closes', async () => {
    vi.useFakeTimers();
    const { b, view } = open({
      spotify_status: { configured: true, logged_in: false, redirect_uri: 'http://127.0.0.1:7739/spotify/callback' },
      spotify_login_start: { authorize_url: 'https://accounts.example/authorize?x=1' },
      spotify_login_poll: null,
      spotify_login_cancel: null,
    });
    await tab('Spotify');
    await flush();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in to Spotify' })));
    expect(screen.getByText(/Waiting for the browser… if it did not open, paste this in:/).textContent).toContain('https://accounts.example/authorize?x=1');
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(b.callsOf('spotify_login_poll')).toHaveLength(2);
    view.unmount();
    expect(b.callsOf('spotify_login_cancel')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(10_000));
    expect(b.callsOf('spotify_login_poll')).toHaveLength(2);
  });

  it('gives a Spotify sign-in up after 150 empty polls', async () => {
    vi.useFakeTimers();
    const { b } = open({
      spotify_status: { configured: true },
      spotify_login_start: { authorize_url: 'https://a' },
      spotify_login_poll: null,
      spotify_login_cancel: null,
    });
    await tab('Spotify');
    await flush();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in to Spotify' })));
    for (let i = 0; i < 150; i++) await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(b.callsOf('spotify_login_poll')).toHaveLength(150);
    expect(screen.getByRole('alert').textContent).toBe('that sign-in took too long — try again');
  });
});

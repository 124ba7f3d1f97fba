// @vitest-environment jsdom
// States a person reads as facts are said only once they are: "No agents yet" of an assistant
// state that was read, "No releases yet" of a release read that answered none, "Add key" of a key
// list that was read. Before that the screen says it is reading, and after a failed read says why,
// with Try again. And the pages ask their questions through their own dialog.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from './bridge';
import { canvasEmpty, NO_AGENTS, READING, STATE_FAILED, WAKING } from '../src/canvas/emptyState';
import { ApiKeysTab, KEYS_READING } from '../src/settings/ApiKeysTab';
import { LibraryTile } from '../src/tiles/library/LibraryTile';
import { releaseView, type ReleaseRead } from '../src/tiles/library/rules';
import { AskHost, askText, askYes } from '../src/ui/ask';
import { NOT_IN_TIME } from '../src/ui/listRead';

afterEach(() => cleanup());
const flush = () => act(async () => {});

describe('what an empty screen says', () => {
  it.each([
    ['starting, state not read', true, false, null, WAKING, false],
    ['started, state not read yet', false, false, null, READING, false],
    ['the read failed', false, false, 'operation timed out', STATE_FAILED + NOT_IN_TIME + ' (operation timed out)', true],
    ['the read failed while starting', true, false, 'HTTP 500', STATE_FAILED + 'HTTP 500', true],
    ['read and empty', false, true, null, NO_AGENTS, false],
    ['read, a later read failed: the read one stands', false, true, 'HTTP 500', NO_AGENTS, false],
  ] as const)('the canvas, %s', (_, starting, read, failure, text, retry) => {
    expect(canvasEmpty(starting, read, failure)).toEqual({ text, retry });
  });

  it.each<[string, ReleaseRead | undefined, string]>([
    ['never asked', undefined, 'reading'],
    ['asked', { state: 'reading' }, 'reading'],
    ['failed', { state: 'failed', error: 'HTTP 502' }, 'failed'],
    ['read: none', { state: 'read', release: null }, 'none'],
    ['read: one', { state: 'read', release: { version: '1.0.0', assets: [] } }, 'release'],
  ])('a library card release, %s', (_, r, want) => {
    expect(releaseView(r)).toBe(want);
  });
});

describe('a library card', () => {
  it('says "Loading…" while its release is read, the failure with Try again after a failed read, and "No releases yet" only of a read that found none', async () => {
    const library = (latest_release: unknown) =>
      installBridge({ list_projects: [{ name: 'demo', displayName: 'Demo' }], get_installed: {}, get_state: {}, me: {}, get_settings: {}, self_info: {}, latest_release });
    const card = () => document.querySelector('.lib-card') as HTMLElement;
    // The read is out.
    library(() => new Promise(() => {}));
    render(<LibraryTile filter={undefined} onCount={() => {}} />);
    await flush();
    expect(within(card()).getByText('Loading…')).toBeTruthy();
    expect(within(card()).queryByText('No releases yet')).toBeNull();
    cleanup();

    // The read fails, then is asked again.
    let fail = true;
    library(() => {
      if (fail) throw new Error('error sending request for url (http://p.test/api/projects/demo/releases/latest): operation timed out');
      return null;
    });
    render(<LibraryTile filter={undefined} onCount={() => {}} />);
    await flush();
    await flush();
    expect(within(card()).queryByText('No releases yet')).toBeNull();
    expect(within(card()).getByRole('alert').textContent).toContain(NOT_IN_TIME);
    fail = false;
    await act(async () => fireEvent.click(within(card()).getByRole('button', { name: 'Try again' })));
    await flush();
    expect(within(card()).queryByRole('alert')).toBeNull();
    expect(within(card()).getByRole('button', { name: 'No releases yet' })).toBeTruthy();
  });
});

describe('the API keys tab', () => {
  it('says the stored keys are being read, and offers no "Add key" for a known key, until the list is read', async () => {
    let answer: (v: unknown) => void = () => {};
    installBridge({ list_secrets: () => new Promise((r) => (answer = r)) });
    render(<ApiKeysTab />);
    await flush();
    const row = (n: string) => document.querySelector(`.set-key[data-key="${n}"]`) as HTMLElement;
    expect(within(row('OPENAI_API_KEY')).queryByRole('button', { name: 'Add key' })).toBeNull();
    expect(within(row('OPENAI_API_KEY')).getByText(KEYS_READING)).toBeTruthy();
    await act(async () => answer(['OPENAI_API_KEY']));
    await flush();
    expect(within(row('OPENAI_API_KEY')).getByRole('button', { name: 'Replace' })).toBeTruthy();
    expect(within(row('ANTHROPIC_API_KEY')).getByRole('button', { name: 'Add key' })).toBeTruthy();
    expect(screen.queryByText(KEYS_READING)).toBeNull();
  });
});

describe('questions through the pages’ own dialog', () => {
  it('asks for text under the application’s title: the typed text on Enter, nothing on Escape', async () => {
    const prompt = vi.spyOn(window, 'prompt').mockImplementation(() => 'engine');
    render(<AskHost />);
    let got: string | null | undefined;
    await act(async () => void askText('Web page', 'Open a web page on the canvas — an address, or something to search for', 'https://').then((v) => (got = v)));
    const dialog = screen.getByRole('dialog', { name: 'Web page' });
    const field = within(dialog).getByRole('textbox') as HTMLInputElement;
    expect(field.value).toBe('https://');
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'example.test' } });
    await act(async () => fireEvent.submit(dialog));
    expect(got).toBe('example.test');
    expect(screen.queryByRole('dialog')).toBeNull();

    let yes: boolean | undefined;
    await act(async () => void askYes('Stop Builder', 'Stop Builder on this machine?', 'Stop').then((v) => (yes = v)));
    await act(async () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' }));
    expect(yes).toBe(false);
    expect(prompt).not.toHaveBeenCalled();
    prompt.mockRestore();
  });
});

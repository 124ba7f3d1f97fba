// @vitest-environment jsdom
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { DEFAULT_SERVER, POLL_MS, SignInView } from '../src/views/SignInView';
import { installBridge } from './bridge';

describe('SignInView', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('signs in against the server typed in, polling until approved', async () => {
    let polls = 0;
    const bridge = installBridge({
      set_base_url: null,
      google_login_start: { verification_url: 'https://example.test/device' },
      google_login_poll: () => (++polls < 3 ? null : 'me@example.test'),
      google_login_cancel: null,
    });
    const onLoggedIn = vi.fn();
    render(<SignInView baseUrl="https://platform.example" onLoggedIn={onLoggedIn} />);
    fireEvent.click(screen.getByText('Use a different server…'));
    fireEvent.change(screen.getByLabelText('Server URL'), { target: { value: 'http://127.0.0.1:9' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in with Google' })));
    expect(bridge.callsOf('set_base_url')).toEqual([{ url: 'http://127.0.0.1:9' }]);
    expect(screen.getByRole('button', { name: 'Waiting for Google…' })).toHaveProperty('disabled', true);
    expect(screen.getByText('https://example.test/device')).toBeTruthy();
    for (let i = 0; i < 3; i++) await act(() => vi.advanceTimersByTimeAsync(POLL_MS));
    expect(polls).toBe(3);
    expect(onLoggedIn).toHaveBeenCalledOnce();
  });

  it('the server field holds the stored server and shows the default one as its example', () => {
    installBridge({ google_login_cancel: null });
    render(<SignInView baseUrl="http://127.0.0.1:4321" onLoggedIn={() => {}} />);
    fireEvent.click(screen.getByText('Use a different server…'));
    const field = screen.getByLabelText('Server URL') as HTMLInputElement;
    expect(field.value).toBe('http://127.0.0.1:4321');
    expect(field.placeholder).toBe(DEFAULT_SERVER);
    // It opens with the keys and its text selected: what is typed next replaces the address.
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, field.value.length]);
    // The default is the back end's own built-in address.
    const header = readFileSync(join(__dirname, '..', '..', 'src', 'shell', 'config.hpp'), 'utf8');
    expect(/kDefaultBaseUrl = "([^"]+)"/.exec(header)?.[1]).toBe(DEFAULT_SERVER);
  });

  it('shows the back end error and lets the person try again', async () => {
    installBridge({ set_base_url: null, google_login_start: () => { throw new Error('could not start Google sign-in (HTTP 503)'); }, google_login_cancel: null });
    render(<SignInView baseUrl="https://platform.example" onLoggedIn={() => {}} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in with Google' })));
    expect(screen.getByText('could not start Google sign-in (HTTP 503)')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Sign in with Google' })).toHaveProperty('disabled', false);
  });
});

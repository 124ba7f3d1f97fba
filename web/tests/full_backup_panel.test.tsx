// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installBridge } from './bridge';
import { FullBackupPanel } from '../src/settings/FullBackupPanel';

afterEach(() => cleanup());

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('the full backup panel', () => {
  it('shows progress while downloading, stops on request and offers another try after a failure', async () => {
    const run = deferred<unknown>();
    const b = installBridge({ full_backup_download: () => run.promise, full_backup_cancel: null });
    const statuses: string[] = [];
    render(<FullBackupPanel onStatus={(s) => statuses.push(s)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Download All Data (~2.4GB)' }));
    expect((screen.getByRole('button', { name: 'Downloading…' }) as HTMLButtonElement).disabled).toBe(true);
    expect(String(b.callsOf('full_backup_download')[0].fallbackName)).toMatch(/^tembrix-backup-\d{4}-\d\d-\d\d\d{6}\.tar\.gz$/);
    await act(async () => b.send('full-backup-progress', { received: 512, total: 1024, path: '/home/me/b.tar.gz' }));
    expect(document.querySelector('.full-backup-line')?.textContent).toMatch(/^512 B of 1.0 KB · 50.0% · .* → \/home\/me\/b\.tar\.gz$/);
    expect(statuses).toContain('50%');
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(b.callsOf('full_backup_cancel')).toHaveLength(1);
    await act(async () => run.reject(new Error('the backup was cancelled')));
    expect(screen.getByRole('alert').textContent).toContain('the backup was cancelled');
    expect(statuses.at(-1)).toBe('');

    b.answers.set('full_backup_download', { bytes: 2048, path: '/home/me/b.tar.gz' });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Try again' })));
    expect(screen.getByText('Saved 2.0 KB to /home/me/b.tar.gz')).toBeTruthy();
    expect(statuses.at(-1)).toBe('saved');
  });
});

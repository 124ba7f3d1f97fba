// @vitest-environment jsdom
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DevMachineToggle } from '../src/shell/DevMachineToggle';
import { SelfUpdateControl } from '../src/shell/SelfUpdateControl';
import { installBridge } from './bridge';

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const sha = 'ab'.repeat(32);

describe('SelfUpdateControl', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('stages a checked update by itself and restarts after the countdown', async () => {
    const bridge = installBridge({ stage_self_update: '/data/update/Q.AppImage', apply_self_update: null });
    render(<SelfUpdateControl selfProject="launcher" selfVersion="0.4.290" latest={{ version: '0.4.291', assets: [{ filename: 'Q.AppImage', sha256: sha, size: 10 }] }} autoUpdate canAutoApply />);
    await flush();
    expect(bridge.callsOf('stage_self_update')).toEqual([{ version: '0.4.291', filename: 'Q.AppImage', expectedSha: sha }]);
    await flush();
    expect(screen.getByText('Restarting in 5s…')).toBeTruthy();
    for (let i = 0; i < 5; i++) await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(bridge.callsOf('apply_self_update')).toEqual([{ stagedPath: '/data/update/Q.AppImage' }]);
  });

  it('never stages or applies an update without a digest by itself; the person may', async () => {
    const bridge = installBridge({ stage_self_update: '/data/update/Q', apply_self_update: null });
    render(<SelfUpdateControl selfProject="launcher" selfVersion="1" latest={{ version: '2', assets: [{ filename: 'Q', platform: 'linux-x64' }] }} autoUpdate canAutoApply />);
    await act(() => vi.advanceTimersByTimeAsync(60000));
    expect(bridge.callsOf('stage_self_update')).toEqual([]);
    expect(screen.getByText('Update · v2')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Update' })));
    await flush();
    expect(bridge.callsOf('stage_self_update')).toEqual([{ version: '2', filename: 'Q', expectedSha: null }]);
    expect(screen.getByText('Update ready')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(60000));
    expect(bridge.callsOf('apply_self_update')).toEqual([]);
  });

  it('holds the countdown while a download runs, and shows a failed restart', async () => {
    const bridge = installBridge({ stage_self_update: '/p', apply_self_update: () => { throw new Error('disk full'); } });
    const props = { selfProject: 'launcher', selfVersion: '1', latest: { version: '2', assets: [{ filename: 'Q.AppImage', sha256: sha }] }, autoUpdate: true };
    const { rerender } = render(<SelfUpdateControl {...props} canAutoApply={false} />);
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(10000));
    expect(screen.getByText('Update ready')).toBeTruthy();
    rerender(<SelfUpdateControl {...props} canAutoApply />);
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(bridge.callsOf('apply_self_update').length).toBe(1);
    expect(screen.getByText('Update failed')).toBeTruthy();
  });
});

describe('DevMachineToggle', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('needs two clicks within four seconds to stop a running machine', async () => {
    const bridge = installBridge({ get_stats: { machine: 'started' }, machine_stop: null, machine_start: null });
    render(<DevMachineToggle />);
    await flush();
    const button = () => screen.getByRole('button');
    fireEvent.click(button());
    expect(button().getAttribute('title')).toBe('Machine is RUNNING — click again to stop it (kills live sessions)');
    await act(() => vi.advanceTimersByTimeAsync(4001));
    fireEvent.click(button());
    expect(bridge.callsOf('machine_stop')).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    fireEvent.click(button());
    await flush();
    expect(bridge.callsOf('machine_stop')).toEqual([{}]);
  });
});

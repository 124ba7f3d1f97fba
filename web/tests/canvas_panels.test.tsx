// @vitest-environment jsdom
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CreditsPanel } from '../src/canvas/CreditsPanel';
import { PulseRows } from '../src/canvas/PulseRows';
import { installBridge } from './bridge';

const flush = () => act(async () => {});

describe('CreditsPanel', () => {
  it('asks once when opened twice within a minute; refresh always asks fresh', async () => {
    let now = 1_000_000;
    const bridge = installBridge({
      credits_status: () => ({ providers: [{ id: 'a', state: 'ok', label: 'Alpha', balance: { remaining: 5, limit: 20, unit: 'USD' } }, { id: 'b' }] }),
    });
    const { rerender } = render(<CreditsPanel pin={{ open: true, key: 1 }} now={() => now} />);
    await flush();
    expect(screen.getByRole('region', { name: 'API credit balances' })).toBeTruthy();
    expect(screen.getByText('5 USD left')).toBeTruthy();
    expect(screen.getByText('checked just now')).toBeTruthy();
    rerender(<CreditsPanel pin={{ open: 'toggle', key: 2 }} now={() => now} />);
    expect(screen.queryByRole('region')).toBeNull();
    now += 30_000;
    rerender(<CreditsPanel pin={{ open: 'toggle', key: 3 }} now={() => now} />);
    await flush();
    expect(bridge.callsOf('credits_status')).toEqual([{ fresh: false }]);
    fireEvent.click(screen.getByRole('button', { name: 'Refresh balances' }));
    await flush();
    expect(bridge.callsOf('credits_status')).toEqual([{ fresh: false }, { fresh: true }]);
    // A stale answer is asked again on opening.
    rerender(<CreditsPanel pin={{ open: false, key: 4 }} now={() => now} />);
    now += 61_000;
    rerender(<CreditsPanel pin={{ open: true, key: 5 }} now={() => now} />);
    await flush();
    expect(bridge.callsOf('credits_status').length).toBe(3);
  });

  it('keeps the last answer when a refresh fails, and says so', async () => {
    let fail = false;
    installBridge({
      credits_status: () => {
        if (fail) throw new Error('HTTP 502: upstream');
        return { providers: [] };
      },
    });
    render(<CreditsPanel pin={{ open: true, key: 1 }} now={() => 0} />);
    await flush();
    fail = true;
    fireEvent.click(screen.getByRole('button', { name: 'Refresh balances' }));
    await flush();
    expect(screen.getByText('checked just now · last refresh failed')).toBeTruthy();
  });
});

describe('PulseRows', () => {
  it('draws one row per session but the assistant, and the notes line', () => {
    const open = vi.fn();
    const grid = vi.fn();
    const { container } = render(
      <PulseRows
        rows={[
          { key: 'hq:v', who: 'Velu', blurb: '', where: 'host', local: false, orchestrator: true },
          { key: 'a:1', who: 'Builder', blurb: 'make it', where: 'host', local: false, orchestrator: false, outcome: 'Stopped: no credit' },
        ]}
        wallpaper=""
        blur={32}
        notes={2}
        now={0}
        onOpen={open}
        onGrid={grid}
      />,
    );
    const rows = container.querySelectorAll('.pulse-row');
    expect(rows.length).toBe(1);
    expect(rows[0].className).toBe('pulse-row stuck');
    expect(screen.getByRole('progressbar').getAttribute('aria-label')).toBe('Builder: Stopped: no credit');
    expect(container.querySelector('.pulse-notes')?.textContent).toBe('2 notes on the canvas — open the grid to read them.');
    fireEvent.click(screen.getByText('open'));
    fireEvent.click(screen.getByText('open the grid'));
    expect(open).toHaveBeenCalledWith('a:1');
    expect(grid).toHaveBeenCalledOnce();
  });

  it('says so when there is no session', () => {
    render(<PulseRows rows={[]} wallpaper="" blur={32} notes={0} now={0} onOpen={() => {}} onGrid={() => {}} />);
    expect(screen.getByText('No live sessions — tell Velu what to build.')).toBeTruthy();
  });
});

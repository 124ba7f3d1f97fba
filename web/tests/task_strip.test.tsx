// @vitest-environment jsdom
import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { TaskStrip } from '../src/shell/TaskStrip';

const TASK = { id: 't1', project: 'demo', label: 'Build', state: 'running', progress: 0.5 } as never;

describe('the task strip', () => {
  it.each([
    ['read, nothing running', [], null, 'Nothing running.', false],
    ['not read, nothing known', [], 'The platform did not answer in time.', null, true],
    ['not read, tasks read earlier', [TASK], 'HTTP 502: bad gateway', 'demo', true],
  ])('%s', (_, tasks, failed, shows, alert) => {
    render(<TaskStrip tasks={tasks} failed={failed} />);
    if (shows) expect(screen.getByText(new RegExp(shows))).toBeTruthy();
    if (failed) expect(screen.queryByText(/Nothing running/)).toBeNull();
    expect(screen.queryByRole('alert') !== null).toBe(alert);
    if (alert) expect(screen.getByRole('alert').textContent).toContain(failed!);
  });
});

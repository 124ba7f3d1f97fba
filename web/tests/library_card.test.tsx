// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installBridge } from './bridge';
import { ProjectCard, type ProjectCardProps } from '../src/tiles/library/ProjectCard';

afterEach(() => cleanup());

const SHA = 'cd'.repeat(32);
const props = (over: Partial<ProjectCardProps> = {}): ProjectCardProps => ({
  project: { name: 'demo', displayName: 'Demo' },
  release: { version: '2.0.0', assets: [{ filename: 'demo', size: 2048, sha256: SHA, platform: 'linux-x64' }] },
  installed: { version: '1.0.0', files: ['/apps/demo/demo'], primary_exe: '/apps/demo/demo' },
  selfProject: 'launcher',
  selfVersion: '0.4.0',
  iconBase: null,
  iconStamp: 1,
  autoUpdate: false,
  onInstalledChanged: () => {},
  onProjectChanged: () => {},
  ...over,
});
const flush = () => act(async () => {});

describe('a library card', () => {
  it('offers to restart a running app and then updates it with the same release', async () => {
    const b = installBridge({
      download_and_install: () => {
        throw new Error('app-running: demo is open');
      },
      update_restarting: { version: '2.0.0' },
    });
    render(<ProjectCard {...props()} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Update · 2.0 KB' })));
    const dialog = screen.getByRole('dialog', { name: 'Demo is running' });
    expect(dialog.textContent).toContain("The update can't be installed while Demo is open. Close it now, install the update, and reopen it?");
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Restart & update' })));
    expect(b.callsOf('update_restarting')).toEqual([{ project: 'demo', version: '2.0.0', filename: 'demo', expectedSha: SHA }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['with a digest it updates once by itself', SHA, 1],
    ['without a digest it waits for a click', undefined, 0],
  ])('%s', async (_n, sha, calls) => {
    const b = installBridge({
      download_and_install: () => {
        throw new Error('disk full');
      },
    });
    render(<ProjectCard {...props({ autoUpdate: true, release: { version: '2.0.0', assets: [{ filename: 'demo', size: 10, sha256: sha }] } })} />);
    await flush();
    await flush();
    expect(b.callsOf('download_and_install')).toHaveLength(calls);
  });

  it('the launcher itself never updates by itself', async () => {
    const b = installBridge({ download_and_install: null });
    render(<ProjectCard {...props({ autoUpdate: true, project: { name: 'launcher' } })} />);
    await flush();
    expect(b.callsOf('download_and_install')).toHaveLength(0);
  });
});

// @vitest-environment jsdom
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installBridge } from './bridge';
import { LibraryTile, RELEASES_IN_FLIGHT } from '../src/tiles/library/LibraryTile';
import { NOT_IN_TIME } from '../src/ui/listRead';

const flush = () => act(async () => {});
const TIMED_OUT = 'error sending request for url (http://p.test/api/projects): operation timed out';

describe('the library tile', () => {
  it('a library that could not be read says so, never "No projects yet.", and reads again on Try again', async () => {
    let answer: () => unknown = () => {
      throw new Error(TIMED_OUT);
    };
    const counts: number[] = [];
    installBridge({ list_projects: () => answer(), get_installed: {}, latest_release: null, get_state: {}, me: {}, get_settings: {}, self_info: {} });
    render(<LibraryTile filter={undefined} onCount={(n) => counts.push(n)} />);
    await flush();
    expect(screen.getByRole('alert').textContent).toContain(NOT_IN_TIME);
    expect(screen.queryByText('No projects yet.')).toBeNull();
    expect(screen.queryByText(/0 projects/)).toBeNull();
    expect(counts).toEqual([]);
    answer = () => [];
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Try again' })));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('No projects yet.')).toBeTruthy();
    expect(counts).toEqual([0]);
  });

  it(`asks for releases at most ${RELEASES_IN_FLIGHT} at a time, and shows each as it comes`, async () => {
    const waiting: (() => void)[] = [];
    let inFlight = 0;
    let most = 0;
    const projects = Array.from({ length: 15 }, (_, i) => ({ name: 'p' + i }));
    const b = installBridge({
      list_projects: projects,
      get_installed: {},
      get_state: {},
      me: {},
      get_settings: {},
      self_info: {},
      latest_release: () =>
        new Promise((done) => {
          most = Math.max(most, ++inFlight);
          waiting.push(() => {
            inFlight--;
            done(null);
          });
        }),
    });
    render(<LibraryTile filter={undefined} onCount={() => {}} />);
    await flush();
    expect(waiting).toHaveLength(RELEASES_IN_FLIGHT);
    while (waiting.length) {
      await act(async () => waiting.shift()!());
      await flush();
    }
    expect(most).toBe(RELEASES_IN_FLIGHT);
    expect(b.callsOf('latest_release').map((a) => a.project)).toEqual(projects.map((p) => p.name));
  });
});

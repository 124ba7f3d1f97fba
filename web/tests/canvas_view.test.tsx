// @vitest-environment jsdom
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import InfiniteCanvas, { STATE_POLL_MS } from '../src/canvas/InfiniteCanvas';
import { Markdown } from '../src/tiles/doc/NoteView';
import { PaneBoundary } from '../src/canvas/Pane';
import { installBridge } from './bridge';
import { freshStorage } from './helpers';

function platform(state: Record<string, unknown>) {
  let current = state;
  const bridge = installBridge({
    velu_start: null,
    velu_state: () => current,
    local_info: { clientId: 'c1', project: '@c1', ready: true },
    get_state: { base_url: 'https://p.test', has_token: true },
    velu_tiles: null,
    velu_stage: null,
    velu_focus: null,
    velu_view: null,
    velu_artifact_close: null,
    browser_close_all: null,
    open_external: null,
  });
  return { bridge, set: (s: Record<string, unknown>) => (current = s) };
}

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

describe('InfiniteCanvas', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    freshStorage();
  });
  afterEach(() => vi.useRealTimers());

  it('draws the platform tiles under their titles and reports the tiles', async () => {
    const { bridge } = platform({
      velu: { project: 'hq', sid: 'v', name: 'Velu', live: true },
      artifacts: [{ id: 'n1', title: 'Plan', text: '# Plan\n<b>bold</b>' }, { id: 'browser-1', title: 'Chess' }],
      tiles: [{ project: 'alpha', sid: 's1', name: 'Builder', task: 'make it' }],
    });
    const { container } = render(<InfiniteCanvas chrome={null} menuItems={[]} />);
    await flush();
    await flush();
    const panes = [...container.querySelectorAll('.inf-pane')].map((p) => p.getAttribute('data-key'));
    expect(panes).toEqual(['hq:v', 'artifact:n1', 'artifact:browser-1', 'alpha:s1']);
    expect(container.querySelector('[data-key="artifact:browser-1"] .pane-name')?.textContent).toBe('Chess');
    // Note text reaches the page as text, never as markup.
    expect(container.querySelector('[data-key="artifact:n1"] b')).toBeNull();
    expect(container.querySelector('[data-key="artifact:n1"] .md')?.textContent).toContain('<b>bold</b>');
    const report = bridge.callsOf('velu_tiles')[0];
    expect(report.device).toBe('this machine');
    expect(report.client).toBe('c1');
    expect((report.tiles as { key: string }[]).map((t) => t.key)).toEqual(['artifact:n1', 'artifact:browser-1']);
  });

  it('stages on double click on the header and hides a closed note at once', async () => {
    const { bridge } = platform({ artifacts: [{ id: 'n1', title: 'Plan', text: 'x' }], tiles: [{ project: 'a', sid: '1', name: 'A' }] });
    const { container } = render(<InfiniteCanvas chrome={null} menuItems={[]} />);
    await flush();
    fireEvent.doubleClick(container.querySelector('[data-key="a:1"] .pane-body')!);
    await flush();
    // A double-click inside the tile's body is the tile's own.
    expect(bridge.callsOf('velu_stage')).toEqual([]);
    fireEvent.doubleClick(container.querySelector('[data-key="a:1"] .pane-head')!);
    await flush();
    expect(bridge.callsOf('velu_stage')).toEqual([{ target: 'a:1' }]);
    expect(container.querySelector('[data-key="a:1"]')?.classList.contains('staged')).toBe(true);
    fireEvent.click(screen.getByTitle('Dismiss this note'));
    await flush();
    expect(container.querySelector('[data-key="artifact:n1"]')).toBeNull();
    expect(bridge.callsOf('velu_artifact_close')).toEqual([{ id: 'n1' }]);
  });

  it('asks for the state one call at a time and applies each answer', async () => {
    const resolvers: ((v: unknown) => void)[] = [];
    const bridge = platform({}).bridge;
    bridge.answers.set('velu_state', () => new Promise((r) => resolvers.push(r)) as unknown);
    const { container } = render(<InfiniteCanvas chrome={null} menuItems={[]} />);
    await flush();
    // A platform that does not answer holds the next poll back, however long it waits.
    await act(() => vi.advanceTimersByTimeAsync(STATE_POLL_MS * 10));
    expect(resolvers.length).toBe(1);
    await act(async () => resolvers[0]({ artifacts: [{ id: 'first', title: 'First' }] }));
    expect([...container.querySelectorAll('.inf-pane')].map((p) => p.getAttribute('data-key'))).toEqual(['artifact:first']);
    await act(() => vi.advanceTimersByTimeAsync(STATE_POLL_MS));
    expect(resolvers.length).toBe(2);
    await act(async () => resolvers[1]({ artifacts: [{ id: 'next', title: 'Next' }] }));
    expect([...container.querySelectorAll('.inf-pane')].map((p) => p.getAttribute('data-key'))).toEqual(['artifact:next']);
  });
});

describe('note links and pane failures', () => {
  it('sends only http(s) and mailto links outside', () => {
    const bridge = installBridge({ open_external: null });
    render(<Markdown text={'[ok](https://a.test) [mail](mailto:x@y.z) [bad](javascript:alert%281%29) [file](file:///etc/passwd)'} />);
    fireEvent.click(screen.getByText('ok'));
    fireEvent.click(screen.getByText('mail'));
    fireEvent.click(screen.getByText('bad'));
    fireEvent.click(screen.getByText('file'));
    expect(bridge.callsOf('open_external')).toEqual([{ url: 'https://a.test' }, { url: 'mailto:x@y.z' }]);
    expect(screen.getByText('bad').tagName).toBe('SPAN');
    expect(screen.getByText('bad').getAttribute('title')).toBe('javascript:alert%281%29');
  });

  it('keeps a body that throws inside its pane', () => {
    const Broken = () => {
      throw new Error('kaboom');
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <div>
        <PaneBoundary name="Chess">
          <Broken />
        </PaneBoundary>
        <span>neighbour</span>
      </div>,
    );
    expect(screen.getByText('Chess could not draw itself.')).toBeTruthy();
    expect(screen.getByText('kaboom')).toBeTruthy();
    expect(screen.getByText('Everything else on the canvas is still running.')).toBeTruthy();
    expect(screen.getByText('neighbour')).toBeTruthy();
  });
});

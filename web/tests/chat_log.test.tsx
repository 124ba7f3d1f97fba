// @vitest-environment jsdom
// The chat log keeps to its end while the person is there, and leaves them where they scrolled to,
// even when a redraw comes before the scroll's own event.
import { render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ChatLog, type ChatLine } from '../src/canvas/ChatLog';

// jsdom lays nothing out: the box gets a fixed geometry and a scroll position of its own.
function withGeometry(el: HTMLElement, scrollHeight: number, clientHeight: number) {
  let top = 0;
  Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => scrollHeight });
  Object.defineProperty(el, 'clientHeight', { configurable: true, get: () => clientHeight });
  Object.defineProperty(el, 'scrollTop', {
    configurable: true,
    get: () => top,
    set: (v: number) => (top = Math.max(0, Math.min(v, scrollHeight - clientHeight))),
  });
}

const lines: ChatLine[] = Array.from({ length: 300 }, (_, i) => ({ id: 'c' + i, from: i % 2 ? 'velu' : 'you', text: `line ${i}` }));
const props = { lines, busy: false, live: true, starting: false };

afterEach(() => document.body.replaceChildren());

describe('ChatLog', () => {
  it('stays where the person scrolled when a redraw comes before the scroll event', () => {
    const view = render(<ChatLog {...props} filler="a" />);
    const log = view.container.querySelector<HTMLElement>('.chat-log')!;
    withGeometry(log, 6000, 300);
    view.rerender(<ChatLog {...props} lines={[...lines, { id: 'new', text: 'new' }]} filler="a" />);
    expect(log.scrollTop).toBe(5700);

    log.scrollTop = 0; // the scroll event has not arrived yet
    view.rerender(<ChatLog {...props} lines={[...lines, { id: 'new', text: 'new' }]} filler="b" />);
    expect(log.scrollTop).toBe(0);
  });

  it('a new line takes the log back to its end', () => {
    const view = render(<ChatLog {...props} filler="a" />);
    const log = view.container.querySelector<HTMLElement>('.chat-log')!;
    withGeometry(log, 6000, 300);
    log.scrollTop = 0;
    log.dispatchEvent(new Event('scroll'));
    view.rerender(<ChatLog {...props} lines={[...lines, { id: 'new', text: 'new' }]} filler="a" />);
    expect(log.scrollTop).toBe(5700);
  });
});

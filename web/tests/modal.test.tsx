// @vitest-environment jsdom
import { act, render } from '@testing-library/react';
import { useState } from 'react';
import { flushSync } from 'react-dom';
import { describe, expect, it } from 'vitest';
import { Modal, modalOpen } from '../src/ui/Modal';

// A dialog that is gone as soon as it closes: the page may redraw between two listeners of one key
// press (a real key lets the page's pending work run between them), which this draws at once.
function Closing() {
  const [shown, setShown] = useState(true);
  return shown ? <Modal label="Test" onClose={() => flushSync(() => setShown(false))}>body</Modal> : null;
}

const escape = () => new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });

describe('Modal and the other Escape keys of the page', () => {
  it.each([
    ['a listener added before the dialog opened', 'before'],
    ['a listener added after it (the canvas adds its own again on every draw)', 'after'],
  ])('the Escape that closed a dialog is its own for %s', (_, when) => {
    const heard: boolean[] = [];
    const other = (e: KeyboardEvent) => heard.push(modalOpen(e));
    if (when === 'before') document.addEventListener('keydown', other);
    const view = render(<Closing />);
    if (when === 'after') document.addEventListener('keydown', other);
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    act(() => void document.dispatchEvent(escape()));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(heard).toEqual([true]);
    // The next Escape, with no dialog left, is the page's again.
    act(() => void document.dispatchEvent(escape()));
    expect(heard).toEqual([true, false]);
    document.removeEventListener('keydown', other);
    view.unmount();
  });
});

// A page with a field behind the dialog (as a terminal's textarea is) and a button that opens it.
function Page({ second }: { second?: boolean }) {
  const [shown, setShown] = useState(0);
  return (
    <>
      <textarea aria-label="terminal" />
      <button onClick={() => setShown(1)}>open</button>
      {shown >= 1 ? (
        <Modal label="First" onClose={() => setShown(0)}>
          <input aria-label="name" />
          <button>Save</button>
          <button onClick={() => setShown(2)}>More</button>
        </Modal>
      ) : null}
      {second && shown >= 2 ? (
        <Modal label="Second" onClose={() => setShown(1)}>
          <button>Only</button>
        </Modal>
      ) : null}
    </>
  );
}

const key = (k: string, shift = false) => {
  const e = new KeyboardEvent('keydown', { key: k, shiftKey: shift, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(e);
  return e;
};
const focused = () => (document.activeElement as HTMLElement | null)?.getAttribute('aria-label') ?? document.activeElement?.textContent;

describe('Modal owns the keyboard', () => {
  it('takes the focus, keeps Tab inside both ways, makes the page inert, and gives the focus back', () => {
    const view = render(<Page />);
    const opener = view.getByText('open');
    opener.focus();
    act(() => opener.click());
    expect(focused()).toBe('name');
    expect(view.getByLabelText('terminal').closest('[inert]')).not.toBeNull();
    const walk: (string | null | undefined)[] = [];
    for (let i = 0; i < 3; i++) {
      act(() => void key('Tab'));
      walk.push(focused());
    }
    expect(walk).toEqual(['Save', 'More', 'name']);
    act(() => void key('Tab', true));
    expect(focused()).toBe('More');
    act(() => void key('Escape'));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.querySelector('[inert]')).toBeNull();
    expect(document.activeElement).toBe(opener);
    view.unmount();
  });

  it('an Escape another listener already used still closes the dialog once', () => {
    const view = render(<Page />);
    act(() => view.getByText('open').click());
    // A handler inside (as a terminal's own) takes the key without stopping it.
    const input = view.getByLabelText('name');
    input.addEventListener('keydown', (e) => e.preventDefault());
    act(() => void key('Escape'));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    view.unmount();
  });

  it('a dialog over a dialog: only the topmost is live, and Escape closes one at a time', () => {
    const view = render(<Page second />);
    act(() => view.getByText('open').click());
    const more = view.getByText('More');
    more.focus();
    act(() => more.click());
    // A dialog of buttons only takes the focus itself: the key that opened it clicks none of them.
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Second');
    expect(view.getByText('Save').closest('[inert]')).not.toBeNull();
    act(() => void key('Tab'));
    expect(focused()).toBe('Only');
    act(() => void key('Tab'));
    expect(focused()).toBe('Only');
    act(() => void key('Escape'));
    expect(view.queryByText('Only')).toBeNull();
    expect(view.getByText('Save').closest('[inert]')).toBeNull();
    expect(view.getByLabelText('terminal').closest('[inert]')).not.toBeNull();
    expect(focused()).toBe('More');
    act(() => void key('Escape'));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.querySelector('[inert]')).toBeNull();
    view.unmount();
  });
});

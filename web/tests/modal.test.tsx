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

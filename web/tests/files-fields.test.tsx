// @vitest-environment jsdom
// The inline name field: what it reports, once, however it ends.
import { fireEvent, render } from '@testing-library/react';
import { StrictMode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { RenameField } from '../src/tiles/files/rows';

describe('the name field', () => {
  it.each([
    ['Enter commits what was typed', (f: HTMLInputElement) => fireEvent.keyDown(f, { key: 'Enter' }), ['typed']],
    ['Escape cancels', (f: HTMLInputElement) => fireEvent.keyDown(f, { key: 'Escape' }), [null]],
    ['leaving it commits', (f: HTMLInputElement) => fireEvent.blur(f), ['typed']],
  ] as const)('%s, once', (_, end, calls) => {
    const done = vi.fn();
    const view = render(<RenameField initial="old" onDone={done} />);
    const field = view.getByLabelText('Name') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'typed' } });
    end(field);
    fireEvent.blur(field);
    view.unmount();
    expect(done.mock.calls.map((c) => c[0])).toEqual(calls);
  });

  it('a field taken off the page before it was done commits what was typed', () => {
    const done = vi.fn();
    const view = render(<StrictMode><RenameField initial="old" onDone={done} /></StrictMode>);
    const field = view.getByLabelText('Name') as HTMLInputElement;
    // Drawn twice over in place (as in development), it is still the same field, still open.
    expect(done).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: 'half typed' } });
    view.unmount();
    expect(done.mock.calls).toEqual([['half typed']]);
  });
});

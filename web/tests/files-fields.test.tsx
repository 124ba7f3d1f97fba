// @vitest-environment jsdom
// The inline name field: what it reports, once, however it ends.
import { fireEvent, render } from '@testing-library/react';
import { StrictMode, useRef } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Dialog, ManagerHome } from '../src/tiles/files/Dialog';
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

// The tile's keys (Ctrl+Z, arrows, Delete) work right after a field or a dialog is done with.
describe('the keyboard after a field or a dialog of the files tile', () => {
  function Tile({ children }: { children: React.ReactNode }) {
    const home = useRef<HTMLDivElement>(null);
    return (
      <ManagerHome.Provider value={home}>
        <div className="files-manager" tabIndex={0} ref={home} data-testid="tile">{children}</div>
        <button>elsewhere</button>
      </ManagerHome.Provider>
    );
  }

  it.each([
    ['Enter', 'tile'],
    ['Escape', 'tile'],
    ['a click elsewhere', 'elsewhere'],
  ] as const)('a name field ended by %s leaves the keyboard on the %s', (how, where) => {
    const done = vi.fn();
    const view = render(<Tile><RenameField initial="old" onDone={done} /></Tile>);
    const field = view.getByLabelText('Name') as HTMLInputElement;
    field.focus();
    if (how === 'a click elsewhere') view.getByText('elsewhere').focus();
    else fireEvent.keyDown(field, { key: how });
    expect(done).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(where === 'tile' ? view.getByTestId('tile') : view.getByText('elsewhere'));
    view.unmount();
  });

  it.each([
    ['opened from a button of the tile', true],
    ['opened while the keyboard was nowhere (a menu that is gone)', false],
  ])('a dialog %s takes the keyboard and gives it back to the tile when it closes', (_, fromTile) => {
    function Host({ open }: { open: boolean }) {
      return <Tile><button>row</button>{open && <Dialog label="Ask" onClose={() => undefined}><p>Sure?</p></Dialog>}</Tile>;
    }
    const view = render(<Host open={false} />);
    if (fromTile) view.getByText('row').focus();
    else (document.activeElement as HTMLElement | null)?.blur();
    view.rerender(<Host open />);
    const dialog = view.getByRole('dialog', { name: 'Ask' });
    expect(dialog.contains(document.activeElement)).toBe(true);
    // Drawn over the window, outside the tile.
    expect(view.getByTestId('tile').contains(dialog)).toBe(false);
    view.rerender(<Host open={false} />);
    expect(document.activeElement).toBe(view.getByTestId('tile'));
    view.unmount();
  });
});

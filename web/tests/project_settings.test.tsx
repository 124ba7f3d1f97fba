// @vitest-environment jsdom
import { ACCOUNT_KEY, readKey } from '../src/storage';
import { TEST_ACCOUNT } from './helpers';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from './bridge';
import { ProjectSettings } from '../src/tiles/library/ProjectSettings';
import { NewProjectDialog } from '../src/tiles/library/NewProjectDialog';

const flush = () => act(async () => {});
const tick = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

function show(answers: Record<string, unknown>) {
  const b = installBridge(answers);
  const onChanged = vi.fn();
  const view = render(
    <ProjectSettings
      project={{ name: 'demo', displayName: 'Demo' }}
      iconBase="http://h/dl/acme"
      iconStamp={1}
      onClose={() => {}}
      onChanged={onChanged}
      onDeleted={() => {}}
    />,
  );
  return { b, onChanged, view };
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(ACCOUNT_KEY, TEST_ACCOUNT);
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('project settings: the icon', () => {
  it('asks for the agent sign-in, then generates with the same address and follows the task', async () => {
    let signedIn = false;
    let statusCalls = 0;
    const { b, onChanged } = show({
      generate_project_icon: () => {
        if (!signedIn) throw new Error('HTTP 409: not_signed_in:codex');
        return { id: 't1' };
      },
      agent_login: { ok: true },
      agent_login_status: () => {
        statusCalls++;
        if (statusCalls >= 3) {
          signedIn = true;
          return { stage: 'url', url: 'https://auth.example/device', auth: { codex: { loggedIn: true } } };
        }
        return { stage: 'url', url: 'https://auth.example/device', code: 'ABCD-1234', auth: {} };
      },
      agent_login_code: null,
      open_external: null,
      icon_task_status: (() => {
        let n = 0;
        return () => (++n < 2 ? { state: 'running', step: 1, totalSteps: 3, stepLabel: 'cutting out' } : { state: 'done', detail: 'Icon committed.' });
      })(),
    });
    fireEvent.change(screen.getByRole('textbox', { name: '…or paste an image URL' }), { target: { value: '  https://img.example/cat.png ' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Use URL' })));
    expect(b.callsOf('generate_project_icon')).toEqual([{ project: 'demo', url: 'https://img.example/cat.png' }]);
    expect(screen.getByRole('group', { name: 'Sign in to Codex' })).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in' })));
    expect(b.callsOf('agent_login')).toEqual([{ project: 'demo', provider: 'codex' }]);
    await tick(2000);
    await tick(2000);
    // The sign-in page is opened once, however often the platform names it.
    expect(b.callsOf('open_external')).toEqual([{ url: 'https://auth.example/device' }]);
    expect(screen.getByText('ABCD-1234')).toBeTruthy();
    const code = screen.getByRole('textbox', { name: 'Paste code…' });
    fireEvent.change(code, { target: { value: ' xyz ' } });
    await act(async () => fireEvent.keyDown(code, { key: 'Enter' }));
    expect(b.callsOf('agent_login_code')).toEqual([{ project: 'demo', code: 'xyz' }]);

    await tick(2000);
    expect(screen.queryByRole('group', { name: 'Sign in to Codex' })).toBeNull();
    expect(b.callsOf('generate_project_icon')).toHaveLength(2);
    expect(b.callsOf('generate_project_icon')[1]).toEqual({ project: 'demo', url: 'https://img.example/cat.png' });
    expect(screen.getByText(/^⏳ Icon task started — it generates the icon/)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Generating…' }) as HTMLButtonElement).disabled).toBe(true);

    await tick(2500);
    expect(screen.getByText('Step 1/3: cutting out — runs in the background (see Tasks in the top bar); you can close this window.')).toBeTruthy();
    await tick(2500);
    expect(screen.getByText('Icon committed.')).toBeTruthy();
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Choose image & generate…' })).toBeTruthy();
    await tick(10_000);
    expect(b.callsOf('icon_task_status')).toHaveLength(2);
  });

  it('with the background off, changes the icon directly and remembers the switch', async () => {
    const { b, onChanged } = show({ set_project_icon: (a: Record<string, unknown>) => a.url !== null });
    const toggle = screen.getByRole('checkbox', { name: 'Generate a background' });
    fireEvent.click(toggle);
    expect(readKey('tbx-icon-gen-bg')).toBe('0');
    expect(screen.getByText('A square PNG works best.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Change icon…' })));
    expect(b.callsOf('set_project_icon')).toEqual([{ slug: 'demo', url: null }]);
    expect(onChanged).not.toHaveBeenCalled();
    const field = screen.getByRole('textbox', { name: '…or paste an image URL' }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'https://img.example/i.png' } });
    await act(async () => fireEvent.keyDown(field, { key: 'Enter' }));
    expect(b.callsOf('set_project_icon')[1]).toEqual({ slug: 'demo', url: 'https://img.example/i.png' });
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(field.value).toBe('');
    expect((document.querySelector('img.lib-icon') as HTMLImageElement).src).not.toMatch(/v=1$/);
  });

  it('stops its polls when closed', async () => {
    const { b, view } = show({
      generate_project_icon: { id: 't' },
      icon_task_status: { state: 'running' },
    });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Choose image & generate…' })));
    await tick(2500);
    expect(b.callsOf('icon_task_status')).toHaveLength(1);
    view.unmount();
    await tick(10_000);
    expect(b.callsOf('icon_task_status')).toHaveLength(1);
  });

  it('shows a failed task and a closed file picker does nothing', async () => {
    const { b } = show({ generate_project_icon: null, icon_task_status: { state: 'error' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Choose image & generate…' })));
    await tick(5000);
    expect(b.callsOf('icon_task_status')).toHaveLength(0);
    b.answers.set('generate_project_icon', { id: 't' });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Choose image & generate…' })));
    await tick(2500);
    expect(screen.getByRole('alert').textContent).toBe('icon generation failed');
  });
});

describe('the new project dialog', () => {
  it('creates the project as typed and hands the result on; a failure stays in the dialog', async () => {
    vi.useRealTimers();
    const b = installBridge({ create_project: () => { throw new Error('HTTP 409: that name is taken'); } });
    const onCreated = vi.fn();
    render(<NewProjectDialog onClose={() => {}} onCreated={onCreated} />);
    const create = screen.getByRole('button', { name: 'Create & open' }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('my-project'), { target: { value: ' my-app' } });
    await act(async () => fireEvent.click(create));
    expect(b.callsOf('create_project')).toEqual([{ name: ' my-app', description: '' }]);
    expect(screen.getByRole('alert').textContent).toBe('HTTP 409: that name is taken');
    b.answers.set('create_project', { slug: 'my-app' });
    fireEvent.change(screen.getByRole('textbox', { name: 'Description (optional)' }), { target: { value: 'A thing' } });
    await act(async () => fireEvent.click(create));
    expect(b.callsOf('create_project')[1]).toEqual({ name: ' my-app', description: 'A thing' });
    expect(onCreated).toHaveBeenCalledWith({ slug: 'my-app' });
    await flush();
  });
});

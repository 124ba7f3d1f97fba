// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it } from 'vitest';
import { MemoryStorage } from './helpers';
import { ReloadSignal, ToolsContext, type ToolsEnv } from '../src/coach/tools/context';
import { Habits } from '../src/coach/tools/Habits';
import { Insight } from '../src/coach/tools/Insight';
import { Prep } from '../src/coach/tools/Prep';
import { RiotAccounts } from '../src/coach/tools/RiotAccounts';
import type { ServerAnswer } from '../src/coach/tools/server';

const ok = (data: unknown, status = 200): ServerAnswer => ({ ok: status < 400, status, data });

// A small coach server holding Riot accounts and a checklist, as the tools see it.
function coachServer(opts: { puuid?: boolean } = {}) {
  const accounts: any[] = [];
  let items: any[] = [{ id: 'p1', label: 'Water', checked: false }];
  const calls: string[] = [];
  const request = async (method: string, path: string, body?: any): Promise<ServerAnswer> => {
    calls.push(`${method} ${path}`);
    if (method === 'GET' && path === '/api/riot/accounts') return ok({ accounts });
    if (method === 'POST' && path === '/api/riot/link') {
      const a = { id: 'a' + (accounts.length + 1), game_name: body.gameName, tag_line: body.tagLine, puuid: opts.puuid === false ? null : 'pu', is_active: false };
      accounts.push(a);
      return ok(a);
    }
    const act = path.match(/^\/api\/riot\/accounts\/(.+)\/activate$/);
    if (method === 'PATCH' && act) {
      for (const a of accounts) a.is_active = a.id === act[1];
      return ok({});
    }
    const del = path.match(/^\/api\/riot\/accounts\/(.+)$/);
    if (method === 'DELETE' && del) {
      accounts.splice(accounts.findIndex((a) => a.id === del[1]), 1);
      return ok({});
    }
    if (path === '/api/riot/matches?count=15') return ok({ matches: [], puuid: 'pu' });
    if (path === '/api/student/prep' && method === 'GET') return ok({ items, day: '2026-12-14' });
    if (path === '/api/student/prep' && method === 'POST') {
      if (items.some((i) => i.label === body.label)) return ok({ error: 'duplicate', code: 'DUPLICATE' }, 409);
      items = [...items, { id: 'p' + (items.length + 1), label: body.label, checked: false }];
      return ok({ items });
    }
    const tick = path.match(/^\/api\/student\/prep\/(.+)$/);
    if (method === 'PATCH' && tick) {
      items = items.map((i) => (i.id === tick[1] ? { ...i, checked: body.checked } : i));
      return ok({ items });
    }
    return ok({});
  };
  return { request, calls, accounts };
}

function mount(node: ReactNode, env: Partial<ToolsEnv> = {}) {
  const full: ToolsEnv = {
    identity: 'd-1',
    request: async () => ok({}),
    voice: { speak: async () => null, play: async () => undefined, browserSay: () => undefined, stop: () => undefined },
    store: new MemoryStorage(),
    reloads: new ReloadSignal(),
    confirm: () => true,
    ...env,
  };
  render(<ToolsContext.Provider value={full}>{node}</ToolsContext.Provider>);
  return full;
}

describe('Riot account block', () => {
  it('refuses a Riot ID without “#”, links one, and tells the other tools', async () => {
    const s = coachServer();
    const env = mount(<RiotAccounts />, { request: s.request });
    await screen.findByText('No Riot account linked yet — add one to score your own games.');
    let reloads = 0;
    env.reloads.subscribe(() => reloads++);
    fireEvent.click(screen.getByRole('button', { name: '+ Add' }));
    fireEvent.change(screen.getByPlaceholderText('Name#TAG'), { target: { value: 'Faker' } });
    fireEvent.click(screen.getByRole('button', { name: 'Link' }));
    expect(screen.getByRole('status').textContent).toBe('A Riot ID looks like Name#TAG — the # is part of it.');
    fireEvent.change(screen.getByPlaceholderText('Name#TAG'), { target: { value: ' Faker # KR1 ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Link' }));
    await screen.findByText('Faker#KR1 is now the active account.');
    expect(s.calls).toContain('PATCH /api/riot/accounts/a1/activate');
    expect((screen.getByRole('combobox', { name: 'Riot account' }) as HTMLSelectElement).value).toBe('a1');
    expect(reloads).toBe(1);
  });

  it('what a change reports stays after the other tools are told to read again', async () => {
    const s = coachServer();
    mount(<RiotAccounts />, { request: s.request });
    await screen.findByText('No Riot account linked yet — add one to score your own games.');
    fireEvent.click(screen.getByRole('button', { name: '+ Add' }));
    fireEvent.change(screen.getByPlaceholderText('Name#TAG'), { target: { value: 'Faker#KR1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Link' }));
    await screen.findByText('Faker#KR1 is now the active account.');
    // Whatever the reload starts has run once the server's answers are in.
    for (let i = 0; i < 5; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.getByRole('status').textContent).toBe('Faker#KR1 is now the active account.');
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await screen.findByText('Faker#KR1 removed.');
    for (let i = 0; i < 5; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.getByRole('status').textContent).toBe('Faker#KR1 removed.');
  });

  it('marks an unresolved account and is disabled without an identity', async () => {
    const s = coachServer({ puuid: false });
    mount(<RiotAccounts />, { request: s.request });
    await screen.findByText('No Riot account linked yet — add one to score your own games.');
    fireEvent.click(screen.getByRole('button', { name: '+ Add' }));
    fireEvent.change(screen.getByPlaceholderText('Name#TAG'), { target: { value: 'Ghost#EUW' } });
    fireEvent.click(screen.getByRole('button', { name: 'Link' }));
    await screen.findByText('Linked, but unresolved — the Klyme server has no Riot API key.');
    expect(screen.getByRole('option', { name: 'Ghost#EUW · unresolved' })).toBeTruthy();
  });

  it('offers nothing to pick without an identity', () => {
    mount(<RiotAccounts />, { identity: null });
    const list = screen.getByRole('combobox', { name: 'Riot account' }) as HTMLSelectElement;
    expect(list.disabled).toBe(true);
    expect(list.textContent).toBe('Sign in to link a Riot account');
  });
});

describe('Insight', () => {
  it('shows the sample with its reason when the tile is not signed in, and a detail per axis', async () => {
    const scores: (number | null)[] = [];
    mount(<Insight onScore={(s) => scores.push(s)} />, { identity: null });
    await screen.findByText('This tile is not signed in to an Klyme account, so there is no match history to read.');
    await waitFor(() => expect(scores.at(-1)).toEqual(expect.any(Number)));
    fireEvent.click(screen.getByRole('button', { name: 'Vision' }));
    const detail = screen.getByLabelText('Vision detail');
    expect(detail.textContent).toMatch(/over your last 15 games\./);
    expect(detail.querySelectorAll('tbody tr')).toHaveLength(4);
  });

  it('a linked account with no games reads as no account', async () => {
    const s = coachServer();
    s.accounts.push({ id: 'a1', game_name: 'A', tag_line: 'B', puuid: 'pu', is_active: true });
    mount(<Insight />, { request: s.request });
    await screen.findByText('No Riot account is linked to this Klyme account yet.');
    expect(s.calls).toContain('GET /api/riot/matches?count=15');
  });
});

describe('Habit Tracker', () => {
  it('refuses a game of a locked habit and counts ticks', async () => {
    mount(<Habits />, { identity: null });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Avoid unnecessary poke damage from abilities, game 1' }));
    expect(screen.getByRole('status').textContent).toBe('Finish “Recall from base on time” first — 0/5.');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Recall from base on time, game 1' }));
    expect(screen.getByRole('status').textContent).toBe('Working on “Recall from base on time” — 1/5.');
    expect(document.querySelector('.klyme-progress')!.textContent).toBe('1 / 15');
    expect(document.querySelector('.klyme-badge')!.getAttribute('title')).toBe('No Klyme account is set, so ticks stay in this browser. Set one in the sidebar.');
  });
});

describe('Preparation', () => {
  it('ticks, refuses a duplicate and reaches the verdict', async () => {
    const s = coachServer();
    mount(<Prep />, { request: s.request });
    await screen.findByText('1 to go before you are ready.');
    fireEvent.change(screen.getByLabelText('New checklist item'), { target: { value: '  Water ' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add' })));
    expect(screen.getByRole('alert').textContent).toBe('That item is already on the list.');
    fireEvent.click(screen.getByRole('checkbox'));
    await screen.findByText('Ready. Go and play.');
    expect(s.calls).toContain('PATCH /api/student/prep/p1');
  });

  it('asks for a sign-in without an identity', () => {
    mount(<Prep />, { identity: null });
    expect(screen.getByText('Sign in and your checklist appears here.')).toBeTruthy();
  });
});

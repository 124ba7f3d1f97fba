// The rail's Riot account block: the linked accounts, the active one chosen, linking and removing.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useReloads, useTools } from './context';
import { parseRiotId, riotFailure, RIOT_ID_SHAPE } from './server';

export interface RiotAccount {
  id: string;
  game_name: string;
  tag_line: string;
  puuid: string | null;
  is_active: boolean;
}

export const riotName = (a: { game_name: string; tag_line: string }) => `${a.game_name}#${a.tag_line}`;

export function RiotAccounts() {
  const env = useTools();
  const reload = useReloads();
  const [accounts, setAccounts] = useState<RiotAccount[]>([]);
  const [status, setStatus] = useState('');
  const [adding, setAdding] = useState(false);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);

  const load = useCallback(async (): Promise<RiotAccount[] | null> => {
    if (!env.identity) return null;
    setStatus('Loading your Riot accounts…');
    const a = await env.request('GET', '/api/riot/accounts');
    if (!a.ok) {
      const f = riotFailure(a);
      setStatus(f.reason === 'no-key' ? 'The Klyme server has no Riot API key yet.' : f.text);
      return null;
    }
    const list: RiotAccount[] = Array.isArray(a.data?.accounts) ? a.data.accounts : Array.isArray(a.data) ? a.data : [];
    setAccounts(list);
    const active = list.find((x) => x.is_active);
    if (!list.length) setStatus('No Riot account linked yet — add one to score your own games.');
    else if (active && !active.puuid) setStatus('Linked, but Riot has not resolved it — the server has no Riot API key yet.');
    else setStatus('');
    return list;
  }, [env]);

  // The block reads its accounts again on every change the tools are told about, except the ones
  // it told them itself: it has read them already, and a second read would wipe what it reported.
  const told = useRef<number | null>(null);
  const tellTools = () => {
    told.current = env.reloads.count + 1;
    env.reloads.fire();
  };
  useEffect(() => {
    if (reload === told.current) return;
    void load();
  }, [load, reload]);

  if (!env.identity) {
    return (
      <div className="klyme-riot" aria-label="Riot account">
        <select disabled aria-label="Riot account">
          <option>Sign in to link a Riot account</option>
        </select>
      </div>
    );
  }

  const activate = async (a: RiotAccount, text: string) => {
    const r = await env.request('PATCH', `/api/riot/accounts/${encodeURIComponent(a.id)}/activate`);
    if (!r.ok) return riotFailure(r).text;
    return text;
  };

  const choose = async (id: string) => {
    const a = accounts.find((x) => x.id === id);
    if (!a) return;
    setBusy(true);
    setStatus('Switching account…');
    const text = await activate(a, `Insight is scoring ${riotName(a)}.`);
    await load();
    setStatus(text);
    setBusy(false);
    tellTools();
  };

  const link = async () => {
    const id = parseRiotId(typed);
    if (!id) {
      setStatus(RIOT_ID_SHAPE);
      return;
    }
    setBusy(true);
    setStatus(`Linking ${id.gameName}#${id.tagLine}…`);
    const r = await env.request('POST', '/api/riot/link', { gameName: id.gameName, tagLine: id.tagLine });
    if (!r.ok) {
      setStatus(riotFailure(r).text);
      setBusy(false);
      return;
    }
    const acc: RiotAccount = r.data?.account ?? r.data;
    const text = !acc?.puuid ? 'Linked, but unresolved — the Klyme server has no Riot API key.' : `${id.gameName}#${id.tagLine} is now the active account.`;
    const done = acc?.id != null ? await activate(acc, text) : text;
    setAdding(false);
    setTyped('');
    await load();
    setStatus(done);
    setBusy(false);
    tellTools();
  };

  const remove = async () => {
    const a = accounts.find((x) => x.is_active) ?? accounts[0];
    if (!a || !env.confirm(`Remove ${riotName(a)} from this Klyme account?`)) return;
    setBusy(true);
    const r = await env.request('DELETE', `/api/riot/accounts/${encodeURIComponent(a.id)}`);
    await load();
    setStatus(r.ok ? `${riotName(a)} removed.` : riotFailure(r).text);
    setBusy(false);
    tellTools();
  };

  const active = accounts.find((x) => x.is_active);
  return (
    <div className="klyme-riot" aria-label="Riot account">
      <select aria-label="Riot account" value={active?.id ?? ''} disabled={busy || !accounts.length} onChange={(e) => void choose(e.target.value)}>
        {!accounts.length && <option value="">No Riot account linked</option>}
        {accounts.map((a) => (
          <option key={a.id} value={a.id}>
            {riotName(a) + (a.puuid ? '' : ' · unresolved')}
          </option>
        ))}
      </select>
      {!adding && (
        <button type="button" disabled={busy} onClick={() => setAdding(true)}>
          + Add
        </button>
      )}
      {accounts.length > 0 && !adding && (
        <button type="button" disabled={busy} onClick={() => void remove()}>
          Remove
        </button>
      )}
      {adding && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void link();
          }}
        >
          <input aria-label="Riot ID" placeholder="Name#TAG" value={typed} onChange={(e) => setTyped(e.target.value)} autoFocus />
          <button type="submit" disabled={busy}>
            Link
          </button>
          <button type="button" onClick={() => (setAdding(false), setTyped(''))}>
            Cancel
          </button>
        </form>
      )}
      {status && (
        <div className="klyme-riot-status" role="status">
          {status}
        </div>
      )}
    </div>
  );
}

// The library tile: the person's projects as cards, filtered by the tile's filter text.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { invoke } from '../../ipc';
import { errorText, isAuthLost } from '../../api';
import { raiseAuthLost } from '../../api/auth';
import { ProjectCard } from './ProjectCard';
import { eachLimited } from '../../limit';
import { failureText, initialRead, listView, readAnswered, readFailed, readStarted, type ListRead } from '../../ui/listRead';
import { barText, emptyText, releaseOf, releaseView, visibleProjects, type InstalledRecord, type Project, type Release, type ReleaseRead } from './rules';

// The releases are asked a few at a time: each ask is a transfer of its own, and a library of many
// projects would otherwise hold every one of them at once.
export const RELEASES_IN_FLIGHT = 6;
// A library that could not be read asks again by itself after this long.
export const LIBRARY_RETRY_MS = 30_000;

export interface LibraryTileProps {
  filter: string | undefined;
  onCount(n: number): void;
}

interface Rows {
  visible: number;
  total: number;
  scrolls: boolean;
}

function measure(rows: HTMLElement): Rows {
  const box = rows.getBoundingClientRect();
  const cards = Array.from(rows.querySelectorAll<HTMLElement>('.lib-card'));
  let visible = 0;
  for (const c of cards) {
    const r = c.getBoundingClientRect();
    if (r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && r.height > 8) visible++;
  }
  return { visible, total: cards.length, scrolls: rows.scrollHeight > rows.clientHeight + 1 };
}

export function LibraryTile({ filter, onCount }: LibraryTileProps) {
  const [read, setRead] = useState<ListRead<Project>>(initialRead);
  const projects = read.items ?? [];
  const seq = useRef(0);
  const [installed, setInstalled] = useState<Record<string, InstalledRecord>>({});
  const [releases, setReleases] = useState<Record<string, ReleaseRead>>({});
  const [error, setError] = useState('');
  const [iconStamp, setIconStamp] = useState(() => Date.now());
  const [iconBase, setIconBase] = useState<string | null>(null);
  const [autoUpdate, setAutoUpdate] = useState(false);
  const [self, setSelf] = useState<{ project?: string; version?: string }>({});
  const [rows, setRows] = useState<Rows>({ visible: 0, total: 0, scrolls: false });
  const rowsRef = useRef<HTMLDivElement>(null);
  const alive = useRef(true);

  const shown = (e: unknown) => {
    const text = errorText(e);
    if (isAuthLost(text)) raiseAuthLost();
    if (alive.current) setError(text);
  };

  const reloadInstalled = useCallback(() => {
    invoke('get_installed')
      .then((r) => alive.current && setInstalled((r as Record<string, InstalledRecord>) ?? {}))
      .catch(shown);
  }, []);

  // The latest releases, a few at a time; a card whose read is out keeps what it last showed.
  const readReleases = useCallback(async (ps: Project[]) => {
    setReleases((m) => {
      const next = { ...m };
      for (const p of ps) if (next[p.name]?.state !== 'read') next[p.name] = { state: 'reading' };
      return next;
    });
    await eachLimited(
      ps,
      RELEASES_IN_FLIGHT,
      (p) => invoke('latest_release', { project: p.name }),
      (p, r) => {
        if (!alive.current) return;
        const got: ReleaseRead = r.ok
          ? { state: 'read', release: ((r.value as Release | null) ?? null) }
          : { state: 'failed', error: failureText(errorText(r.error)) };
        setReleases((m) => ({ ...m, [p.name]: got.state === 'failed' && m[p.name]?.state === 'read' ? m[p.name] : got }));
      },
    );
  }, []);

  const load = useCallback(async () => {
    const mine = ++seq.current;
    setRead(readStarted);
    setError('');
    setIconStamp(Date.now());
    const [list, inst] = await Promise.allSettled([invoke('list_projects'), invoke('get_installed')]);
    if (!alive.current) return;
    if (inst.status === 'fulfilled') setInstalled((inst.value as Record<string, InstalledRecord>) ?? {});
    else shown(inst.reason);
    if (list.status === 'rejected') {
      const text = errorText(list.reason);
      if (isAuthLost(text)) raiseAuthLost();
      setRead((r) => readFailed(r, mine, text));
      return;
    }
    const ps = Array.isArray(list.value) ? (list.value as Project[]) : [];
    setRead((r) => readAnswered(r, mine, ps));
    await readReleases(ps);
  }, []);


  useEffect(() => {
    alive.current = true;
    void load();
    Promise.all([invoke('get_state'), invoke('me')])
      .then(([state, me]) => {
        const slug = (me as { tenantSlug?: string } | null)?.tenantSlug;
        const base = (state as { base_url?: string } | null)?.base_url;
        if (alive.current && slug && base) setIconBase(base + '/dl/' + encodeURIComponent(slug));
      })
      .catch(() => {});
    invoke('get_settings')
      .then((s) => alive.current && setAutoUpdate(!!(s as { auto_update?: boolean } | null)?.auto_update))
      .catch(() => {});
    invoke('self_info')
      .then((s) => alive.current && setSelf((s as { project?: string; version?: string }) ?? {}))
      .catch(() => {});
    return () => {
      alive.current = false;
    };
  }, [load]);

  const view = listView(read);
  const loading = read.pending > 0;
  useEffect(() => {
    if (view !== 'failed') return;
    const t = setTimeout(() => void load(), LIBRARY_RETRY_MS);
    return () => clearTimeout(t);
  }, [view, read.failedSeq, load]);

  const list = visibleProjects(projects, filter);
  // A count only of a library that was read: one that could not be read has no count to show.
  const counted = view === 'list' || view === 'empty';
  useEffect(() => {
    if (counted) onCount(list.length);
  }, [counted, list.length, onCount]);

  useLayoutEffect(() => {
    const el = rowsRef.current;
    if (!el) return;
    const update = () =>
      setRows((prev) => {
        const next = measure(el);
        return prev.visible === next.visible && prev.total === next.total && prev.scrolls === next.scrolls ? prev : next;
      });
    update();
    el.addEventListener('scroll', update);
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    ro?.observe(el);
    return () => {
      el.removeEventListener('scroll', update);
      ro?.disconnect();
    };
  }, [list.length]);

  return (
    <div className="lib-tile">
      <div className="lib-bar">
        <span className="lib-bar-text">
          {view === 'reading' || (loading && view !== 'list') ? 'reading the library…' : view === 'failed' ? 'the library could not be read' : barText(list.length, filter, rows)}
        </span>
        <button className="ghost" disabled={loading} onClick={() => void load()}>
          refresh
        </button>
      </div>
      {read.error || error ? (
        <div className="lib-error" role="alert">
          {read.error ?? error}
          {read.error ? ' ' : null}
          {read.error ? (
            <button type="button" className="ghost" disabled={loading} onClick={() => void load()}>
              Try again
            </button>
          ) : null}
        </div>
      ) : null}
      <div className="lib-rows" ref={rowsRef}>
        {view === 'empty' || (view === 'list' && list.length === 0) ? (
          <div className="lib-empty muted">{emptyText(projects.filter((p) => p.name !== '__web__').length, filter)}</div>
        ) : null}
        {list.map((p) => (
          <ProjectCard
            key={p.name}
            project={p}
            release={releaseOf(releases[p.name])}
            releaseView={releaseView(releases[p.name])}
            releaseError={releases[p.name]?.state === 'failed' ? (releases[p.name] as { error: string }).error : undefined}
            onRetryRelease={() => void readReleases([p])}
            installed={installed[p.name]}
            selfProject={self.project}
            selfVersion={self.version}
            iconBase={iconBase}
            iconStamp={iconStamp}
            autoUpdate={autoUpdate}
            onInstalledChanged={reloadInstalled}
            onProjectChanged={() => void load()}
          />
        ))}
      </div>
    </div>
  );
}

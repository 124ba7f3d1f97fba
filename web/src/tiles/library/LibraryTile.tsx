// The library tile: the person's projects as cards, filtered by the tile's filter text.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { invoke } from '../../ipc';
import { errorText, isAuthLost } from '../../api';
import { raiseAuthLost } from '../../api/auth';
import { ProjectCard } from './ProjectCard';
import { barText, emptyText, visibleProjects, type InstalledRecord, type Project, type Release } from './rules';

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
  const [projects, setProjects] = useState<Project[]>([]);
  const [installed, setInstalled] = useState<Record<string, InstalledRecord>>({});
  const [releases, setReleases] = useState<Record<string, Release | null>>({});
  const [loading, setLoading] = useState(true);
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

  const load = useCallback(async () => {
    setLoading(true);
    setError('');
    setIconStamp(Date.now());
    const [list, inst] = await Promise.allSettled([invoke('list_projects'), invoke('get_installed')]);
    if (!alive.current) return;
    const ps = list.status === 'fulfilled' && Array.isArray(list.value) ? (list.value as Project[]) : [];
    if (list.status === 'rejected') shown(list.reason);
    if (inst.status === 'fulfilled') setInstalled((inst.value as Record<string, InstalledRecord>) ?? {});
    else shown(inst.reason);
    setProjects(ps);
    const rel = await Promise.all(
      ps.map((p) =>
        invoke('latest_release', { project: p.name }).then(
          (r) => [p.name, (r as Release | null) ?? null] as const,
          () => [p.name, null] as const,
        ),
      ),
    );
    if (!alive.current) return;
    setReleases(Object.fromEntries(rel));
    setLoading(false);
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

  const list = visibleProjects(projects, filter);
  useEffect(() => onCount(list.length), [list.length, onCount]);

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
        <span className="lib-bar-text">{loading ? 'reading the library…' : barText(list.length, filter, rows)}</span>
        <button className="ghost" disabled={loading} onClick={() => void load()}>
          refresh
        </button>
      </div>
      {error ? (
        <div className="lib-error" role="alert">
          {error}
        </div>
      ) : null}
      <div className="lib-rows" ref={rowsRef}>
        {!loading && list.length === 0 ? <div className="lib-empty muted">{emptyText(projects.filter((p) => p.name !== '__web__').length, filter)}</div> : null}
        {list.map((p) => (
          <ProjectCard
            key={p.name}
            project={p}
            release={releases[p.name] ?? null}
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

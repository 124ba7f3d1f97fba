// The sidebar: favourites, recent files, the places as trees, the drives and the colour tags.
import type { DragEvent } from 'react';
import { PlaceTree } from './PlaceTree';
import type { FileProvider } from './provider';
import { FILES_TYPE, PIN_TYPE } from './dragData';
import { iconKind } from './kinds';
import { movePin, pin, recents, TAGS, unpin, type Pin, type Recent } from './stores';

export interface Place { label: string; path: string; kind: 'folder' | 'drive'; removable?: boolean }

function age(t: number): string {
  const s = (Date.now() - t) / 1000;
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)}d ago`;
  return new Date(t).toLocaleDateString();
}

function Section(p: { title: string; children: React.ReactNode; onDragOver?: (e: DragEvent) => void; onDrop?: (e: DragEvent) => void }) {
  return (
    <section className="files-section" onDragOver={p.onDragOver} onDrop={p.onDrop}>
      <h4>{p.title}</h4>
      {p.children}
    </section>
  );
}

export function Sidebar({ provider, places, pins, recent, tagMap, current, trashOpen, showHidden, onOpen, onTrash, onTag, onEject }: {
  provider: FileProvider;
  places: Place[];
  pins: Pin[];
  recent: Recent[];
  tagMap: Record<string, string>;
  // The folder marked as the one on show.
  current: string | null;
  trashOpen: boolean;
  showHidden: boolean;
  onOpen(path: string, select?: string): void;
  onTrash(): void;
  onTag(id: string): void;
  onEject(p: Place): void;
}) {
  const usedTags = TAGS.map((t) => ({ ...t, count: Object.values(tagMap).filter((v) => v === t.id).length })).filter((t) => t.count);
  return (
    <aside className="files-side">
      <Section title="Favorites"
        onDragOver={(ev) => { if (ev.dataTransfer.types.includes(FILES_TYPE)) ev.preventDefault(); }}
        onDrop={(ev) => {
          const d = ev.dataTransfer.getData(FILES_TYPE);
          if (!d) return;
          ev.preventDefault();
          try { for (const p of JSON.parse(d) as string[]) pin(p); } catch { /* not our data */ }
        }}>
        {pins.length ? pins.map((p) => (
          <div key={p.path} className={'files-place' + (p.path === current ? ' current' : '')} draggable
            onDragStart={(ev) => ev.dataTransfer.setData(PIN_TYPE, p.path)}
            onDragOver={(ev) => { if (ev.dataTransfer.types.includes(PIN_TYPE)) ev.preventDefault(); }}
            onDrop={(ev) => { const from = ev.dataTransfer.getData(PIN_TYPE); if (from) { ev.preventDefault(); ev.stopPropagation(); movePin(from, p.path); } }}>
            <button className="link" onClick={() => onOpen(p.path)}>{p.label}</button>
            <button className="x" title="Remove from Favorites" onClick={() => unpin(p.path)}>×</button>
          </div>
        )) : <div className="muted small">Right-click a folder → Pin to Quick access, or drag one here</div>}
      </Section>
      <Section title="Recents">
        {recent.length ? (
          <>
            {recent.slice(0, 8).map((r) => (
              <button key={r.path} className="files-place link" onClick={() => onOpen(r.dir, r.path)}>
                <span className={'files-glyph small k-' + iconKind({ name: r.name, dir: false })} aria-hidden />
                {r.name} <span className="muted small">{age(r.openedAt)}</span>
              </button>
            ))}
            <button className="link small" title="Clear Recents" onClick={() => recents.set([])}>Clear</button>
          </>
        ) : <div className="muted small">Files you open show up here</div>}
      </Section>
      <Section title="Locations">
        <button className={'files-place link' + (trashOpen ? ' current' : '')} onClick={onTrash}>Recycle Bin</button>
        {places.filter((p) => p.kind !== 'drive').map((p) => (
          <PlaceTree key={p.path} provider={provider} label={p.label} path={p.path} current={current} showHidden={showHidden} onOpen={onOpen} />
        ))}
      </Section>
      {places.some((p) => p.kind === 'drive') && (
        <Section title="This PC">
          {places.filter((p) => p.kind === 'drive').map((p) => (
            <PlaceTree key={p.path} provider={provider} label={p.label} path={p.path} current={current} showHidden={showHidden} onOpen={onOpen}
              extra={p.removable && <button title={`Eject ${p.label}`} onClick={() => onEject(p)}>⏏</button>} />
          ))}
        </Section>
      )}
      <Section title="Tags">
        {usedTags.length ? usedTags.map((t) => (
          <button key={t.id} className="files-place link" title={`Every file tagged ${t.label}`} onClick={() => onTag(t.id)}>
            <span className="files-dot" style={{ background: t.color }} /> {t.label} <span className="muted small">{t.count}</span>
          </button>
        )) : <div className="muted small">Right-click a file → Tag: a color to start one</div>}
      </Section>
    </aside>
  );
}

// Get Info: one item's properties with its Read-only switch, or a summary of several items.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Dialog } from './Dialog';
import { Thumb, useDimensions } from './Preview';
import type { FileProvider } from './provider';
import { formatSize, items, type Entry } from './rules';
import { kindDescription, previewKind } from './kinds';
import { bannerLine, classifyError } from './errors';
import { readable } from './paths';

interface Props {
  name: string; path: string; dir: boolean; size: number; itemCount?: number; createdAt?: number; modifiedAt?: number;
  accessedAt?: number; readonly: boolean; isSymlink?: boolean; owner?: string; group?: string;
  permissions?: { principal: string; access: string }[];
}

const when = (ms?: number) => (ms ? new Date(ms).toLocaleString() : '—');

export function PropertiesDialog(p: {
  provider: FileProvider;
  entries: Entry[];
  onClose(): void;
  onChanged(): void;
  // A failed size calculation is told on the tile's status line.
  onStatus(text: string): void;
}) {
  const [answers, setAnswers] = useState<Props[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sizes, setSizes] = useState<number | 'busy' | null>(null);
  const first = useRef(true);
  const { provider, entries } = p;
  // The properties are read when the dialog opens and after each change it makes, not whenever
  // the file manager around it redraws (which hands it a new onClose each time).
  const closing = useRef(p.onClose);
  closing.current = p.onClose;
  const onClose = p.onClose;

  const read = useCallback(async () => {
    try {
      const all: Props[] = await Promise.all(entries.map((e) => provider.call('filesProperties', e.path)));
      setAnswers(all);
      first.current = false;
    } catch (e) {
      if (first.current) closing.current();
      else setError(bannerLine(classifyError(e)));
    }
  }, [provider, entries]);
  useEffect(() => void read(), [read]);

  const setReadonly = async (on: boolean) => {
    try {
      for (const e of entries) await provider.call('filesSetReadonly', e.path, on);
    } catch (e) {
      setError(bannerLine(classifyError(e)));
    }
    await read();
    p.onChanged();
  };

  const calculate = async () => {
    setSizes('busy');
    try {
      let sum = 0;
      for (const e of entries) sum += e.dir ? Number(await provider.call('filesCalculateFolderSize', e.path)) : e.size;
      setSizes(sum);
    } catch (e) {
      p.onStatus(String(e instanceof Error ? e.message : e));
      setSizes(null);
    }
  };

  const one = entries.length === 1 ? entries[0] : null;
  const dims = useDimensions(provider, entries[0], !!one);
  const media = !!one && (previewKind(one) === 'image' || previewKind(one) === 'video');
  const a = answers?.[0];
  const allRo = !!answers && answers.every((x) => x.readonly);
  const someRo = !!answers && answers.some((x) => x.readonly);

  return (
    <Dialog label="Get Info" onClose={onClose}>
      <div className="files-props">
        {one ? (
          <>
            <Thumb provider={provider} entry={one} size={96} onPicture={dims.onPicture} />
            <h3>{readable(one.name)}</h3>
            {!a ? <div className="muted">Reading…</div> : (
              <dl>
                <dt>Kind</dt><dd>{kindDescription(one) + (a.isSymlink ? ' (symlink)' : '')}</dd>
                {media && (<><dt>Dimensions</dt><dd className="files-props-dimensions">{dims.text ?? '—'}</dd></>)}
                {a.dir ? (
                  <>
                    <dt>Contains</dt><dd>{items(a.itemCount ?? 0)}</dd>
                    <dt>Size on disk</dt>
                    <dd>{sizes === 'busy' ? 'Calculating…' : sizes != null ? formatSize(sizes) : <button className="link" onClick={() => void calculate()}>Calculate</button>}</dd>
                  </>
                ) : (<><dt>Size</dt><dd>{formatSize(a.size)}</dd></>)}
                <dt>Created</dt><dd>{when(a.createdAt)}</dd>
                <dt>Modified</dt><dd>{when(a.modifiedAt)}</dd>
                <dt>Accessed</dt><dd>{when(a.accessedAt)}</dd>
                <dt>Attributes</dt>
                <dd><label><input type="checkbox" checked={a.readonly} disabled={provider.readOnly} onChange={(e) => void setReadonly(e.target.checked)} /> Read-only</label></dd>
                <dt>Location</dt><dd>{readable(a.path)}</dd>
                {a.owner && (<><dt>Owner</dt><dd>{a.owner}</dd></>)}
                {a.group && (<><dt>Group</dt><dd>{a.group}</dd></>)}
                {a.permissions?.length ? (
                  <><dt>Security</dt><dd><table><thead><tr><th>Name</th><th>Access</th></tr></thead><tbody>
                    {a.permissions.map((x, i) => <tr key={i}><td>{x.principal}</td><td>{x.access}</td></tr>)}
                  </tbody></table></dd></>
                ) : null}
              </dl>
            )}
          </>
        ) : (
          <>
            <h3>{`${items(entries.length)} selected`}</h3>
            <dl>
              <dt>Kind</dt><dd>{new Set(entries.map(kindDescription)).size === 1 ? kindDescription(entries[0]) : 'Multiple kinds'}</dd>
              <dt>Items</dt><dd>{entries.length}</dd>
              {entries.some((e) => e.dir) ? (
                <>
                  <dt>Total size</dt>
                  <dd>{sizes === 'busy' ? 'Calculating…' : sizes != null ? formatSize(sizes) : (
                    <>{formatSize(entries.filter((e) => !e.dir).reduce((s, e) => s + e.size, 0))} known so far — <button className="link" onClick={() => void calculate()}>Calculate</button></>
                  )}</dd>
                </>
              ) : (<><dt>Size</dt><dd>{formatSize(entries.reduce((s, e) => s + e.size, 0))}</dd></>)}
              <dt>Modified</dt><dd>{modifiedSpan(entries)}</dd>
              <dt>Attributes</dt>
              <dd><label><input type="checkbox" checked={allRo} disabled={provider.readOnly || !answers}
                ref={(el) => { if (el) el.indeterminate = someRo && !allRo; }}
                onChange={(e) => void setReadonly(e.target.checked)} /> Read-only</label></dd>
            </dl>
          </>
        )}
        {error && <div className="files-error" role="alert">{error}</div>}
        <button onClick={onClose}>Close</button>
      </div>
    </Dialog>
  );
}

function modifiedSpan(entries: Entry[]): string {
  const t = entries.map((e) => e.modifiedAt ?? 0).filter(Boolean).sort((a, b) => a - b);
  if (!t.length) return '—';
  const f = new Date(t[0]).toLocaleDateString();
  const l = new Date(t[t.length - 1]).toLocaleDateString();
  return f === l ? f : `${f} – ${l}`;
}

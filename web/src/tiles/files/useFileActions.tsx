// The actions that change files or act on them, apart from pasting: opening, renaming, deleting,
// archives, shortcuts, uploads and drops, undo and redo, and the dialogs they ask in.
import { useRef, useState } from 'react';
import { errorText } from '../../api';
import { Dialog, NameList } from './Dialog';
import { MoreFailures, type FailureContext } from './errors';
import type { FileProvider } from './provider';
import { deleteQuestion, deletingText, extensionChanged, items, namesShown, renameTarget, shownName, type Entry } from './rules';
import { DROP_MAX_BYTES, tooBigToDrop, uploadSummary, type DropProgress } from './uploads';
import { addRecent } from './stores';
import { planUndo, refusalText, type TileOps, type UndoAsk } from './undoRules';

const ASK_FIRST = ['exe', 'msi', 'bat', 'cmd', 'sh', 'ps1', 'scr', 'appimage', 'app'];

export function useFileActions({ provider, ops, dir, showExt, open, reload, reloadAfterFailure, showError, setStatus, setUploadLine, setRenaming }: {
  provider: FileProvider;
  // The tile's operations that leave an undo record, while they run.
  ops: TileOps;
  // The folder on show, where actions that need a folder act; none while no folder is on show.
  dir: string | null;
  showExt: boolean;
  open(path: string): void;
  reload(): void;
  // Reads the folder again after a failed action, keeping the failure on show: what failed may
  // have changed the disk part-way, or found it changed.
  reloadAfterFailure(): void;
  showError(e: unknown, ctx?: FailureContext): void;
  setStatus(text: string): void;
  setUploadLine(text: string): void;
  setRenaming(path: string | null): void;
}) {
  const call = provider.call.bind(provider);
  const [confirm, setConfirm] = useState<{ text: string; list?: string[]; ok: string; run: () => void } | null>(null);
  const [batch, setBatch] = useState<{ entries: Entry[]; base: string } | null>(null);
  const [progress, setProgress] = useState<DropProgress | null>(null);
  const [uploading, setUploading] = useState(false);
  const cancelDrop = useRef(false);

  // Runs an action: the status line drops an earlier action's text (or tells what this one is doing,
  // `busy`), then tells its outcome when it went through (`after`, a text or made from its answer);
  // its failure goes to the banner (`about`: the items it acted on, named when the failure names
  // none).
  const act = async (
    fn: () => Promise<unknown>,
    after?: string | ((answer: any) => string),
    opts: { about?: string[]; busy?: string } = {},
  ) => {
    setStatus(opts.busy ?? '');
    try {
      const answer = await fn();
      // The outcome, or nothing: a "Deleting…" told while it ran is no longer true.
      setStatus(!after ? '' : typeof after === 'string' ? after : after(answer));
      reload();
    } catch (e) {
      showError(e, { items: opts.about });
      reloadAfterFailure();
    }
  };

  const openRow = (e: Entry, force = false) => {
    if (e.dir) return open(e.path);
    const ext = e.name.includes('.') ? e.name.slice(e.name.lastIndexOf('.') + 1).toLowerCase() : '';
    if (!force && ASK_FIRST.includes(ext)) {
      setConfirm({
        text: `Open "${e.name}"? This launches it with your system's default handler.`,
        ok: 'Open',
        run: () => openRow(e, true),
      });
      return;
    }
    addRecent(e.path, e.name);
    call('filesOpen', e.path).catch(showError);
  };

  const commitRename = (e: Entry, typed: string) => {
    setRenaming(null);
    const target = renameTarget(e.name, typed, !showExt, e.dir);
    if (!target || target === e.name) return;
    const go = () => act(() => call('filesRename', e.path, target), undefined, { about: [e.path] });
    if (!e.dir && extensionChanged(e.name, target)) {
      setConfirm({
        text: 'If you change a file name extension, the file might become unusable. Are you sure you want to change it?',
        ok: 'Yes',
        run: go,
      });
    } else void go();
  };

  const startRename = (list: Entry[]) => {
    if (!list.length || provider.readOnly) return;
    if (list.length === 1) setRenaming(list[0].path);
    else setBatch({ entries: list, base: shownName(list[0].name, list[0].dir, false) });
  };

  const askDelete = (list: Entry[], permanent: boolean) => {
    if (!list.length) return;
    const names = list.map((e) => e.name);
    setConfirm({
      text: deleteQuestion(names, permanent),
      list: names.length > 1 ? names : undefined,
      ok: permanent ? 'Delete permanently' : 'Move to Recycle Bin',
      run: () => act(() => (permanent ? deleteEach(list.map((e) => e.path)) : call('filesDelete', list.map((e) => e.path))), undefined,
        { about: list.map((e) => e.path), busy: deletingText(list.length, permanent) }),
    });
  };

  // To the Recycle Bin the whole selection goes in one call: the back end sends everything it can
  // and names each item it could not. A permanent delete goes item by item, so that one already
  // gone (deleted by another program or window) neither keeps the others nor goes unnamed: the
  // first failure is told, with how many more failed.
  const deleteEach = async (paths: string[]) => {
    const failed: { path: string; error: unknown }[] = [];
    for (const p of paths) {
      await call('filesDeletePermanent', [p]).catch((error: unknown) => failed.push({ path: p, error }));
    }
    if (!failed.length) return;
    if (failed.length === 1) throw failed[0].error;
    throw new MoreFailures(failed[0].error, failed.length - 1, 'deleted');
  };

  const upload = async () => {
    if (!dir) return;
    setUploading(true);
    try {
      const r = await call('filesUpload', dir);
      if (r) {
        const saved: unknown[] = r.saved ?? [];
        const skipped: string[] = (r.skipped ?? []).map(String);
        setUploadLine(uploadSummary(saved.length, skipped));
        if (saved.length) reload();
      }
    } catch (e) {
      setUploadLine(String(e));
    } finally {
      setUploading(false);
    }
  };

  const dropFiles = async (files: File[]) => {
    if (!dir || !files.length) return;
    cancelDrop.current = false;
    const skipped: string[] = [];
    let added = 0;
    const p: DropProgress = {
      total: files.length, done: 0, bytesDone: 0, bytesTotal: files.reduce((s, f) => s + f.size, 0),
      name: files[0].name, startedAt: Date.now(),
    };
    setProgress({ ...p });
    for (let i = 0; i < files.length; i++) {
      if (cancelDrop.current) {
        skipped.push(`…and ${files.length - i} more — cancelled`);
        break;
      }
      const f = files[i];
      p.name = f.name;
      setProgress({ ...p });
      if (f.size > DROP_MAX_BYTES) {
        skipped.push(tooBigToDrop(f.name));
      } else {
        try {
          const bytes = new Uint8Array(await f.arrayBuffer());
          await call('filesDropUpload', dir, f.name, bytes);
          added++;
        } catch (e) {
          skipped.push(`${f.name} — ${errorText(e)}`);
        }
      }
      p.done++;
      p.bytesDone += f.size;
      setProgress({ ...p });
    }
    setProgress(null);
    setUploadLine(uploadSummary(added, skipped));
    if (added) reload();
  };

  // Undo and redo name the record they mean (the back end's journal is shared by every tile and
  // window, and refuses a named record that is not the newest): a menu the one whose label it
  // showed, a key the newest, or the one an operation of this tile still running makes (see
  // planUndo). A paste that replaced items is one record, its undo brings them back too. A failure
  // goes to the banner in the back end's words, which name the item and why.
  const undoRedo = async (which: 'filesUndo' | 'filesRedo', ask: UndoAsk = { via: 'key' }) => {
    const w = which === 'filesUndo' ? 'undo' : 'redo';
    // While an operation runs its working line stays on show.
    if (!ops.current) setStatus('');
    const plan = await planUndo(w, ask, ops, () => call('filesUndoPeek'));
    if (plan.say !== undefined) {
      setStatus(plan.say);
      return;
    }
    try {
      const r = await (plan.id ? call(which, plan.id) : call(which));
      setStatus(r?.message ?? '');
      if (r?.dir && r.dir !== dir) open(r.dir);
      else reload();
    } catch (e) {
      showError(refusalText(w, plan.label, errorText(e)) ?? e);
      reloadAfterFailure();
    }
  };

  const copyAsPath = (list: Entry[]) => {
    const text = list.map((e) => e.path).join('\n');
    navigator.clipboard?.writeText(text).then(
      () => setStatus(list.length === 1 ? 'Copied path' : `Copied ${list.length} paths`),
      () => setStatus('Could not access the clipboard'),
    ) ?? setStatus('Could not access the clipboard');
  };

  const compress = (paths: string[]) => {
    void act(() => call('filesCompress', paths, dir), compressedText, { busy: 'Compressing…' });
  };
  const extract = (paths: string[]) => {
    void act(async () => { for (const p of paths) await call('filesExtractZip', p, dir); }, 'Extracted archive', { busy: 'Extracting…' });
  };

  const confirmDialog = confirm && (
    <Dialog label={confirm.ok} onClose={() => setConfirm(null)}>
      <p>{confirm.text}</p>
      {confirm.list && <NameList names={confirm.list} />}
      <div className="files-buttons">
        <button onClick={() => setConfirm(null)}>Cancel</button>
        <button className="primary" onClick={() => { const r = confirm.run; setConfirm(null); r(); }}>{confirm.ok}</button>
      </div>
    </Dialog>
  );

  const renameAll = (b: { entries: Entry[]; base: string }) => {
    setBatch(null);
    void act(() => call('filesBatchRename', b.entries.map((e) => e.path), b.base.trim()));
  };
  const batchDialog = batch && (
    <Dialog label="Rename items" onClose={() => setBatch(null)}>
      <p>{`Rename ${batch.entries.length} items:`}</p>
      <input autoFocus value={batch.base} onFocus={(ev) => ev.target.select()} onChange={(ev) => setBatch({ ...batch, base: ev.target.value })}
        onKeyDown={(ev) => {
          if (ev.key === 'Enter' && batch.base.trim()) renameAll(batch);
          if (ev.key === 'Escape') setBatch(null);
        }} />
      <ul className="files-batch-preview">
        {batch.entries.slice(0, 8).map((e, k) => {
          const i = e.name.lastIndexOf('.');
          const ext = !e.dir && i > 0 ? e.name.slice(i) : '';
          const t = batch.base.trim();
          return <li key={e.path}>{e.name} → {t ? `${t}${k ? ` (${k + 1})` : ''}${ext}` : '…'}</li>;
        })}
        {batch.entries.length > 8 && <li>…and {batch.entries.length - 8} more</li>}
      </ul>
      <div className="files-buttons">
        <button onClick={() => setBatch(null)}>Cancel</button>
        <button className="primary" disabled={!batch.base.trim()} onClick={() => renameAll(batch)}>Rename all</button>
      </div>
    </Dialog>
  );

  return {
    act, openRow, commitRename, startRename, askDelete, upload, uploading, dropFiles, progress,
    cancelDrop: () => void (cancelDrop.current = true), undoRedo, copyAsPath, compress, extract, confirmDialog, batchDialog,
  };
}

// What a compress tells: the archive made, and every item it left out (the back end names them, each
// as a path inside the archive, or as an object with the path and why).
export function compressedText(answer: unknown): string {
  const skipped: unknown[] = answer && typeof answer === 'object' && Array.isArray((answer as any).skipped) ? (answer as any).skipped : [];
  if (!skipped.length) return 'Created zip archive';
  const named = skipped.map((x: any) => {
    if (typeof x === 'string') return x;
    const what = String(x?.path ?? x?.name ?? JSON.stringify(x));
    return x?.reason ? `${what} (${x.reason})` : what;
  });
  const { shown, more } = namesShown(named);
  return `Created zip archive — left out ${items(named.length)}: ${shown.join(', ')}${more ? ` ${more}` : ''}`;
}

// Copy, cut and paste: the in-page clipboard shared by every files tile, the desktop clipboard
// beside it, and the name-clash dialog of a paste.
import { useRef, useState } from 'react';
import { errorText } from '../../api';
import { Dialog, NameList } from './Dialog';
import { PROVIDERS, type FileProvider } from './provider';
import type { FailureContext } from './errors';
import { entriesOf } from './listing';
import { lastComponent } from './paths';
import { clashQuestion, planPaste, type ClashChoice } from './pastePlan';
import { items, type Entry } from './rules';
import { clipboard, useStore, type Clip } from './stores';
import type { TileOps } from './undoRules';

// A cut list already pasted once: the desktop clipboard may still hold it (it cannot be emptied
// from here), but pasting it a second time would move files that are no longer there.
let pastedCut: string | null = null;

// What a paste of items from one file system into another says instead: the paths name items of
// the other file system, so nothing here may be touched on their account.
export function otherProviderText(from: string, to: FileProvider): string {
  const label = PROVIDERS.find((p) => p.mode === from)?.label ?? from;
  return `What was cut or copied is on "${label}" — it can't be pasted on "${to.label}".`;
}

export function usePaste({ provider, ops, dir, listing, reload, showError, setStatus }: {
  provider: FileProvider;
  // A paste runs, for undo, from the key or click on: see undoRules.
  ops: TileOps;
  dir: string | null;
  listing: { dir: string; folders: Entry[]; files: Entry[] } | null;
  // Reloads the folder after a paste, keeping a failure on show.
  reload(): void;
  showError(e: unknown, ctx?: FailureContext): void;
  setStatus(text: string): void;
}) {
  const call = provider.call.bind(provider);
  const clip = useStore(clipboard);
  const osWrite = useRef<Promise<unknown>>(Promise.resolve());
  const [clash, setClash] = useState<{ names: string[]; run: (c: ClashChoice) => void } | null>(null);

  const toClipboard = (list: Entry[], cut: boolean) => {
    if (!list.length) return;
    clipboard.set({ paths: list.map((e) => e.path), names: list.map((e) => e.name), dirs: list.map((e) => e.dir), cut, mode: provider.mode });
    pastedCut = null;
    setStatus(`${cut ? 'Cut' : 'Copied'} ${items(list.length)}`);
    osWrite.current = call('filesOsClipboardWrite', list.map((e) => e.path), cut).catch(() => undefined);
  };

  const paste = () => ops.track('paste', 'Pasting…', pasteNow());
  // Answers the id of the record the paste made, or null.
  const pasteNow = async (): Promise<string | null> => {
    if (!dir || !listing) return null;
    let src: Clip | null = null;
    // A copy or cut made on the other file system is the newest one: the desktop clipboard,
    // which only ever holds this machine's paths, did not take it.
    const foreign = clip.paths.length > 0 && clip.mode !== provider.mode;
    if (!foreign) {
      // A copy or cut made a moment ago must reach the desktop clipboard before it is read back,
      // or the paste would take whatever was there before.
      await osWrite.current;
      const os = await call('filesOsClipboardRead').catch(() => null);
      if (Array.isArray(os) && Array.isArray(os[0]) && os[0].length) {
        const key = JSON.stringify(os[0]);
        // The kinds are known when the list is the one this page put there.
        const dirs = JSON.stringify(clip.paths) === key ? clip.dirs : undefined;
        if (!(os[1] && key === pastedCut)) src = { paths: os[0], names: os[0].map(lastComponent), dirs, cut: !!os[1], mode: 'local' };
      }
    }
    if (!src && clip.paths.length) src = clip;
    if (!src) return null;
    const from = src;
    if (from.mode !== provider.mode) {
      setStatus('');
      showError(otherProviderText(from.mode, provider));
      return null;
    }
    const input = { paths: from.paths, cut: from.cut, destDir: listing.dir, rows: entriesOf(listing) };
    const run = async (choice: ClashChoice | null): Promise<string | null> => {
      let id: string | null = null;
      setClash(null);
      // The status line still tells of the copy or cut; what the paste does is told by the rows,
      // and what it could not do by the banner.
      setStatus('');
      const plan = planPaste(input, choice);
      if (plan.refused) {
        showError(plan.refused);
        return null;
      }
      try {
        if (plan.paste.length) {
          // A Replace is one operation of the back end: it writes each item beside the one it
          // replaces, and only when that is whole sends the old one to the Recycle Bin and renames
          // the new one in; one undo takes back both halves. A failure leaves the destination as
          // it was and names the item and why.
          const replace = plan.trash.length > 0;
          if (replace) await sameAsTaken(plan.paste, from);
          const made = await call(from.cut ? 'filesMove' : 'filesCopy', plan.paste, listing.dir, replace || undefined);
          if (typeof made === 'string') id = made;
        }
        if (from.cut && plan.skipped.length < from.paths.length) {
          // What Skip left behind stays cut, ready for another paste; the rest has moved.
          pastedCut = JSON.stringify(from.paths);
          const c = clipboard.get();
          if (c.cut && JSON.stringify(c.paths) === pastedCut) {
            const left = c.paths.map((_, i) => i).filter((i) => plan.skipped.includes(c.paths[i]));
            clipboard.set({
              paths: left.map((i) => c.paths[i]), names: left.map((i) => c.names[i]), dirs: c.dirs && left.map((i) => c.dirs![i]),
              cut: left.length > 0, mode: c.mode,
            });
          }
        }
      } catch (e) {
        showError(e, { items: plan.paste });
      }
      reload();
      return id;
    };
    const first = planPaste(input, null);
    if (first.clashes.length) {
      setClash({ names: first.clashes, run: (c) => void ops.track('paste', 'Pasting…', run(c)) });
      return null;
    }
    return run(null);
  };

  // Before a Replace: what is pasted is still there, and the same kind of item (file or folder) as
  // when it was taken; otherwise nothing is replaced.
  const sameAsTaken = async (paste: string[], from: Clip) => {
    for (const p of paste) {
      const props = await call('filesProperties', p).catch((e: unknown) => {
        throw new Error(`${errorText(e)} — nothing was replaced.`);
      });
      const was = from.dirs?.[from.paths.indexOf(p)];
      if (was !== undefined && !!props?.dir !== was) {
        throw new Error(`"${lastComponent(p)}" is no longer the ${was ? 'folder' : 'file'} that was ${from.cut ? 'cut' : 'copied'} — nothing was replaced.`);
      }
    }
  };

  const clashDialog = clash && (
    <Dialog label="Name clash" onClose={() => setClash(null)}>
      <p>{clashQuestion(clash.names)}</p>
      {clash.names.length > 1 && <NameList names={clash.names} />}
      <div className="files-buttons">
        <button onClick={() => setClash(null)}>Cancel</button>
        <button onClick={() => clash.run('skip')}>Skip</button>
        <button onClick={() => clash.run('keep')}>Keep Both</button>
        <button className="primary" onClick={() => clash.run('replace')}>Replace</button>
      </div>
    </Dialog>
  );

  return { clip, toClipboard, paste, clashDialog };
}

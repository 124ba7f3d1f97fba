// Copy, cut and paste: the in-page clipboard shared by every files tile, the desktop clipboard
// beside it, and the name-clash dialog of a paste.
import { useRef, useState } from 'react';
import { Dialog, NameList } from './Dialog';
import type { FileProvider } from './provider';
import { clashQuestion, items, lastComponent, planPaste, type ClashChoice, type Entry } from './rules';
import { clipboard, useStore, type Clip } from './stores';

// A cut list already pasted once: the desktop clipboard may still hold it (it cannot be emptied
// from here), but pasting it a second time would move files that are no longer there.
let pastedCut: string | null = null;

export function usePaste({ provider, dir, listing, reload, showError, setStatus }: {
  provider: FileProvider;
  dir: string | null;
  listing: { dir: string; folders: Entry[]; files: Entry[] } | null;
  reload(): void;
  showError(e: unknown): void;
  setStatus(text: string): void;
}) {
  const call = provider.call.bind(provider);
  const clip = useStore(clipboard);
  const osWrite = useRef<Promise<unknown>>(Promise.resolve());
  const [clash, setClash] = useState<{ names: string[]; run: (c: ClashChoice) => void } | null>(null);

  const toClipboard = (list: Entry[], cut: boolean) => {
    if (!list.length) return;
    clipboard.set({ paths: list.map((e) => e.path), names: list.map((e) => e.name), cut });
    pastedCut = null;
    setStatus(`${cut ? 'Cut' : 'Copied'} ${items(list.length)}`);
    osWrite.current = call('filesOsClipboardWrite', list.map((e) => e.path), cut).catch(() => undefined);
  };

  const paste = async () => {
    if (!dir || !listing) return;
    let src: Clip | null = null;
    // A copy or cut made a moment ago must reach the desktop clipboard before it is read back,
    // or the paste would take whatever was there before.
    await osWrite.current;
    const os = await call('filesOsClipboardRead').catch(() => null);
    if (Array.isArray(os) && Array.isArray(os[0]) && os[0].length) {
      const key = JSON.stringify(os[0]);
      if (!(os[1] && key === pastedCut)) src = { paths: os[0], names: os[0].map(lastComponent), cut: !!os[1] };
    }
    if (!src && clip.paths.length) src = clip;
    if (!src) return;
    const from = src;
    const input = { paths: from.paths, cut: from.cut, destDir: listing.dir, rows: [...listing.folders, ...listing.files] };
    const run = async (choice: ClashChoice | null) => {
      setClash(null);
      const plan = planPaste(input, choice);
      try {
        if (plan.trash.length) await call('filesDelete', plan.trash);
        if (plan.paste.length) await call(from.cut ? 'filesMove' : 'filesCopy', plan.paste, listing.dir);
        if (from.cut) {
          pastedCut = JSON.stringify(from.paths);
          const c = clipboard.get();
          if (c.cut && JSON.stringify(c.paths) === pastedCut) clipboard.set({ paths: [], names: [], cut: false });
        }
      } catch (e) {
        showError(e);
      }
      reload();
    };
    const first = planPaste(input, null);
    if (first.clashes.length) setClash({ names: first.clashes, run: (c) => void run(c) });
    else await run(null);
  };

  const clashDialog = clash && (
    <Dialog onClose={() => setClash(null)}>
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

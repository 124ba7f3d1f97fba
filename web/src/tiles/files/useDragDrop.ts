// Dragging rows out of the tile and onto folder rows, spring-loaded folders, and files dropped on
// the tile from the desktop.
import { useEffect, useRef, useState, type DragEvent } from 'react';
import { BaseDirectory, resolveDirectory } from '../../framework';
import type { FileProvider } from './provider';
import type { Entry } from './rules';
import { dragOutData, engineReadsDownloadUrl, FILES_TYPE, TRASH_TYPE } from './dragData';

// How long a drag rests on a folder row before that folder opens.
const SPRING_MS = 700;

// The system's temporary folder, where a folder dragged out is packed: asked of the framework once
// for the page; null where it has none to give.
let tempFolder: Promise<string | null> | null = null;
function askTempFolder(): Promise<string | null> {
  tempFolder ??= resolveDirectory(BaseDirectory.Temp).then((d) => d || null, () => null);
  return tempFolder;
}

export function useDragDrop({ provider, selection, open, act, dropFiles }: {
  provider: FileProvider;
  // The selected rows: a drag of one of them carries them all.
  selection: Entry[];
  open(path: string): void;
  act(fn: () => Promise<unknown>, after?: string): Promise<void>;
  dropFiles(files: File[]): Promise<void>;
}) {
  const call = provider.call.bind(provider);
  const [dropping, setDropping] = useState(false);
  const [tempDir, setTempDir] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    void askTempFolder().then((d) => !gone && setTempDir(d));
    return () => void (gone = true);
  }, []);
  const spring = useRef<{ path: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const [springing, setSpringing] = useState<string | null>(null);
  // The drag of rows under way: the folders its download lines name as archives, whether they are
  // being packed (only once the drag has left the tile: inside it a drag is a move or a copy and
  // needs none), and whether it was dropped inside the tile.
  const out = useRef<{ zips: [string, string][]; packing: Promise<string | null>[] | null; here: boolean } | null>(null);

  const dragStart = (ev: DragEvent, e: Entry) => {
    const list = selection.length > 1 && selection.some((r) => r.path === e.path) ? selection : [e];
    const data = dragOutData(list, {
      fileAddress: provider.fileAddress,
      writable: !provider.readOnly,
      tempDir,
      downloadLines: engineReadsDownloadUrl(navigator.userAgent),
      uuid: () => crypto.randomUUID(),
    });
    for (const [type, value] of data.data) ev.dataTransfer.setData(type, value);
    ev.dataTransfer.effectAllowed = 'copyMove';
    out.current = { zips: data.zips, packing: null, here: false };
  };

  // The drag left the tile (the point it left at lies outside the tile or the window): the folders
  // are packed for whatever outside reads the download lines.
  const leftTile = (ev: DragEvent) => {
    const d = out.current;
    if (!d || d.packing || !d.zips.length) return;
    const r = ev.currentTarget.getBoundingClientRect();
    const x = ev.clientX;
    const y = ev.clientY;
    const outside = x < r.left || x >= r.right || y < r.top || y >= r.bottom || x <= 0 || y <= 0 || x >= innerWidth || y >= innerHeight;
    if (outside) d.packing = d.zips.map(([from, to]) => call('filesZipEntryTo', from, to).then(() => to, () => null));
  };

  // The drag ended: archives packed for a drag that was dropped inside the tile after all, or
  // nowhere, are removed once they are written. One dropped outside is what that drop reads.
  const dragEnd = (ev: DragEvent) => {
    const d = out.current;
    out.current = null;
    if (!d?.packing || (!d.here && ev.dataTransfer.dropEffect !== 'none')) return;
    void Promise.all(d.packing).then((made) => {
      const paths = made.filter((p): p is string => !!p);
      if (paths.length) call('filesDeletePermanent', paths).catch(() => undefined);
    });
  };

  const overFolder = (ev: DragEvent, e: Entry) => {
    const t = ev.dataTransfer.types;
    if (!t.includes(FILES_TYPE) && !t.includes(TRASH_TYPE)) return;
    ev.preventDefault();
    ev.stopPropagation();
    ev.dataTransfer.dropEffect = ev.ctrlKey ? 'copy' : 'move';
    if (spring.current?.path !== e.path) {
      if (spring.current) clearTimeout(spring.current.timer);
      setSpringing(e.path);
      spring.current = { path: e.path, timer: setTimeout(() => { spring.current = null; setSpringing(null); open(e.path); }, SPRING_MS) };
    }
  };
  const leaveFolder = () => {
    if (spring.current) clearTimeout(spring.current.timer);
    spring.current = null;
    setSpringing(null);
  };
  const dropOnFolder = (ev: DragEvent, e: Entry) => {
    leaveFolder();
    const trash = ev.dataTransfer.getData(TRASH_TYPE);
    const files = ev.dataTransfer.getData(FILES_TYPE);
    if (!trash && !files) return;
    ev.preventDefault();
    ev.stopPropagation();
    try {
      if (trash) {
        const ids: string[] = JSON.parse(trash);
        void act(() => call('filesRestoreTrash', ids), ids.length === 1 ? 'Restored' : `Restored ${ids.length} items`);
        return;
      }
      const paths = (JSON.parse(files) as string[]).filter((p) => p !== e.path);
      if (paths.length) void act(() => call(ev.ctrlKey ? 'filesCopy' : 'filesMove', paths, e.path));
    } catch {
      /* not our data */
    }
  };

  // The tile's own handlers for files dragged in from the desktop.
  const tileDrop = {
    onDragOver: (ev: DragEvent) => {
      if (ev.dataTransfer.types.includes('Files') && !provider.readOnly) {
        ev.preventDefault();
        setDropping(true);
      }
    },
    onDragLeave: (ev: DragEvent) => {
      if (ev.currentTarget === ev.target) setDropping(false);
      leftTile(ev);
    },
    onDragEnd: dragEnd,
    // Whatever inside the tile takes a drop (a folder row, the favourites, the tile itself).
    onDropCapture: () => void (out.current && (out.current.here = true)),
    onDrop: (ev: DragEvent) => {
      setDropping(false);
      if (!ev.dataTransfer.files?.length || provider.readOnly) return;
      ev.preventDefault();
      void dropFiles(Array.from(ev.dataTransfer.files));
    },
  };

  return { dragStart, overFolder, leaveFolder, dropOnFolder, springing, dropping, tileDrop };
}

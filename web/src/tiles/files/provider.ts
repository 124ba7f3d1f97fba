// The two file systems the tile can show, behind one interface: the local disk through the
// back end's file-manager commands, and the droplet, read-only, through the platform's file API.
import { api } from '../../api';
import { bridge } from '../../ipc';

export type Mode = 'local' | 'droplet';

export const READ_ONLY_TEXT = "The droplet's files are read-only from here — this window onto them only reads.";
const notHere = (what: string) => `${what} is about the machine you are sitting at — the droplet has no equivalent.`;

export interface FileProvider {
  mode: Mode;
  label: string;
  hint: string;
  readOnly: boolean;
  // The address at which the page loads a file itself (PDF frames, players, picture sizes,
  // download lines of dragged files), where the file system has one.
  readonly fileAddress: ((path: string) => string) | null;
  // Whether an image's thumbnail is the whole picture (so its size is the picture's dimensions).
  wholeImages: boolean;
  call(op: string, ...args: any[]): Promise<any>;
}

const local: FileProvider = {
  mode: 'local',
  label: 'This machine',
  hint: 'The real disk of the machine this app is running on — read and write.',
  readOnly: false,
  // The window layer serves local files to the app's own pages; asked each time, so a page whose
  // bridge offers none (a plain browser tab) has none.
  get fileAddress() {
    const make = bridge()?.fileAddress;
    return typeof make === 'function' ? (path: string) => make(path) : null;
  },
  wholeImages: false,
  call(op, ...args) {
    const fn = (api as any)[op];
    if (typeof fn !== 'function') return Promise.reject(`unknown file operation ${op}`);
    return fn(...args);
  },
};

// name=value pairs in the given order; absent or empty values are left out, booleans become 1/0.
export function dropletQuery(pairs: [string, unknown][]): string {
  const q = new URLSearchParams();
  for (const [k, v] of pairs) {
    if (v === undefined || v === null || v === '') continue;
    q.append(k, typeof v === 'boolean' ? (v ? '1' : '0') : String(v));
  }
  return q.toString();
}

const DROPLET_THUMBS = /\.(png|jpe?g|gif|webp|bmp|svg|ico|avif)$/i;

const droplet: FileProvider = {
  mode: 'droplet',
  label: 'This droplet',
  hint: 'The server your agents work on: workspaces, documents, builds. Read-only.',
  readOnly: true,
  fileAddress: null,
  wholeImages: true,
  async call(op, ...a) {
    const files = (name: string, pairs: [string, unknown][]) => api.dropletFiles(name, dropletQuery(pairs));
    switch (op) {
      case 'filesAccessState':
        return 'granted';
      case 'filesPlaces':
        return files('places', []);
      case 'filesList':
        return files('list', [['dir', a[0]], ['showHidden', a[1]?.showHidden], ['limit', a[1]?.limit]]);
      case 'filesProperties':
        return files('properties', [['path', a[0]]]);
      case 'filesSearch': {
        const r = await files('search', [['dir', a[0]], ['q', a[1]], ['limit', a[2]]]);
        return r?.hits ?? [];
      }
      case 'filesReadTextPreview':
        return files('text', [['path', a[0]], ['max', a[1]]]);
      case 'filesThumbnail':
        if (!DROPLET_THUMBS.test(a[0])) throw 'no thumbnail for this kind of file';
        return api.dropletFileData(a[0]);
      case 'filesCalculateFolderSize':
        throw "Calculating a folder's total size is a local-disk operation.";
      case 'filesListTrash':
        return [];
      case 'filesUndoPeek':
        return { undo: null, redo: null };
      case 'filesOsClipboardRead':
        return null;
      case 'filesOpen':
        throw notHere('Opening a file in its own application');
      case 'filesOpenWith':
        throw notHere('Open with…');
      case 'filesOpenTerminal':
        throw notHere('Open in Terminal');
      case 'filesEjectDrive':
        throw notHere('Ejecting a drive');
      case 'filesOsClipboardWrite':
        throw notHere('The system clipboard');
      case 'filesVolumeFreeSpace':
        throw 'not offered';
      default:
        throw READ_ONLY_TEXT;
    }
  },
};

export const PROVIDERS: FileProvider[] = [local, droplet];

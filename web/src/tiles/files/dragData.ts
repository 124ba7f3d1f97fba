// What a drag of rows carries: the page's own types, plain text, a URI list and the download lines
// of the engines that read them.
import { fileUri, readable } from './paths';

export const FILES_TYPE = 'application/x-tembrix-files';
export const PIN_TYPE = 'application/x-tembrix-pin';
export const TRASH_TYPE = 'application/x-tembrix-trash';

export interface DragItem {
  path: string;
  name: string;
  dir: boolean;
}

export interface DragOut {
  data: [string, string][];
  // Folders to pack for the download lines: [folder path, archive path].
  zips: [string, string][];
}

// Only Chromium-based engines read "DownloadURL"; elsewhere a folder packed on drag start would be
// a ZIP archive nobody uses, so none is made.
export function engineReadsDownloadUrl(userAgent: string): boolean {
  return /Chrom(e|ium)\//.test(userAgent);
}

export function dragOutData(
  list: DragItem[],
  opts: {
    fileAddress: ((path: string) => string) | null;
    writable: boolean;
    tempDir: string | null;
    downloadLines: boolean;
    uuid: () => string;
  },
): DragOut {
  const paths = list.map((i) => i.path);
  const data: [string, string][] = [
    ['text/plain', paths.join('\n')],
    [FILES_TYPE, JSON.stringify(paths)],
    ['text/uri-list', paths.map(fileUri).join('\r\n')],
  ];
  const zips: [string, string][] = [];
  if (opts.downloadLines) {
    const lines: string[] = [];
    for (const i of list) {
      if (!i.dir) {
        if (opts.fileAddress) lines.push(`application/octet-stream:${readable(i.name)}:${opts.fileAddress(i.path)}`);
      } else if (opts.writable && opts.tempDir && opts.fileAddress) {
        const zip = `${opts.tempDir.replace(/[\\/]+$/, '')}/tembrix-drag-${opts.uuid()}-${i.name}.zip`;
        zips.push([i.path, zip]);
        lines.push(`application/zip:${readable(i.name)}.zip:${opts.fileAddress(zip)}`);
      }
    }
    if (lines.length) data.push(['DownloadURL', lines.join('\n')]);
  }
  return { data, zips };
}

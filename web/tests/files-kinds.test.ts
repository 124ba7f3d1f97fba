import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { ICON_KINDS, KIND_DESCRIPTIONS, iconColour, iconKind, kindDescription, previewKind, wantsThumbnail } from '../src/tiles/files/kinds';

const file = (name: string) => ({ name, dir: false });

describe('icon kinds', () => {
  it.each([
    ['image', '#5fc9a8', 'png jpg jpeg gif webp bmp svg ico avif heic'],
    ['audio', '#e298c8', 'mp3 m4a m4b aac flac wav ogg oga opus wma aiff'],
    ['video', '#e0836b', 'mp4 mov mkv webm avi m4v'],
    ['archive', '#d9b35c', 'zip rar 7z tar gz tgz bz2'],
    ['pdf', '#e0715f', 'pdf'],
    ['richtext', '#7aa6e0', 'doc docx odt rtf'],
    ['spreadsheet', '#6bbd8a', 'xls xlsx ods csv'],
    ['presentation', '#e0a15f', 'ppt pptx odp'],
    ['text', '#9aa6bf', 'txt md log'],
    ['package', '#6bbd8a', 'apk'],
    ['installer', '#8b96b3', 'msi dmg appimage exe bat cmd ps1 scr'],
    ['code-web', '#5fbfc9', 'html htm css scss less json jsonc yaml yml toml'],
    ['code-script', '#d9b35c', 'js mjs cjs jsx ts tsx py sh bash zsh'],
    ['code-system', '#7a95e0', 'rs go java class jar c h cpp cc cxx hpp'],
    ['code-sql', '#b48be0', 'sql'],
  ])('%s (%s)', (kind, colour, exts) => {
    for (const x of exts.split(' ')) expect([x, iconKind(file('a.' + x))]).toEqual([x, kind]);
    expect(iconColour(kind)).toBe(colour);
  });
  it.each([
    ['Photo.JPG', false, 'image'], ['archive.tar.gz', false, 'archive'], ['Makefile', false, 'generic'],
    ['.bashrc', false, 'generic'], ['.zsh', false, 'code-script'], ['notes.', false, 'generic'],
    ['x.xml', false, 'generic'], ['x.ini', false, 'generic'], ['a.png', true, 'folder'], ['a.constructor', false, 'generic'],
  ])('%s (folder %s) draws as %s', (name, dir, kind) => expect(iconKind({ name, dir })).toBe(kind));
  it('colours folders and anything else as the table says', () => {
    expect(iconColour('folder')).toBe('#a884ff');
    expect(iconColour('generic')).toBe('#8b96b3');
  });
  it('draws every kind in its own colour with an emblem of its own', () => {
    const css = readFileSync(new URL('../src/tiles/files/files.css', import.meta.url), 'utf8');
    for (const [kind, colour] of ICON_KINDS) {
      const m = new RegExp(`\\.files-glyph\\.k-${kind} \\{[^}]*color: (#[0-9a-f]{6})`).exec(css);
      expect([kind, m?.[1]]).toEqual([kind, colour]);
      expect([kind, new RegExp(`\\.files-glyph\\.k-${kind}::after`).test(css)]).toEqual([kind, true]);
    }
  });
});

describe('preview kinds and thumbnails', () => {
  it.each([
    ['image', 'png jpg jpeg gif webp bmp svg ico avif'],
    ['pdf', 'pdf'],
    ['video', 'mp4 mov mkv webm avi m4v'],
    ['audio', 'mp3 m4a m4b aac flac wav ogg oga opus wma aiff'],
    ['text', 'txt md log csv tsv json jsonc yaml yml toml xml ini conf cfg js mjs cjs jsx ts tsx py rs go java c h cpp ' +
      'cc cxx hpp css scss less html htm sh bash zsh sql rb php swift kt kts gradle properties env'],
    ['none', 'heic docx xlsx zip exe tif'],
  ])('%s', (kind, exts) => {
    for (const x of exts.split(' ')) expect([x, previewKind(file('a.' + x))]).toEqual([x, kind]);
  });
  it.each([
    ['README', false, 'none'], ['.env', false, 'text'], ['CONFIG.INI', false, 'text'], ['pics.png', true, 'none'],
  ])('%s (folder %s) previews as %s', (name, dir, kind) => expect(previewKind({ name, dir })).toBe(kind));
  it('asks for thumbnails of exactly the listed extensions', () => {
    const asked = 'png jpg jpeg gif webp bmp svg ico avif pdf docx pptx xlsx mp4 mov m4v avi mkv webm'.split(' ');
    for (const x of asked) expect([x, wantsThumbnail(file('a.' + x.toUpperCase()))]).toEqual([x, true]);
    for (const x of ['heic', 'mp3', 'doc', 'txt', 'zip', '']) expect([x, wantsThumbnail(file('a.' + x))]).toEqual([x, false]);
    expect(wantsThumbnail({ name: 'photos.png', dir: true })).toBe(false);
  });
});

describe('kind descriptions', () => {
  it('has a description for exactly the 84 named extensions', () => {
    const keys = ('jpg jpeg png gif webp bmp tif tiff heic svg ico avif pdf doc docx rtf odt txt md pages xls xlsx csv ods ' +
      'numbers ppt pptx odp key mp3 m4a wav flac aac ogg aiff mp4 mov mkv webm avi m4v zip rar 7z tar gz tgz bz2 json xml ' +
      'html htm css js mjs ts tsx jsx py rs go java c h cpp hpp cs rb php sh bash yaml yml toml sql log exe msi dmg apk ' +
      'appimage bat ps1').split(' ');
    expect(keys).toHaveLength(84);
    expect(Object.keys(KIND_DESCRIPTIONS).sort()).toEqual([...keys].sort());
  });
  it.each([
    ['a.jpg', 'JPEG image'], ['a.jpeg', 'JPEG image'], ['a.png', 'Portable Network Graphics image'], ['a.pdf', 'PDF Document'],
    ['a.docx', 'Microsoft Word Document'], ['a.doc', 'Microsoft Word 97-2004 Document'], ['a.xlsx', 'Microsoft Excel Worksheet'],
    ['a.csv', 'Comma Separated Values file'], ['a.mp3', 'MP3 audio'], ['a.mp4', 'MPEG-4 movie'], ['a.m4v', 'MPEG-4 video'],
    ['a.zip', 'ZIP archive'], ['a.7z', '7-Zip archive'], ['a.json', 'JSON document'], ['a.js', 'JavaScript source'],
    ['a.mjs', 'JavaScript source'], ['a.sh', 'Shell script'], ['a.bash', 'Shell script'], ['a.exe', 'Windows Application'],
    ['a.msi', 'Windows Installer package'], ['a.bat', 'Windows Batch File'], ['a.ps1', 'PowerShell script'],
  ])('%s is "%s"', (name, text) => expect(kindDescription(file(name))).toBe(text));
  it.each([
    ['Makefile', false, 'Document'], ['.bashrc', false, 'Document'], ['.zip', false, 'Document'], ['notes.', false, 'Document'],
    ['IMG.JPEG', false, 'JPEG image'], ['a.b.PY', false, 'Python source'], ['x.qqq', false, 'QQQ File'], ['x.Zsh', false, 'ZSH File'],
    ['x.constructor', false, 'CONSTRUCTOR File'], ['pics.png', true, 'Folder'],
  ])('%s (folder %s) is "%s"', (name, dir, text) => expect(kindDescription({ name, dir })).toBe(text));
});

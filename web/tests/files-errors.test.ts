import { describe, expect, it } from 'vitest';
import { classifyError, failedItem } from '../src/tiles/files/errors';

const FOLDER = "That folder can't be found — it may have been moved, renamed, or deleted.";
const gone = (name: string) => `"${name}" can't be found — it may have been moved, renamed, or deleted.`;
const DENIED = "Permission denied — this app doesn't have access to that location.";
const ENOENT = 'No such file or directory (os error 2)';

describe('the error banner', () => {
  // Every action's failure texts as the back end words them, with the folder on show: only a
  // failure about that folder (or a folder above it) is the missing-folder banner; any other names
  // what failed.
  it.each([
    // action, text, folder on show, items acted on, kind, banner
    ['open a folder typed in', '/h/nowhere is not a folder', '/h/nowhere', undefined, 'missing', FOLDER],
    ['reload a folder removed', '/h/docs is not a folder', '/h/docs', undefined, 'missing', FOLDER],
    ['list a folder not readable', 'cannot open /h/x: Permission denied (os error 13) — this app may need storage access', '/h/x', undefined, 'denied', DENIED,
      'cannot open /h/x: Permission denied (os error 13) — this app may need storage access'],
    ['delete an item already gone', `cannot move /h/docs/b.txt to the Recycle Bin: ${ENOENT}`, '/h/docs', undefined, 'gone', gone('b.txt')],
    ['delete permanently an item gone', `cannot delete /h/docs/b.txt: ${ENOENT}`, '/h/docs', undefined, 'gone', gone('b.txt')],
    ['copy a source that is gone', `cannot copy a.txt: ${ENOENT}`, '/h/dest', undefined, 'gone', gone('a.txt')],
    ['move a source that is gone', `cannot move a.txt: ${ENOENT}`, '/h/dest', undefined, 'gone', gone('a.txt')],
    ['paste into the folder on show, removed', '/h/dest is not a folder', '/h/dest', undefined, 'missing', FOLDER],
    ['paste into a folder row, removed', '/h/dest/box is not a folder', '/h/dest', undefined, 'gone', gone('box')],
    ['new folder where a folder above was removed', '/h/a/b is not a folder', '/h/a/b', undefined, 'missing', FOLDER],
    ['new folder, its folder gone meanwhile', `cannot create /h/docs/New Folder: ${ENOENT}`, '/h/docs', undefined, 'missing', FOLDER],
    ['rename an item gone', `cannot rename: ${ENOENT}`, '/h/docs', ['/h/docs/old.txt'], 'gone', gone('old.txt')],
    ['rename, nothing known of the item', `cannot rename: ${ENOENT}`, '/h/docs', undefined, 'other', `cannot rename: ${ENOENT}`],
    ['batch rename an item gone', `cannot rename /h/docs/c.txt: ${ENOENT}`, '/h/docs', undefined, 'gone', gone('c.txt')],
    ['rename onto a taken name', '"b.txt" already exists in this folder', '/h/docs', undefined, 'exists', 'Something with that name already exists there.',
      '"b.txt" already exists in this folder'],
    ['restore onto a taken name', 'cannot restore /h/docs/a.txt: an item with that name already exists', '/h', undefined, 'exists', '"a.txt" already exists there.'],
    ['restore onto two taken names', 'cannot restore /h/a.txt: an item with that name already exists; cannot restore /h/c d.txt: an item with that name already exists', '/h', undefined, 'exists', '"a.txt", "c d.txt" already exist there.'],
    ['duplicate an item gone', `cannot duplicate a.txt: ${ENOENT}`, '/h/docs', undefined, 'gone', gone('a.txt')],
    ['compress an item gone', `cannot read a.txt: ${ENOENT}`, '/h/docs', undefined, 'gone', gone('a.txt')],
    ['compress into a folder removed', '/h/docs is not a folder', '/h/docs', undefined, 'missing', FOLDER],
    ['extract an archive gone', `cannot read /h/docs/z.zip: ${ENOENT}`, '/h/docs', undefined, 'gone', gone('z.zip')],
    ['extract into a folder removed', `cannot open /h/docs: ${ENOENT}`, '/h/docs', undefined, 'missing', FOLDER],
    ['drop a file into a folder removed', `cannot write /h/docs/new.txt: ${ENOENT}`, '/h/docs', undefined, 'missing', FOLDER],
    ['a moved source left behind', `copied a.txt but could not remove the original: ${ENOENT}`, '/h/docs', undefined, 'gone', gone('a.txt')],
    ['a shortcut to an item gone', `cannot save the shortcut for a.txt: ${ENOENT}`, '/h/docs', undefined, 'gone', gone('a.txt')],
    ['read-only of an item gone', `cannot read /h/docs/a.txt: ${ENOENT}`, '/h/docs', undefined, 'gone', gone('a.txt')],
    ['restore an item whose place is taken', 'cannot restore /h/docs/a.txt: File exists (os error 17)', '/h/docs', undefined, 'other', 'cannot restore /h/docs/a.txt: File exists (os error 17)'],
    ['restore into a folder that cannot be made', `cannot recreate /h/gone: ${ENOENT}`, '/x', undefined, 'gone', gone('h')],
    ['a terminal in a folder removed', `cannot open a terminal here: ${ENOENT}`, '/h/docs', undefined, 'other', `cannot open a terminal here: ${ENOENT}`],
    ['the clipboard without a desktop', 'cannot open the clipboard: there is no desktop here', '/h/docs', undefined, 'other', 'cannot open the clipboard: there is no desktop here'],
    ['eject a drive in use', 'could not eject /media/usb — it may still be in use', '/h', undefined, 'other', 'could not eject /media/usb — it may still be in use'],
    ['a drive gone', 'cannot open /media/usb: No such device (os error 19) — this app may need storage access', '/media/usb', undefined, 'denied', DENIED,
      'cannot open /media/usb: No such device (os error 19) — this app may need storage access'],
    // A permission failure keeps the item and the reason in view, whichever action met it.
    ['cut from a read-only folder', 'cannot move /ro/a.txt: Permission denied (os error 13); nothing else was moved', '/h', undefined, 'denied', DENIED,
      'cannot move /ro/a.txt: Permission denied (os error 13); nothing else was moved'],
    ['paste into a read-only folder', 'cannot copy a.txt to /ro: Permission denied (os error 13)', '/h', undefined, 'denied', DENIED,
      'cannot copy a.txt to /ro: Permission denied (os error 13)'],
    ['rename in a read-only folder, the bare system text', 'Permission denied (os error 13)', '/ro', ['/ro/a.txt'], 'denied', DENIED,
      '"a.txt": Permission denied (os error 13)'],
    ['the bare system text, nothing known of the item', 'Permission denied (os error 13)', '/ro', undefined, 'denied', DENIED],
    ['a delete of two items, both refused', 'cannot delete /ro/a.txt: Permission denied (os error 13); cannot delete /ro/b.txt: Permission denied (os error 13)', '/ro', undefined, 'denied', DENIED,
      'cannot delete /ro/a.txt: Permission denied (os error 13); cannot delete /ro/b.txt: Permission denied (os error 13)'],
    ['a delete of two items, both gone', `cannot delete /h/a.txt: ${ENOENT}; cannot delete /h/b.txt: ${ENOENT}`, '/h', undefined, 'gone',
      '"a.txt", "b.txt" can\'t be found — they may have been moved, renamed, or deleted.'],
    ['a delete of two items, for two reasons', `cannot delete /h/a.txt: ${ENOENT}; cannot delete /ro/b.txt: Permission denied (os error 13)`, '/h', undefined, 'other', gone('a.txt'),
      `cannot delete /h/a.txt: ${ENOENT}; cannot delete /ro/b.txt: Permission denied (os error 13)`],
    ['a Replace whose source is gone', `cannot replace a.txt: ${ENOENT}; nothing was pasted`, '/h/dest', undefined, 'gone', gone('a.txt')],
    ['a paste stopped part-way by a refusal', 'copied 1 of 3 items; cannot copy b.txt: Permission denied (os error 13)', '/h/dest', undefined, 'denied', DENIED,
      'copied 1 of 3 items; cannot copy b.txt: Permission denied (os error 13)'],
    ['a move whose original stays', 'copied a.txt but could not remove the original: Permission denied (os error 13); the copy is at /h/dest/a.txt, so both now exist', '/h/dest', undefined, 'denied', DENIED,
      'copied a.txt but could not remove the original: Permission denied (os error 13); the copy is at /h/dest/a.txt, so both now exist'],
    ['a redo whose place is taken', 'cannot redo move: an item named "x" already exists in /dir', '/dir', undefined, 'exists', 'Something with that name already exists there.',
      'cannot redo move: an item named "x" already exists in /dir'],
    ['any other failure', 'Error: disk on fire', '/h', undefined, 'other', 'disk on fire'],
  ] as [string, string, string, string[] | undefined, string, string, string?][])('%s', (_, raw, shown, items, kind, text, detail) => {
    expect(classifyError(raw, { shown, items: items && [...items] })).toEqual(detail === undefined ? { kind, text } : { kind, text, detail });
  });

  it('a failure about a folder that holds the folder on show is about the folder on show', () => {
    expect(classifyError(`cannot move /h/a to the Recycle Bin: ${ENOENT}`, { shown: '/h/a/b/c' }).kind).toBe('missing');
    expect(classifyError(`cannot move /h/ab to the Recycle Bin: ${ENOENT}`, { shown: '/h/a' }).kind).toBe('gone');
  });

  it.each([
    ['cannot move /p/with: colon.txt to the Recycle Bin: x', '/p/with: colon.txt'],
    ['cannot read free space: nope', null],
    ['cannot rename: nope', null],
    ['cannot write x.zip: nope', null],
    ['nothing to undo', null],
  ])('the item named in %j', (text, item) => expect(failedItem(text)).toBe(item));
});

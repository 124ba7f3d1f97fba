import { describe, expect, it } from 'vitest';
import { classifyError } from '../src/tiles/files/errors';

describe('the error banner', () => {
  it.each([
    ['Error: cannot list /x: Permission denied', "Permission denied — this app doesn't have access to that location."],
    ['/x: No such file or directory', "That folder can't be found — it may have been moved, renamed, or deleted."],
    ['Error: disk on fire', 'disk on fire'],
  ])('banner for %s', (raw, text) => expect(classifyError(raw).text).toBe(text));
});

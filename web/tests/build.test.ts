import { describe, expect, it } from 'vitest';
import { DEV_BUILD, versionLabel } from '../src/build';

describe('version label', () => {
  it.each([
    [DEV_BUILD, 'UI dev'],
    [{ version: '0.4.290', commit: 'abc1234', dirty: false, builtAt: null }, 'UI 0.4.290 · abc1234'],
    [{ version: '0.4.290', commit: 'abc1234', dirty: true, builtAt: '2026-12-14T10:00:00Z' }, 'UI 0.4.290 · abc1234+dirty · built 2026-12-14T10:00:00Z'],
    [{ version: '0.4.290', commit: 'unknown', dirty: true, builtAt: 'T' }, 'UI 0.4.290 · built T'],
  ])('%o', (record, label) => {
    expect(versionLabel(record)).toBe(label);
  });
});

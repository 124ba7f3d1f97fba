// What the pages keep for the signed-in account (web/src/storage.ts keeps every key under it), read
// and written as a page would: under the account the main window named.
import type { Page } from '@playwright/test';

export const stored = (page: Page, key: string): Promise<string | null> =>
  page.evaluate((k) => {
    const a = localStorage.getItem('qv.machine.account');
    return a ? localStorage.getItem('qv@' + encodeURIComponent(a) + '/' + k) : null;
  }, key);

export const store = (page: Page, key: string, value: string | null): Promise<void> =>
  page.evaluate(
    ([k, v]) => {
      const a = localStorage.getItem('qv.machine.account');
      if (!a && v === null) return;
      if (!a) throw new Error('nobody is signed in');
      const full = 'qv@' + encodeURIComponent(a) + '/' + k;
      if (v === null) localStorage.removeItem(full);
      else localStorage.setItem(full, v);
    },
    [key, value] as const,
  );

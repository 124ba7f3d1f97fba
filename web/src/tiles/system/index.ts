// The System tile: the daily checklist kept on the account.
import { createElement } from 'react';
import type { TileBody } from '../types';
import { SystemChecklistTile } from './SystemChecklistTile';

export const Body: TileBody | null = (p) =>
  createElement(SystemChecklistTile, {
    onCount: (done, total) => p.report({ items: Array.from({ length: total }, (_, i) => ({ done: i < done })) }),
  });

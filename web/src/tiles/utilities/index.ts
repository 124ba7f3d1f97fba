// The utilities tile: a shelf of small tools.
import { createElement } from 'react';
import type { TileBody } from '../types';
import { UtilitiesTile } from './UtilitiesTile';

export const Body: TileBody | null = (p) => createElement(UtilitiesTile, { slot: p.slot, onStatus: (status) => p.report({ status }) });

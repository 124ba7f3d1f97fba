// The OneTrack tile: one task and a nudge on an interval.
import { createElement } from 'react';
import type { TileBody } from '../types';
import { OneTrackTile } from './OneTrackTile';

export const Body: TileBody | null = (p) => createElement(OneTrackTile, { slot: p.slot, onStatus: (status) => p.report({ status }) });

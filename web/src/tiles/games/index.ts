// The games tile: a shelf of three games played by hand or by voice.
import { createElement } from 'react';
import type { TileBody } from '../types';
import { GamesTile } from './GamesTile';

export const Body: TileBody | null = (p) =>
  createElement(GamesTile, { slot: p.slot, onControls: p.registerGames, onStatus: (status) => p.report({ status }) });

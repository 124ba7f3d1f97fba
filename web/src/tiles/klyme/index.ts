// The coach tile: the coach page in a frame, its bridge to the coach process, and the notepad.
import type { TileBody } from '../types';
import { CoachTile } from './CoachTile';

export const Body: TileBody | null = CoachTile;

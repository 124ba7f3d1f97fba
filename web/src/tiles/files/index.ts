// The body of the files tile.
import type { TileBody } from '../types';
import { FilesTile } from './FilesTile';

export const Body: TileBody | null = FilesTile;

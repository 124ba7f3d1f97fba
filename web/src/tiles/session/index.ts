// The body of the session tile. Until it is built the canvas draws a plain pane with the tile's title.
import type { TileBody } from '../types';

export const Body: TileBody | null = null;

// The body of the library tile.
import { useCallback } from 'react';
import type { TileBody } from '../types';
import { LibraryTile } from './LibraryTile';
import './library.css';

export const Body: TileBody = (p) => {
  const { report } = p;
  const onCount = useCallback((count: number) => report({ count }), [report]);
  return <LibraryTile filter={p.tile.item?.filter} onCount={onCount} />;
};

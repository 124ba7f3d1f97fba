// The music tile: the music files on this machine.
import { createElement } from 'react';
import type { TileBody } from '../types';
import { MusicTile } from './MusicTile';

export const Body: TileBody | null = (p) =>
  createElement(MusicTile, {
    onControls: p.registerMedia,
    onStatus: (s) =>
      p.report({ track: s.track, artist: s.by, playing: s.playing, currentTime: s.position, duration: s.duration, count: s.count, error: s.error || undefined }),
  });

// The Spotify tile: a Connect device and remote for the person's Spotify.
import { createElement } from 'react';
import type { TileBody } from '../types';
import { SpotifyTile } from './SpotifyTile';

export const Body: TileBody | null = (p) =>
  createElement(SpotifyTile, {
    target: p.tile.item?.target,
    onControls: p.registerMedia,
    onStatus: (s) =>
      p.report({
        track: s.track || undefined, artist: s.artist || undefined, playing: s.playing, currentTime: s.position / 1000, duration: s.duration / 1000,
        device: s.elsewhere || undefined, error: s.error || undefined,
      }),
  });

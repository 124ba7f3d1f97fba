// The YouTube tile: a video in the YouTube player.
import { createElement } from 'react';
import type { TileBody } from '../types';
import { YouTubeTile } from './YouTubeTile';

export const Body: TileBody | null = (p) =>
  createElement(YouTubeTile, {
    id: p.tile.item?.id ?? p.tile.key,
    video: p.tile.item?.video ?? '',
    resumeAt: p.resumeAt,
    visible: p.visible,
    runQueued: p.runQueued,
    onControls: p.registerMedia,
    onStatus: (s) =>
      p.report({ title: s.title || undefined, playing: s.playing, currentTime: s.time, duration: s.duration, error: s.error || undefined }),
  });

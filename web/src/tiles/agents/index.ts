// The agents tile: a list of the person's agents; Open starts a coach tile for one.
import { createElement } from 'react';
import type { TileBody } from '../types';
import { AgentsTile } from './AgentsTile';

export const Body: TileBody | null = (p) =>
  createElement(AgentsTile, {
    // The built-in coach opens under its own name with the shipped persona unless it was given one.
    onOpen: (a) =>
      p.openTile('klyme', { agent: a.id, name: a.builtin ? undefined : a.name, prompt: a.prompt || undefined, model: a.model }),
    onCount: (n) => p.report({ count: n }),
  });

// The agents tile: a list of the person's agents; Open starts a coach tile for one.
import { createElement } from 'react';
import type { TileBody } from '../types';
import { AgentsTile } from './AgentsTile';

export const Body: TileBody | null = (p) =>
  createElement(AgentsTile, {
    // Every agent opens under its name, the built-in coach too (it may have been renamed); the
    // built-in coach keeps the shipped persona unless it was given a prompt.
    onOpen: (a) => p.openTile('klyme', { agent: a.id, name: a.name, prompt: a.prompt || undefined, model: a.model }),
    onCount: (n) => p.report({ count: n }),
  });

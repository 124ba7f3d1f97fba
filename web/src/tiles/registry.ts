// One body per tile kind, each from its own folder. A kind whose body is null is drawn as a plain
// pane with its title.
import type { TileKind } from '../canvas/tiles';
import type { TileBody } from './types';
import { Body as agents } from './agents';
import { Body as audio } from './audio';
import { Body as diagnostics } from './diagnostics';
import { Body as doc } from './doc';
import { Body as files } from './files';
import { Body as games } from './games';
import { Body as gauntlet } from './gauntlet';
import { Body as klyme } from './klyme';
import { Body as library } from './library';
import { Body as onetrack } from './onetrack';
import { Body as session } from './session';
import { Body as spotify } from './spotify';
import { Body as system } from './system';
import { Body as utilities } from './utilities';
import { Body as web } from './web';
import { Body as youtube } from './youtube';

export const TILE_BODIES: Record<TileKind, TileBody | null> = {
  session, gauntlet, doc, web, youtube, spotify, audio, library, files, klyme, agents, system, games, diagnostics, utilities, onetrack,
};

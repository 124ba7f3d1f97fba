// The diagnostics tile: the machine's meters.
import type { TileBody } from '../types';
import { DiagnosticsTile } from './DiagnosticsTile';

export const Body: TileBody | null = DiagnosticsTile;

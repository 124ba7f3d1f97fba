import type { TileBody } from '../types';
import { NoteView } from './NoteView';

export const Body: TileBody | null = NoteView;

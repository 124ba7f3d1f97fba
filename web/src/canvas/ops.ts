// The canvas operations that the menu, the voice intents and the screens act through.
import { createContext } from 'react';
import type { CanvasTile, ItemRecord, LocalKind } from './tiles';

export interface CanvasOps {
  tiles(): CanvasTile[];
  callsigns(): Map<string, string>;
  selected(): string | null;
  select(key: string | null): void;
  stage(key: string | null): void;
  focus(keys: string[]): void;
  view(view: 'grid' | 'compact' | 'docked'): void;
  close(key: string): void;
  open(kind: LocalKind, record?: Partial<ItemRecord>): string;
  note(text: string): void;
  screenshot(reason: string): void;
  versionStamp(): void;
  toggleLongDistance(): void;
  toggleChat(): void;
  credits(open: boolean | 'toggle'): void;
}

export const CanvasOpsContext = createContext<CanvasOps | null>(null);

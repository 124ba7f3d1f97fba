// What the canvas hands every tile body, and what a body hands back.
import type { ComponentType } from 'react';
import type { TileStatus } from '../canvas/describe';
import type { CanvasTile, LocalKind, VeluState } from '../canvas/tiles';

// The object through which the canvas and the voice loop drive a playing tile.
export interface MediaControls {
  play(): void;
  pause(): void;
  seekBy(seconds: number): void;
  volumeBy(step: number): void;
  isPlaying?(): boolean;
  pauseIfPlaying?(): boolean;
  prev?(): void;
  next?(): void;
  maximize?(): void;
  restore?(): void;
  isMaximized?(): boolean;
  setCaptions?(on: boolean): void;
  captionsOn?(): boolean;
  playIndex?(n: number): boolean | void;
  fillOwn?(on: boolean): void;
}

export interface GamesControls {
  newGame(arg?: number): string;
  play(cell: number): string;
  flag(cell?: number): string;
  power(arg?: number): string;
  status?(): string;
}

export interface TileBodyProps {
  tile: CanvasTile;
  state: VeluState | null;
  // The tile holds the keyboard.
  active: boolean;
  // Drawn on the canvas (not kept off screen).
  visible: boolean;
  staged: boolean;
  // Session and gauntlet tiles: where the terminal lives.
  project?: string;
  session?: string;
  // YouTube tiles: where to resume.
  resumeAt?: number;
  // Games, utilities and onetrack tiles: the tile key, under which they keep their data.
  slot: string;
  report(status: Partial<TileStatus>): void;
  registerMedia(controls: MediaControls | null): void;
  registerGames(controls: GamesControls | null): void;
  // Opens another tile: a web tile from a library card, a coach from the agents list, a video from a
  // web page's intent.
  openTile(kind: LocalKind, record: Record<string, unknown>): void;
  // Runs a call that changes the assistant's state in the canvas's call queue, in order with the
  // canvas's own (a video's position report).
  runQueued?<T>(call: () => Promise<T>): Promise<T>;
  // A web tile's intents ("open-youtube" and the like).
  onIntent(intent: { kind: string; [k: string]: unknown }): void;
}

export type TileBody = ComponentType<TileBodyProps>;

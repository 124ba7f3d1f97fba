import { Component, type ErrorInfo, type ReactNode } from 'react';
import { TILE_BODIES } from '../tiles/registry';
import { KeyboardIcon } from '../ui/KeyboardIcon';
import type { TileBodyProps } from '../tiles/types';
import { blurb, chip, closeTooltip, headerTooltip, localClientId, paneName, type TileStatus } from './describe';
import { isLocalSession, machineName, type CanvasTile, type VeluState } from './tiles';

// Keeps a tile body's failure inside its pane.
export class PaneBoundary extends Component<{ name: string; children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(_e: Error, _info: ErrorInfo) {}

  render() {
    if (this.state.error) {
      return (
        <div className="pane-failed">
          <div>{(this.props.name || 'This tile') + ' could not draw itself.'}</div>
          <div className="error small">{this.state.error.message}</div>
          <div className="muted small">Everything else on the canvas is still running.</div>
        </div>
      );
    }
    return this.props.children;
  }
}

export interface PaneProps {
  tile: CanvasTile;
  state: VeluState | null;
  status: TileStatus;
  callsign?: string;
  classes: string[];
  style?: React.CSSProperties;
  filled: boolean;
  soloFocused: boolean;
  holdsKeyboard: boolean;
  thisClient: string | null;
  thisProject: string | null;
  bodyProps: Omit<TileBodyProps, 'tile' | 'state'>;
  onPress(): void;
  onDoubleClick(): void;
  onFocusButton(): void;
  onFill(): void;
  onClose(): void;
}

function PlainBody({ name }: { name: string }) {
  return (
    <div className="pane-plain">
      <div className="pane-plain-title">{name}</div>
    </div>
  );
}

export function Pane(p: PaneProps) {
  const { tile, state, status } = p;
  const name = paneName(tile, status);
  const b = blurb(tile, { state, status });
  const c = chip(tile, status);
  const closeTip = closeTooltip(tile, state?.clients);
  const session = tile.session;
  const isSession = tile.kind === 'session' || tile.kind === 'gauntlet';
  const local = isLocalSession(session);
  const machine = local && session ? machineName(session, state?.clients) : '';
  const elsewhere = local && p.thisClient !== null && localClientId(tile) !== p.thisClient;

  let where: ReactNode = null;
  if (isSession && !tile.orchestrator) {
    where = local ? (
      <span className={'pane-where' + (elsewhere ? ' elsewhere' : '')}>▣ local · {machine}</span>
    ) : (
      <span className="pane-where">host</span>
    );
  }

  let body: ReactNode;
  if (isSession && local && (p.thisClient === null || session?.project !== p.thisProject)) {
    body =
      p.thisClient === null ? (
        <div className="pane-away muted">Working out which computer this session is on…</div>
      ) : (
        <div className="pane-away">
          <p>{'Running on ' + machine + ' — another of your machines.'}</p>
          <p>{'Open the canvas on ' + machine + ' to watch or type into it.'}</p>
          <p className="muted">You can still stop it from here.</p>
        </div>
      );
  } else {
    const Body = TILE_BODIES[tile.kind];
    body = Body ? <Body tile={tile} state={state} {...p.bodyProps} /> : <PlainBody name={name} />;
  }

  const skipDouble = (e: React.MouseEvent) => !!(e.target as HTMLElement).closest('button, a, input, textarea, select, [contenteditable="true"]');

  return (
    <section
      className={p.classes.join(' ')}
      style={p.style}
      data-key={tile.key}
      data-kind={tile.kind}
      aria-label={name}
      onMouseDown={p.onPress}
    >
      {/* Staging by double-click is the header's: a double-click in the body (a word in a
          terminal, a row of the files tile) belongs to the tile. */}
      <header
        className="pane-head"
        title={headerTooltip(tile, name, b, status, state, p.thisClient)}
        onDoubleClick={(e) => {
          if (!skipDouble(e)) p.onDoubleClick();
        }}
      >
        <span className="pane-name">{name}</span>
        {p.callsign ? (
          <span className="pane-callsign" title={`Say “${p.callsign}” to select this tile — the same thing clicking it does`}>
            {p.callsign}
          </span>
        ) : null}
        {where}
        {b ? <span className="pane-blurb">{b}</span> : null}
        {c ? (
          <span className="pane-chip" title={c.tooltip}>
            {c.spinner ? <span className="spinner" /> : null}
            {c.text}
          </span>
        ) : null}
        {p.holdsKeyboard && isSession ? (
          <span className="pane-keys" title="Your keystrokes go to this session">
            <KeyboardIcon />
          </span>
        ) : null}
        <span className="pane-buttons">
          <button
            className="ghost pane-fill"
            title={p.filled ? 'Leave full screen (Esc) — back to the canvas' : 'Full screen: fill the whole screen with this tile'}
            onClick={p.onFill}
          >
            {p.filled ? '⤡' : '⤢'}
          </button>
          <button
            className="ghost pane-focus"
            title={p.soloFocused ? 'Show the whole canvas again (Esc) — everything comes back as it was' : 'Focus: show this on its own and hide every other tile'}
            onClick={p.onFocusButton}
          >
            {p.soloFocused ? '↩' : '⛶'}
          </button>
          {closeTip ? (
            <button className="ghost pane-close" title={closeTip} aria-label={closeTip} onClick={p.onClose}>
              ✕
            </button>
          ) : null}
        </span>
      </header>
      <div className="pane-body">
        <PaneBoundary name={name}>{body}</PaneBoundary>
      </div>
      {tile.kind === 'youtube' && p.callsign ? (
        <span
          className="pane-stamp over-video"
          title={`Say “${p.callsign}” to select this video — then “play”, “pause”, “rewind”, “skip”, “volume up”, “volume down”`}
        >
          {p.callsign}
        </span>
      ) : (
        <span className="pane-stamp">{p.callsign || name}</span>
      )}
    </section>
  );
}

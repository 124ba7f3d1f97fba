import type { TileBody } from '../types';
import { BrowserTile } from './BrowserTile';

export const Body: TileBody = (p) => {
  const item = p.tile.item;
  if (!item) return <div className="pane-away muted">This tile has no page to show.</div>;
  return (
    <BrowserTile
      id={item.id}
      url={item.url ?? ''}
      active={p.active}
      stage={p.staged}
      muted={item.muted === true}
      onStatus={(s) => p.report({ url: s.url, loading: s.loading, error: s.error ?? undefined, muted: s.muted })}
      onControls={(c) => p.registerMedia(c)}
      onIntent={(i) => p.onIntent({ ...i })}
    />
  );
};

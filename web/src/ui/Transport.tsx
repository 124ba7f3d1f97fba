// The media transport's symbols (previous, play, pause, next) drawn inline, so they show the same
// in every engine whatever symbol fonts the machine has.
export type TransportGlyph = 'prev' | 'play' | 'pause' | 'next';

const PATHS: Record<TransportGlyph, string> = {
  prev: 'M3 2h2v12H3zM14 2v12L6 8z',
  play: 'M4 2l10 6-10 6z',
  pause: 'M3 2h4v12H3zM9 2h4v12H9z',
  next: 'M11 2h2v12h-2zM2 2v12l8-6z',
};

export function TransportIcon({ glyph, size = 14 }: { glyph: TransportGlyph; size?: number }) {
  return (
    <svg className="qv-transport" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d={PATHS[glyph]} fill="currentColor" />
    </svg>
  );
}

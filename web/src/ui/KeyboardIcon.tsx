// The keyboard mark drawn inline: a keyboard glyph at header size loses its keys and reads as
// the empty box a font draws for a character it lacks.
export function KeyboardIcon({ width = 16 }: { width?: number }) {
  const keys = [3, 5.5, 8, 10.5].flatMap((x) => [2.75, 5.25].map((y) => <rect key={`${x},${y}`} x={x} y={y} width="1.75" height="1.5" />));
  return (
    <svg className="qv-keyboard" width={width} height={(width * 3) / 4} viewBox="0 0 16 12" aria-hidden="true" focusable="false">
      <rect x="0.75" y="0.75" width="14.5" height="10.5" rx="1.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <g fill="currentColor">
        {keys}
        <rect x="4.5" y="7.75" width="7" height="1.5" />
      </g>
    </svg>
  );
}

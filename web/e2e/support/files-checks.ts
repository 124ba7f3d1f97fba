// Checks of the files tile that run inside the page, shared by the Chromium specs and the real-window
// checks (each function reaches nothing outside itself, so a driver can send it to the page).

// Each control of a files toolbar that lies outside its tile, is covered where it is drawn, or has a
// label taking more than one line. Runs in the page (it reaches nothing outside itself).
export function toolbarMisplaced(bar: Element): string[] {
  const tile = bar.closest('.files-tile')!.getBoundingClientRect();
  const out: string[] = [];
  for (const el of Array.from(bar.querySelectorAll<HTMLElement>('button, input'))) {
    const name = el.title || el.textContent || el.getAttribute('aria-label') || el.tagName;
    const r = el.getBoundingClientRect();
    if (r.left < tile.left - 0.5 || r.right > tile.right + 0.5 || r.top < tile.top - 0.5 || r.bottom > tile.bottom + 0.5) out.push(`${name}: outside the tile`);
    else {
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !el.contains(hit)) out.push(`${name}: covered`);
    }
    const text = Array.from(el.childNodes).find((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim());
    if (text) {
      const range = document.createRange();
      range.selectNodeContents(text);
      const lines = new Set(Array.from(range.getClientRects()).map((q) => Math.round(q.top)));
      if (lines.size > 1) out.push(`${name}: wraps over ${lines.size} lines`);
    }
  }
  return out;
}

// What keeps a dialog from being whole and on top: a part of it outside the window, or a point of
// it (its corners and its middle, and each of its buttons) where something else is drawn over it.
// Runs in the page.
export function dialogHidden(dialog: Element): string[] {
  const out: string[] = [];
  const r = dialog.getBoundingClientRect();
  if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
    out.push(`outside the window: ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)} in ${innerWidth}x${innerHeight}`);
  }
  // Near each corner, inside its rounding.
  const points: [string, number, number][] = [
    ['top left', r.left + 16, r.top + 16], ['top right', r.right - 16, r.top + 16],
    ['bottom left', r.left + 16, r.bottom - 16], ['bottom right', r.right - 16, r.bottom - 16],
    ['middle', (r.left + r.right) / 2, (r.top + r.bottom) / 2],
  ];
  for (const b of Array.from(dialog.querySelectorAll('button'))) {
    const q = b.getBoundingClientRect();
    points.push([`button ${b.textContent}`, (q.left + q.right) / 2, (q.top + q.bottom) / 2]);
  }
  for (const [name, x, y] of points) {
    const hit = document.elementFromPoint(x, y);
    if (!hit || !dialog.contains(hit)) out.push(`${name}: covered by ${hit ? hit.className || hit.tagName : 'nothing'}`);
  }
  return out;
}
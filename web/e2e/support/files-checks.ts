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

// How a spoken square reaches a board. The voice grammar hands the games one number: 100 and up is
// a row and a column (16 columns to a row of the code), 1 to 9 are the anchors of a 3 × 3 layout
// laid over any board ("centre" is the middle cell, "top right" the corner).

export interface Spot {
  row: number;
  col: number;
}

const anchorLine = (i: number, size: number): number => (i === 0 ? 0 : i === 1 ? Math.floor((size - 1) / 2) : size - 1);

// The row and column a code names on a board of `rows` × `cols`, or null when it lies off the board
// (or names nothing).
export function spotOf(code: number, rows: number, cols: number): Spot | null {
  if (!Number.isInteger(code)) return null;
  let row: number;
  let col: number;
  if (code >= 100) {
    row = Math.floor((code - 100) / 16);
    col = (code - 100) % 16;
  } else if (code >= 1 && code <= 9) {
    row = anchorLine(Math.floor((code - 1) / 3), rows);
    col = anchorLine((code - 1) % 3, cols);
  } else {
    return null;
  }
  if (row < 0 || row >= rows || col < 0 || col >= cols) return null;
  return { row, col };
}

// The cell index (row-major) a code names, or −1 when it is off the board.
export function cellOf(code: number, rows: number, cols: number): number {
  const s = spotOf(code, rows, cols);
  return s ? s.row * cols + s.col : -1;
}

// The code for a row and column, as the voice grammar would send it.
export function codeOf(row: number, col: number): number {
  return 100 + row * 16 + col;
}

// Which rows of a long QSO list are drawn. A list of thousands of QSOs draws
// only the rows on and near the screen; spacer rows of the right height stand
// for the others, so the page scrolls as if every row were there. The rows
// are one line each (cells never wrap), so one measured height stands for all.

// What a redraw costs is mostly the table's layout of the rows it puts in:
// about half a millisecond a row here. A filter keystroke on a long list puts
// in every drawn row anew, so the number of rows drawn bounds it. With 40 rows
// of overscan and every row drawn up to 200, the slowest keystroke on a
// 10 000-QSO list took 103–116 ms (the filter leaving 111 rows, all drawn);
// with these values the slowest took 43–57 ms.

/** Lists of up to this many rows draw every row (about what a window draws anyway). */
export const WINDOW_FROM = 100;
/**
 * Rows drawn beyond each edge of the screen (about two thirds of a screen), so
 * that scrolling and Tab find rows already there; the list draws again on the
 * frame after the screen reaches rows not drawn.
 */
export const OVERSCAN = 20;
/** A row's height before one has been measured (one line of text with its padding). */
export const ROW_HEIGHT_GUESS = 33;

/** Rows [first, end) of the list. */
export interface RowRange {
  first: number;
  end: number;
}

/**
 * The rows of a list of `count` rows of `rowHeight` px that are on a screen
 * `viewHeight` px high, when the list's first row starts `top` px below the
 * screen's top (negative when scrolled past), with `overscan` rows more on
 * each side.
 */
export function rangeOnScreen(count: number, rowHeight: number, top: number, viewHeight: number, overscan: number) {
  const h = rowHeight > 0 ? rowHeight : ROW_HEIGHT_GUESS;
  const first = Math.min(count, Math.max(0, Math.floor(-top / h) - overscan));
  const end = Math.min(count, Math.max(first, Math.ceil((viewHeight - top) / h) + overscan));
  return { first, end };
}

/** Whether `outer` holds every row of `inner`. */
export function covers(outer: RowRange, inner: RowRange): boolean {
  return outer.first <= inner.first && inner.end <= outer.end;
}

/** A run of drawn rows or a gap of rows not drawn, in list order. */
export type Piece = { kind: 'rows'; first: number; end: number } | { kind: 'gap'; rows: number };

/**
 * The list of `count` rows cut into the drawn runs and the gaps between
 * them: the rows of `range`, plus the row `pinned` (the one holding the
 * keyboard's focus, which stays drawn wherever the screen is).
 */
export function pieces(count: number, range: RowRange, pinned: number | null): Piece[] {
  const runs: Array<{ first: number; end: number }> = [];
  if (range.end > range.first) runs.push({ ...range });
  if (pinned !== null && pinned >= 0 && pinned < count && !(pinned >= range.first && pinned < range.end)) {
    runs.push({ first: pinned, end: pinned + 1 });
    runs.sort((a, b) => a.first - b.first);
  }
  const out: Piece[] = [];
  let at = 0;
  for (const run of runs) {
    if (run.first > at) out.push({ kind: 'gap', rows: run.first - at });
    out.push({ kind: 'rows', ...run });
    at = run.end;
  }
  if (count > at) out.push({ kind: 'gap', rows: count - at });
  return out;
}

// Keeps the operator's place in the QSO list across redraws. Rows carry their
// QSO's id (`data-qso-id`) and each focusable control in a row its role
// (`data-control`: "indicativo", "editar", "eliminar"). The last row control
// that had the focus is remembered; when rows are redrawn the focus goes back
// to the same control of the same QSO, or, when that QSO left the list, to the
// same control of the next row (the previous one when it was the last, the
// filter field when the list is empty). The row the operator looks at stays
// where it was on the screen.

/** A control of one QSO's row. */
export interface ListPlace {
  id: string;
  control: string;
}

let body: HTMLElement | null = null;
let filterField: HTMLElement | null = null;
let place: ListPlace | null = null;

function rowsOf(tbody: HTMLElement): HTMLTableRowElement[] {
  return Array.from(tbody.querySelectorAll<HTMLTableRowElement>(':scope > tr[data-qso-id]'));
}

function controlIn(row: Element, control: string): HTMLElement | null {
  // Control names are this module's own words ("editar"), never outside text.
  return row.querySelector<HTMLElement>(`[data-control="${control}"]`);
}

function rowOf(tbody: HTMLElement, id: string): HTMLTableRowElement | null {
  return rowsOf(tbody).find((tr) => tr.dataset.qsoId === id) ?? null;
}

/** The control of `place`'s row, when the row and the control are drawn. */
function placeControl(tbody: HTMLElement, p: ListPlace | null): HTMLElement | null {
  const row = p ? rowOf(tbody, p.id) : null;
  return row && p ? controlIn(row, p.control) : null;
}

/**
 * The nearest QSO of `before` (the ids in their drawn order) that is still
 * drawn after `id`, else before it; none when no row is left.
 */
function neighbour(before: readonly string[], id: string, drawn: ReadonlySet<string>): string | null {
  const at = before.indexOf(id);
  if (at < 0) return null;
  for (let i = at + 1; i < before.length; i++) if (drawn.has(before[i]!)) return before[i]!;
  for (let i = at - 1; i >= 0; i--) if (drawn.has(before[i]!)) return before[i]!;
  return null;
}

/** The row whose top is the first one on screen (what the operator is looking at). */
function firstRowOnScreen(rows: readonly HTMLTableRowElement[]): HTMLTableRowElement | null {
  for (const row of rows) {
    if (row.getBoundingClientRect().bottom > 0) return row;
  }
  return null;
}

/**
 * Starts following the list's focus. `tbody` holds the rows; `filter` takes
 * the focus when the list has no row left.
 */
export function followListPlace(tbody: HTMLElement, filter: HTMLElement): void {
  body = tbody;
  filterField = filter;
  place = null;
  tbody.addEventListener('focusin', (event) => {
    const target = event.target as HTMLElement;
    const control = target.closest<HTMLElement>('[data-control]');
    const row = target.closest<HTMLTableRowElement>('tr[data-qso-id]');
    if (control && row?.dataset.qsoId) place = { id: row.dataset.qsoId, control: control.dataset.control! };
  });
}

/** The remembered place (for tests and for dialogs opened from a row). */
export function currentListPlace(): ListPlace | null {
  return place;
}

/**
 * Redraws the rows through `draw` and puts the operator back where they were:
 * the focus (if it was in the list) on the remembered control, and the row
 * they were looking at at the same height on the screen.
 */
export function redrawKeepingPlace(draw: () => void): void {
  const tbody = body;
  if (!tbody) {
    draw();
    return;
  }
  const active = document.activeElement;
  const focusInList = active instanceof HTMLElement && tbody.contains(active);
  const before = rowsOf(tbody);
  const order = before.map((tr) => tr.dataset.qsoId ?? '');
  const anchorRow =
    (focusInList ? active.closest<HTMLTableRowElement>('tr[data-qso-id]') : null) ?? firstRowOnScreen(before);
  const anchorId = anchorRow?.dataset.qsoId ?? null;
  const anchorTop = anchorRow?.getBoundingClientRect().top ?? 0;

  draw();

  const after = rowsOf(tbody);
  const drawn = new Set(after.map((tr) => tr.dataset.qsoId ?? ''));
  if (place && !drawn.has(place.id)) {
    const next = neighbour(order, place.id, drawn);
    place = next === null ? null : { id: next, control: place.control };
  }
  const target = placeControl(tbody, place);
  if (focusInList && document.activeElement !== target) {
    if (target) target.focus({ preventScroll: true });
    else filterField?.focus({ preventScroll: true });
  }
  // Keep the row the operator was looking at where it was; when it is gone,
  // bring the newly focused control into view instead.
  const stayed = anchorId !== null && drawn.has(anchorId) ? rowOf(tbody, anchorId) : null;
  if (stayed) {
    const shift = stayed.getBoundingClientRect().top - anchorTop;
    if (shift !== 0) window.scrollBy(0, shift);
  } else if (focusInList && document.activeElement instanceof HTMLElement) {
    document.activeElement.scrollIntoView?.({ block: 'nearest' });
  }
}

/**
 * Puts the focus on the remembered control, or on the filter field when the
 * list has none (a dialog opened from a row returns the focus here when its
 * row was redrawn or removed while it was open). Gives the focused element.
 */
export function focusListPlace(): HTMLElement | null {
  const target = (body && placeControl(body, place)) ?? filterField;
  target?.focus();
  return target;
}

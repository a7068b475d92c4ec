// Drawing the QSO list: ten columns of plain text, pills, the synchronisation
// badge with its hint, the QRZ link and the two empty states.
import { instantOf } from '../../cloud/time';
import { isoDay } from '../dates';
import { elements } from '../ids';
import { redrawKeepingPlace } from './listPlace';
import { state } from '../state';
import type { QsoListItem } from '../types';
import {
  covers,
  OVERSCAN,
  pieces,
  rangeOnScreen,
  ROW_HEIGHT_GUESS,
  WINDOW_FROM,
  type Piece,
  type RowRange,
} from './qsoListWindow';

/** The QRZ call-sign directory; a call sign's page is this followed by "/db/" and the call sign. */
export const QRZ_BASE_URL = 'https://www.qrz.com';

export const SYNC_BADGES: Readonly<Record<string, string>> = {
  pendiente: 'Pendiente de sincronización',
  sincronizando: 'Sincronizando…',
  sincronizado: 'Sincronizado',
  error: 'Error de sincronización',
};
export const EMPTY_FILTERED = [
  'Ningún QSO coincide con el filtro',
  'Probá con otro indicativo o limpiá el filtro.',
] as const;
export const EMPTY_NONE = [
  'Todavía no hay QSOs registrados',
  'Los contactos que cargues para esta activación van a aparecer acá.',
] as const;
export const DUPLICATE_HINT_OTHER = 'Ya existe otro QSO válido para este cazador/estación/banda/modo.';

export interface RowActions {
  edit(item: QsoListItem): void;
  remove(item: QsoListItem): void;
}

const DASH = '—';
const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** "yyyy-mm-dd HH:MM" of a QSO, "—" for a missing date, no trailing blank without a time. */
export function qsoDateTime(item: Pick<QsoListItem, 'fecha' | 'hora'>): string {
  const date = instantOf(item.fecha);
  const day = date ? isoDay(date) : DASH;
  const hora = text(item.hora);
  return hora === '' ? day : `${day} ${hora}`;
}

export function frequencyText(value: unknown): string {
  if (value === null || value === undefined || (typeof value === 'string' && value.trim() === '')) return DASH;
  const n = Number(value);
  return Number.isFinite(n) ? n.toFixed(3) : DASH;
}

export function rstText(item: QsoListItem): string {
  return `${text(item.rstEnviado) || DASH} / ${text(item.rstRecibido) || DASH}`;
}

export function nameAndPlace(item: QsoListItem): string {
  const place = [text(item.pais), text(item.localidad)].filter((p) => p !== '').join(' · ');
  const whole = [text(item.nombreCazador), place].filter((p) => p !== '').join(' — ');
  return whole === '' ? DASH : whole;
}

export function qrzAddress(callsign: string): string {
  return `${QRZ_BASE_URL}/db/${encodeURIComponent(callsign)}`;
}

function cell(content: string | Node[], className?: string): HTMLTableCellElement {
  const td = document.createElement('td');
  if (className) td.className = className;
  if (typeof content === 'string') td.textContent = content;
  else td.append(...content);
  return td;
}

function span(className: string, content: string, hint?: string): HTMLSpanElement {
  const s = document.createElement('span');
  s.className = className;
  s.textContent = content;
  if (hint !== undefined) s.title = hint;
  return s;
}

/**
 * Everything a row shows of its item, as text: the row is built from this
 * alone, so two items with the same view draw the same row (an item that
 * changed only in fields the list does not show, such as the cloud's copy
 * replacing the queue's after an upload, keeps its row).
 */
interface RowView {
  id: string;
  dateTime: string;
  /** The hunter's call sign ('' when missing). */
  call: string;
  program: string;
  /** The duplicate pill's hint; null when the QSO is no duplicate. */
  duplicateHint: string | null;
  frequency: string;
  band: string;
  mode: string;
  rst: string;
  nameAndPlace: string;
  station: string;
  syncState: string;
  syncLabel: string;
  syncHint: string;
}

function duplicateHint(item: QsoListItem): string | null {
  if (item.estado !== 'duplicado') return null;
  const original =
    typeof item.duplicadoDeQsoId === 'string'
      ? state.qsoList.find((other) => other.id === item.duplicadoDeQsoId)
      : undefined;
  return original ? `QSO válido: ${qsoDateTime(original)} UTC` : DUPLICATE_HINT_OTHER;
}

function rowView(item: QsoListItem): RowView {
  const syncState = text(item.estadoSync) || 'sincronizado';
  const syncLabel = SYNC_BADGES[syncState] ?? syncState;
  const error = typeof item.ultimoError === 'string' && item.ultimoError !== '' ? item.ultimoError : null;
  return {
    id: item.id,
    dateTime: qsoDateTime(item),
    call: text(item.indicativoCazador),
    program: text(item.programaOrigen),
    duplicateHint: duplicateHint(item),
    frequency: frequencyText(item.frecuencia),
    band: text(item.banda),
    mode: text(item.modo),
    rst: rstText(item),
    nameAndPlace: nameAndPlace(item),
    station: text(item.indicativoActivador) || DASH,
    syncState,
    syncLabel,
    syncHint: syncState === 'error' && error !== null ? error : syncLabel,
  };
}

function pillOrDash(value: string, className: string): Node[] {
  return [value === '' ? document.createTextNode(DASH) : span(className, value)];
}

function callsignCell(view: RowView): HTMLTableCellElement {
  const nodes: Node[] = [];
  if (view.call === '') {
    nodes.push(document.createTextNode(DASH));
  } else {
    // The host hands a new-window link to its opener, which opens the system browser.
    const link = document.createElement('a');
    link.className = 'qso-call-link';
    link.href = qrzAddress(view.call);
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    link.dataset.control = 'indicativo';
    link.textContent = view.call;
    nodes.push(link);
  }
  if (view.program !== '') {
    nodes.push(document.createTextNode(' '), span('qso-origen', view.program, `Registrado por ${view.program}`));
  }
  if (view.duplicateHint !== null) {
    nodes.push(
      document.createTextNode(' '),
      span('qso-estado-pill qso-estado-pill--duplicado', 'Duplicado', view.duplicateHint),
    );
  }
  return cell(nodes);
}

function syncCell(view: RowView): HTMLTableCellElement {
  return cell([span(`qso-sync-badge qso-sync-badge--${view.syncState}`, view.syncLabel, view.syncHint)]);
}

/** The listed item of a row, looked up when a button is pressed (the row may outlive the item it was drawn from). */
function itemOfRow(tr: HTMLTableRowElement): QsoListItem | undefined {
  return state.qsoList.find((item) => item.id === tr.dataset.qsoId);
}

/** A row's button: it acts on the row's listed item, looked up when pressed. */
function rowButton(
  tr: HTMLTableRowElement,
  label: string,
  variant: string,
  control: string,
  act: (item: QsoListItem) => void,
): HTMLButtonElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = `btn btn--sm ${variant}`;
  button.textContent = label;
  button.dataset.control = control;
  button.addEventListener('click', () => {
    const item = itemOfRow(tr);
    if (item) act(item);
  });
  return button;
}

function actionsCell(tr: HTMLTableRowElement, actions: RowActions): HTMLTableCellElement {
  const box = document.createElement('div');
  box.className = 'qso-fila-acciones';
  box.append(
    rowButton(tr, '✎ Editar', 'btn--outline', 'editar', (item) => actions.edit(item)),
    rowButton(tr, '🗑 Eliminar', 'btn--danger', 'eliminar', (item) => actions.remove(item)),
  );
  return cell([box], 'qso-td-acciones');
}

function row(view: RowView, actions: RowActions): HTMLTableRowElement {
  const tr = document.createElement('tr');
  tr.dataset.qsoId = view.id;
  const nombreCell = cell(view.nameAndPlace, 'qso-td-nombre');
  if (view.nameAndPlace !== DASH) nombreCell.title = view.nameAndPlace;
  tr.append(
    cell(view.dateTime),
    callsignCell(view),
    cell(view.frequency),
    cell(pillOrDash(view.band, 'qso-banda-pill')),
    cell(pillOrDash(view.mode, 'qso-modo-pill')),
    cell(view.rst),
    nombreCell,
    cell(view.station),
    syncCell(view),
    actionsCell(tr, actions),
  );
  return tr;
}

/** The items the filter lets through (call sign contains it, upper case). */
export function filteredItems(items: readonly QsoListItem[], filter: string): QsoListItem[] {
  const wanted = filter.toUpperCase();
  if (wanted === '') return [...items];
  return items.filter((item) => text(item.indicativoCazador).toUpperCase().includes(wanted));
}

/** Rows drawn, by QSO id, with the view each was drawn from (as JSON). */
const drawnRows = new Map<string, { tr: HTMLTableRowElement; drawnFrom: string }>();

/**
 * Puts the rows into the body in the given order, touching only what
 * differs: a row already in its place stays (with its focus and selection),
 * a missing one is inserted, one no longer listed is removed.
 */
function placeRows(body: HTMLElement, rows: readonly HTMLTableRowElement[]): void {
  let current = body.firstElementChild;
  for (const tr of rows) {
    if (current === tr) {
      current = current.nextElementSibling;
    } else {
      body.insertBefore(tr, current);
    }
  }
  while (current) {
    const next = current.nextElementSibling;
    current.remove();
    current = next;
  }
}

/** Spacer rows standing for rows not drawn, reused in order from one draw to the next. */
const spacers: HTMLTableRowElement[] = [];

function spacer(index: number, rows: number): HTMLTableRowElement {
  let tr = spacers[index];
  if (!tr) {
    tr = document.createElement('tr');
    tr.className = 'qso-espaciador';
    tr.setAttribute('aria-hidden', 'true');
    const td = document.createElement('td');
    td.colSpan = 10;
    tr.append(td);
    spacers[index] = tr;
  }
  (tr.firstElementChild as HTMLElement).style.height = `${rows * rowHeight}px`;
  return tr;
}

/** The measured height of one row (px); a guess until rows have been laid out. */
let rowHeight = ROW_HEIGHT_GUESS;
/** The rows drawn around the screen by the last draw; null when it drew every row. */
let drawnRange: RowRange | null = null;
let lastActions: RowActions | null = null;
let followingScroll = false;
let scrollCheck = false;

function measureRows(rows: readonly HTMLTableRowElement[]): void {
  let total = 0;
  for (const tr of rows) total += tr.offsetHeight;
  if (rows.length > 0 && total > 0) rowHeight = total / rows.length;
}

/** The rows of `count` on or near the screen, where the body is now. */
function rangeNow(body: HTMLElement, count: number, overscan: number): RowRange {
  return rangeOnScreen(count, rowHeight, body.getBoundingClientRect().top, window.innerHeight, overscan);
}

/** After a scroll or a resize: draws again when the screen reaches rows that are not drawn. */
function checkScroll(): void {
  scrollCheck = false;
  if (!drawnRange || !lastActions) return;
  const body = elements()['qso-tabla-body'];
  if (!body.isConnected) return;
  const count = filteredItems(state.qsoList, state.qsoFilter).length;
  if (!covers(drawnRange, rangeNow(body, count, 0))) renderQsoList(lastActions);
}

function followScroll(): void {
  if (followingScroll) return;
  followingScroll = true;
  const schedule = (): void => {
    if (!drawnRange || scrollCheck) return;
    scrollCheck = true;
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(checkScroll);
    else setTimeout(checkScroll, 0);
  };
  // Captured, so that a scrolling box around the list counts as well as the page.
  document.addEventListener('scroll', schedule, { capture: true, passive: true });
  window.addEventListener('resize', schedule, { passive: true });
}

/** The index in `shown` of the row holding the keyboard's focus, if any. */
function focusedIndex(body: HTMLElement, shown: readonly QsoListItem[]): number | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || !body.contains(active)) return null;
  const id = active.closest<HTMLTableRowElement>('tr[data-qso-id]')?.dataset.qsoId;
  if (id === undefined) return null;
  const at = shown.findIndex((item) => item.id === id);
  return at < 0 ? null : at;
}

/**
 * Draws `qsoList` through `qsoFilter`. Rows are kept by QSO id (`data-qso-id`)
 * and redrawn only when what they show changed, so a list that updates while
 * the operator works rebuilds nothing that did not change. A long list draws
 * only the rows on and near the screen (and the focused one), and draws again
 * as the screen moves.
 */
export function renderQsoList(actions: RowActions): void {
  lastActions = actions;
  followScroll();
  redrawKeepingPlace(() => drawRows(actions));
}

function drawRows(actions: RowActions): void {
  const el = elements();
  el['qsos-total'].textContent = String(state.qsoList.length);
  const shown = filteredItems(state.qsoList, state.qsoFilter);
  const empty = el['qso-tabla-vacio'];
  const body = el['qso-tabla-body'];
  const table = el['qso-tabla'];
  if (shown.length === 0) {
    const [title, sub] = state.qsoList.length > 0 ? EMPTY_FILTERED : EMPTY_NONE;
    empty.querySelector('.qso-tabla-empty__titulo')!.textContent = title;
    empty.querySelector('.qso-tabla-empty__sub')!.textContent = sub;
    body.replaceChildren();
    drawnRows.clear();
    drawnRange = null;
    table.hidden = true;
    empty.hidden = false;
    return;
  }
  empty.hidden = true;
  table.hidden = false;
  // Rows of a body emptied or filled elsewhere are not reused.
  for (const [id, drawn] of drawnRows) {
    if (drawn.tr.parentElement !== body) drawnRows.delete(id);
  }
  const windowed = shown.length > WINDOW_FROM;
  drawnRange = windowed ? rangeNow(body, shown.length, OVERSCAN) : null;
  const parts: Piece[] = drawnRange
    ? pieces(shown.length, drawnRange, focusedIndex(body, shown))
    : [{ kind: 'rows', first: 0, end: shown.length }];
  const seen = new Set<string>();
  const placed: HTMLTableRowElement[] = [];
  const drawnItems: HTMLTableRowElement[] = [];
  let gaps = 0;
  for (const part of parts) {
    if (part.kind === 'gap') {
      placed.push(spacer(gaps++, part.rows));
      continue;
    }
    for (let i = part.first; i < part.end; i++) {
      const tr = rowFor(shown[i]!, actions, body);
      seen.add(shown[i]!.id);
      // Screen readers hear the row's place in the whole list (the header is row 1).
      if (windowed) tr.setAttribute('aria-rowindex', String(i + 2));
      else tr.removeAttribute('aria-rowindex');
      placed.push(tr);
      drawnItems.push(tr);
    }
  }
  for (const id of [...drawnRows.keys()]) {
    if (!seen.has(id)) drawnRows.delete(id);
  }
  const header = table.querySelector(':scope > thead > tr');
  if (windowed) {
    table.setAttribute('aria-rowcount', String(shown.length + 1));
    header?.setAttribute('aria-rowindex', '1');
  } else {
    table.removeAttribute('aria-rowcount');
    header?.removeAttribute('aria-rowindex');
  }
  placeRows(body, placed);
  if (windowed) {
    const before = rowHeight;
    measureRows(drawnItems);
    // The spacers were sized with the guess; size them with the measure.
    if (Math.abs(before - rowHeight) >= 0.5) {
      let g = 0;
      for (const part of parts) if (part.kind === 'gap') spacer(g++, part.rows);
    }
  }
}

/** The row of `item`: the one drawn before when it shows the same, else a new one in its place. */
function rowFor(item: QsoListItem, actions: RowActions, body: HTMLElement): HTMLTableRowElement {
  const view = rowView(item);
  const from = JSON.stringify(view);
  const drawn = drawnRows.get(item.id);
  if (drawn && drawn.drawnFrom === from) return drawn.tr;
  const tr = row(view, actions);
  drawnRows.set(item.id, { tr, drawnFrom: from });
  if (drawn && drawn.tr.parentElement === body) drawn.tr.replaceWith(tr);
  return tr;
}

// The save path of a QSO, apart from the form: the checks, the LoggerQso, a new
// id, and the local save, done strictly in the order asked. Nothing here waits
// on the cloud: a save is over once the local queue holds the QSO (its upload
// runs in the background), and the list shows it as soon as the saves pause.
//
// The form's Enter goes through here; so can any other source of QSOs (such
// as decoded digital-mode contacts), without touching the form: values in,
// outcome out.
import { findDuplicate } from './duplicate';
import { qsoCheckFailure } from './qsoChecks';
import { errorMessage } from '../../cloud/errors';
import { ownCallsign, state } from '../state';
import type { LoggerQso } from '../../local/loggerQso';
import type { ActivationEntry, QsoListItem } from '../types';

/** The values of a QSO as an operator enters them. */
export interface QsoValues {
  indicativoCazador: string;
  banda: string;
  modo: string;
  /** The UTC date, yyyy-mm-dd. */
  fecha: string;
  /** The UTC time, HH:MM (anything after the minutes is dropped). */
  hora: string;
  frecuencia?: string;
  rstEnviado?: string;
  rstRecibido?: string;
  nombreCazador?: string;
  pais?: string;
  localidad?: string;
  gridsquare?: string;
  /** The program that logged the QSO (WSJT-X, JTDX, …), for QSOs that did not come from the form. */
  programaOrigen?: string;
  /**
   * The id to save under, for a QSO that has one already (a received QSO kept
   * in the inbox): saving it again writes the same QSO instead of a second one.
   */
  qsoId?: string;
}

export type SaveOutcome =
  { ok: true; id: string; qso: LoggerQso; duplicate: QsoListItem | null } | { ok: false; message: string };

export interface SaveDeps {
  currentUser(): { uid: string } | null;
  newQsoId(activationId: string): string;
  saveQso(activationId: string, qsoId: string, qso: LoggerQso): Promise<unknown>;
  /** Shows a QSO just saved in the list, without waiting for a reload. */
  showSavedQso(activationId: string, qsoId: string, qso: LoggerQso): void;
  /** The same for several QSOs of one activation at once: one local write, one list update. */
  saveQsos(activationId: string, entries: ReadonlyArray<{ qsoId: string; qso: LoggerQso }>): Promise<unknown>;
  showSavedQsos(activationId: string, entries: ReadonlyArray<{ qsoId: string; qso: LoggerQso }>): void;
}

/** A new QSO that passed its checks, ready for the local save. */
export interface PreparedSave {
  activationId: string;
  qsoId: string;
  qso: LoggerQso;
  duplicate: QsoListItem | null;
}

/**
 * Saves have paused once none has been under way for this long. A run of
 * saves (a quick operator, contacts logged by another program back to back)
 * has shorter gaps: the list's redraw and the background reads of the queue
 * wait for the pause, so that none of them runs just as the next save starts.
 */
export const SAVES_PAUSE_MS = 100;
export const SAVE_FAILED_TEXT = 'Error al guardar el QSO.';

let deps: SaveDeps | null = null;
/** The end of the chain of saves asked for so far. */
let tail: Promise<unknown> = Promise.resolve();
let queued = 0;
/**
 * When the last save or edit ended, for savesActive: on the monotonic clock, so
 * that the operator setting the system clock back cannot make the pause last
 * as long as the step back.
 */
let lastEnded = Number.NEGATIVE_INFINITY;
/** QSOs saved whose rows the list has not drawn yet, in the order saved. */
let unshown: Array<{ activationId: string; qsoId: string; qso: LoggerQso }> = [];
let showTimer: ReturnType<typeof setTimeout> | null = null;

export function installQsoSave(saveDeps: SaveDeps): void {
  deps = saveDeps;
  tail = Promise.resolve();
  queued = 0;
  lastEnded = Number.NEGATIVE_INFINITY;
  unshown = [];
  if (showTimer !== null) clearTimeout(showTimer);
  showTimer = null;
}

const clean = (value: string | undefined): string => (value ?? '').trim();
const upper = (value: string | undefined): string => clean(value).toUpperCase();

/** The LoggerQso of the values for `station`, keys in the order the local queue stores them. */
export function buildLoggerQso(values: QsoValues, station: string, uid: string): LoggerQso {
  const orNull = (v: string): string | null => (v !== '' ? v : null);
  return {
    indicativoCazador: upper(values.indicativoCazador),
    indicativoActivador: station,
    banda: values.banda,
    modo: values.modo,
    registradoPorUid: uid,
    creadoPorIndicativo: orNull(ownCallsign()),
    creadoDesdePerfilTipo: 'personal',
    creadoDesdePerfilId: null,
    creadoDesdePerfilIndicativo: null,
    creadoDesdePerfilNombre: null,
    fecha: new Date(`${values.fecha}T00:00:00.000Z`),
    hora: values.hora.slice(0, 5),
    rstEnviado: clean(values.rstEnviado) || '59',
    rstRecibido: clean(values.rstRecibido) || '59',
    gridsquare: orNull(clean(values.gridsquare)),
    pais: orNull(clean(values.pais)),
    localidad: clean(values.localidad),
    zonaCQ: null,
    frecuencia: clean(values.frecuencia),
    nombreCazador: clean(values.nombreCazador),
    fuenteImportacion: 'logger',
    ...(clean(values.programaOrigen) !== '' ? { programaOrigen: clean(values.programaOrigen) } : {}),
  };
}

/**
 * The QSOs of `activationId` saved but not drawn into the list yet (saves that
 * have not paused), and `alsoSaving` (saved together with the one checked),
 * as the duplicate check reads them.
 */
function savedNotListed(activationId: string, alsoSaving: readonly PreparedSave[]): QsoListItem[] {
  return [...unshown, ...alsoSaving]
    .filter((s) => s.activationId === activationId)
    .map((s) => ({
      ...(s.qso as unknown as Omit<QsoListItem, 'id' | 'estadoSync'>),
      id: s.qsoId,
      estadoSync: 'pendiente',
    }));
}

/**
 * Checks a new QSO for the selected station and gives it its id; nothing is
 * stored yet. The duplicate found (if any) only informs: it never stops a save.
 * It is looked for in the list and among the QSOs saved that the list does not
 * show yet: those of a run not paused, and `alsoSaving` (saved with this one).
 */
export function prepareNewQso(
  values: QsoValues,
  alsoSaving: readonly PreparedSave[] = [],
): PreparedSave | { ok: false; message: string } {
  const station = state.selectedStation ?? '';
  const failure = qsoCheckFailure(values, station, state.selectedActivation);
  if (failure !== null) return { ok: false, message: failure };
  const d = saveDeps();
  const activation = state.selectedActivation as ActivationEntry;
  const qso = buildLoggerQso(values, station, d.currentUser()?.uid ?? '');
  const query = {
    callsign: qso.indicativoCazador,
    station,
    band: qso.banda,
    mode: qso.modo,
    // A QSO saved before under its own id is no duplicate of itself.
    editingId: values.qsoId ?? null,
  };
  const duplicate =
    findDuplicate(state.qsoList, query) ?? findDuplicate(savedNotListed(activation.id, alsoSaving), query);
  return { activationId: activation.id, qsoId: values.qsoId ?? d.newQsoId(activation.id), qso, duplicate };
}

function saveDeps(): SaveDeps {
  if (!deps) throw new Error('El guardado de QSOs no está instalado.');
  return deps;
}

/**
 * Runs `job` after every job asked for before it has ended (whatever its
 * outcome): saves and edits reach the local queue in the order the operator
 * asked for them.
 */
export function inOrder<T>(job: () => Promise<T>): Promise<T> {
  queued += 1;
  const run = tail.then(job);
  const ended = (): void => {
    queued -= 1;
    lastEnded = performance.now();
    if (queued === 0) showSavedSoon();
  };
  tail = run.then(ended, ended);
  return run;
}

/**
 * Draws the rows of the QSOs saved so far into the list once the saves have
 * paused (SAVES_PAUSE_MS after the last one ended, none under way). Back-to-back
 * saves (a quick run, a burst from another program) redraw the list once when
 * they pause instead of once each, so that no redraw (nor the frame that
 * paints it) stands between the next save's start and its "Guardado
 * localmente".
 */
function showSavedSoon(): void {
  if (unshown.length === 0) return;
  if (showTimer !== null) clearTimeout(showTimer);
  showTimer = setTimeout(() => {
    showTimer = null;
    if (savesPending() || !deps) return;
    const saved = unshown.splice(0);
    // One redraw per activation, in the order saved (the activation rarely changes within a burst).
    for (let start = 0; start < saved.length;) {
      const activationId = saved[start]!.activationId;
      let end = start;
      while (end < saved.length && saved[end]!.activationId === activationId) end += 1;
      const entries = saved.slice(start, end).map(({ qsoId, qso }) => ({ qsoId, qso }));
      if (entries.length === 1) deps.showSavedQso(activationId, entries[0]!.qsoId, entries[0]!.qso);
      else deps.showSavedQsos(activationId, entries);
      start = end;
    }
  }, SAVES_PAUSE_MS);
}

/** Whether saves or edits are waiting for or under way to the local queue. */
export function savesPending(): boolean {
  return queued > 0;
}

/**
 * Whether saves are under way or have not paused yet (one ended less than
 * SAVES_PAUSE_MS ago, and the next of a run may be about to start): the work
 * that can wait for the pause (re-reading the queue, redrawing) waits.
 */
export function savesActive(): boolean {
  return queued > 0 || performance.now() - lastEnded < SAVES_PAUSE_MS;
}

/** Saves a prepared QSO locally, after the saves asked for before it; then shows it in the list. */
export function queueSave(prepared: PreparedSave): Promise<SaveOutcome> {
  const d = saveDeps();
  return inOrder(async (): Promise<SaveOutcome> => {
    try {
      await d.saveQso(prepared.activationId, prepared.qsoId, prepared.qso);
    } catch (e) {
      return { ok: false, message: errorMessage(e, SAVE_FAILED_TEXT) };
    }
    // The outcome first (the form says "Guardado localmente" at once), the row
    // once the saves pause: drawing the list is the slower of the two.
    unshown.push({ activationId: prepared.activationId, qsoId: prepared.qsoId, qso: prepared.qso });
    return { ok: true, id: prepared.qsoId, qso: prepared.qso, duplicate: prepared.duplicate };
  });
}

/** The whole path for a source without a form: checks, then the local save in order. */
export async function saveNewQso(values: QsoValues): Promise<SaveOutcome> {
  const prepared = prepareNewQso(values);
  if ('ok' in prepared) return prepared;
  return queueSave(prepared);
}

/**
 * The same path for several QSOs that arrived together (a burst from another
 * program): each is checked as saveNewQso checks it, and those that pass are
 * saved with one local write, after the saves asked for before them, so that
 * the last of a burst does not wait for one round trip per QSO before it.
 * The outcomes come in the order of `list`.
 */
export async function saveNewQsos(list: readonly QsoValues[]): Promise<SaveOutcome[]> {
  const outcomes: SaveOutcome[] = [];
  const batch: PreparedSave[] = [];
  for (const values of list) {
    const prepared = prepareNewQso(values, batch);
    if ('ok' in prepared) {
      outcomes.push(prepared);
    } else {
      outcomes.push({ ok: true, id: prepared.qsoId, qso: prepared.qso, duplicate: prepared.duplicate });
      batch.push(prepared);
    }
  }
  if (batch.length === 0) return outcomes;
  const d = saveDeps();
  // Every prepared QSO is for the activation open now: the checks passed against it.
  const activationId = batch[0]!.activationId;
  const entries = batch.map((p) => ({ qsoId: p.qsoId, qso: p.qso }));
  const failure = await inOrder(async (): Promise<string | null> => {
    try {
      await d.saveQsos(activationId, entries);
    } catch (e) {
      return errorMessage(e, SAVE_FAILED_TEXT);
    }
    // As for one QSO: the outcomes first, the rows once the saves pause.
    unshown.push(...entries.map((e) => ({ activationId, ...e })));
    return null;
  });
  if (failure === null) return outcomes;
  return outcomes.map((o) => (o.ok ? { ok: false, message: failure } : o));
}

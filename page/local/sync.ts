// QSO synchronisation: every QSO is written to the local queue first and
// uploaded to activaciones/{activationId}/qsos/{qsoId} when the machine is
// online, under the id made before the local save, so that any repeated upload
// rewrites the same document instead of adding a second one.
//
// Page state kept here: the one queue listener, the flag of a running pass, the
// online indicator, and the uploads under way (so that a delete can wait for
// them). Everything runs on the page's single event loop.
import type { ActivationRecord, QsoData } from '../cloud/records';
import { buildQsoRecord, loadActivation, newQsoId, paths } from '../cloud/model';
import {
  checkQsoDateTime,
  checkQsoInPeriod,
  compactQsoDate,
  compactQsoTime,
  isValidCallsign,
  periodError,
  qsoInstant,
} from '../cloud/rules';
import { deleteDocument, serverTime, setDocument, timestampFromDate, updateDocument } from '../cloud/store';
import { instantOf } from '../cloud/time';
import {
  countLocalQsoAttempt,
  deleteLocalQso,
  listUnsyncedQsos,
  markLocalQsoUploaded,
  setLocalQsoState,
  upsertLocalQso,
} from './database';
import { defaultOnlineIndicator, type OnlineIndicator } from './online';

/**
 * A QSO as the logger form builds it and as payload_json keeps it. In memory
 * `fecha` is a Date at 00:00 UTC; read back from payload_json it is ISO text.
 */
export interface LoggerQso {
  indicativoCazador: string;
  indicativoActivador: string;
  banda: string;
  modo: string;
  registradoPorUid: string;
  creadoPorIndicativo: string | null;
  creadoDesdePerfilTipo: string;
  creadoDesdePerfilId: string | null;
  creadoDesdePerfilIndicativo: string | null;
  creadoDesdePerfilNombre: string | null;
  fecha: Date | string | null;
  hora: string;
  rstEnviado: string;
  rstRecibido: string;
  gridsquare: string | null;
  pais: string | null;
  localidad: string;
  zonaCQ: number | null;
  frecuencia: string;
  nombreCazador: string;
  fuenteImportacion: string;
}

/** A QSO as the list shows it: at least its id and its synchronisation state. */
export interface ListedQso {
  id: string;
  estadoSync?: string;
}

export interface WriteResult {
  id: string;
  resultado: 'nuevo';
}

export const INVALID_HUNTER_TEXT = 'Indicativo de cazador inválido. Ejemplo válido: QZ7KLM.';
export const INVALID_ACTIVATOR_TEXT = 'Indicativo de estación activadora inválido. Ejemplo válido: QZ5RT.';
export const CORRUPT_PAYLOAD_TEXT = 'payload_json corrupto';
export const EDIT_DATE_TIME_INVALID_TEXT = 'Fecha/hora del QSO inválida.';
export const EDIT_OUT_OF_PERIOD_TEXT = 'El QSO editado queda fuera del período de la actividad.';

// ---------------------------------------------------------------------------
// Page state

let queueListener: (() => void) | null = null;
let passRunning = false;
let onlineIndicator: OnlineIndicator | null = null;

/** One upload attempt under way: settles without failing, and says whether the document was written. */
interface UploadInFlight {
  settled: Promise<unknown>;
  wroteDocument: boolean;
}
/** Upload attempts under way, by QSO id. */
const uploadsInFlight = new Map<string, Set<UploadInFlight>>();
/** QSOs deleted from the queue while the running pass still holds them in its list. */
const deletedDuringPass = new Set<string>();

/** Keeps one listener; a second registration replaces the first, null removes it. */
export function setQueueListener(listener: (() => void) | null): void {
  queueListener = listener;
}

function notify(): void {
  queueListener?.();
}

/** Sets where "online" is read from (the page passes its window's indicator). */
export function setOnlineIndicator(indicator: OnlineIndicator | null): void {
  onlineIndicator = indicator;
}

/** The indicator in use: the one set, else the global scope's navigator. */
export function currentOnlineIndicator(): OnlineIndicator {
  onlineIndicator ??= defaultOnlineIndicator();
  return onlineIndicator;
}

/** Whether a pass is running now (for the status display). */
export function syncPassRunning(): boolean {
  return passRunning;
}

/** The failure's message, or its text form when it has none. */
function failureText(e: unknown): string {
  const message = (e as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message !== '' ? message : String(e);
}

function normalisedCallsign(value: unknown): string {
  return typeof value === 'string' ? value.trim().toUpperCase() : '';
}

// ---------------------------------------------------------------------------
// Local save, upload and queue pass

/**
 * Stores a new QSO in the queue as "pendiente", tells the listener, and starts
 * its upload without waiting for it. Resolves once the QSO is safe locally.
 */
export async function saveQso(activationId: string, qsoId: string, qso: LoggerQso): Promise<void> {
  await upsertLocalQso(qsoId, activationId, qso);
  notify();
  // Nobody waits for this upload: a local-database failure inside it ends in
  // the page's handler of unhandled failures; cloud failures land in the row.
  void uploadQueuedQso(qsoId, activationId, qso);
}

/**
 * One upload attempt of a queued QSO. Offline it does nothing. Success makes
 * the row "sincronizado" (or "pendiente" again when it was edited meanwhile).
 * A cloud or check failure lands in the row as "error" with its text and one
 * more attempt counted; a failure of the local database ends the attempt with it.
 */
export async function uploadQueuedQso(qsoId: string, activationId: string, qso: LoggerQso): Promise<void> {
  // The queue stores the QSO as this text (upsertLocalQso).
  await uploadAttempt(qsoId, activationId, qso, JSON.stringify(qso));
}

/**
 * `payloadText` is the queued text the QSO was read from, compared again at the
 * end. The attempt is registered while it runs, so that deleting the QSO can
 * wait for it; a QSO deleted while a pass held it is not uploaded any more.
 */
async function uploadAttempt(qsoId: string, activationId: string, qso: LoggerQso, payloadText: string): Promise<void> {
  // Check and registration happen before the first await: a delete sees
  // either this attempt or its own mark, never neither.
  if (deletedDuringPass.has(qsoId)) {
    return;
  }
  const upload: UploadInFlight = { settled: Promise.resolve(), wroteDocument: false };
  const run = runUploadAttempt(upload, qsoId, activationId, qso, payloadText);
  upload.settled = run.catch(() => undefined);
  let uploads = uploadsInFlight.get(qsoId);
  if (!uploads) {
    uploads = new Set();
    uploadsInFlight.set(qsoId, uploads);
  }
  uploads.add(upload);
  try {
    await run;
  } finally {
    uploads.delete(upload);
    if (uploads.size === 0 && uploadsInFlight.get(qsoId) === uploads) uploadsInFlight.delete(qsoId);
  }
}

async function runUploadAttempt(
  upload: UploadInFlight,
  qsoId: string,
  activationId: string,
  qso: LoggerQso,
  payloadText: string,
): Promise<void> {
  if (!currentOnlineIndicator().isOnline()) {
    return;
  }
  await setLocalQsoState(qsoId, 'sincronizando');
  notify();
  try {
    await writeQsoToCloud(activationId, qso, qsoId);
    upload.wroteDocument = true;
    await markLocalQsoUploaded(qsoId, payloadText);
  } catch (e) {
    await countLocalQsoAttempt(qsoId);
    await setLocalQsoState(qsoId, 'error', failureText(e));
  }
  notify();
}

/** Waits for the uploads of a QSO under way now; true when one of them wrote its document. */
async function documentWrittenByUploadsUnderWay(qsoId: string): Promise<boolean> {
  const uploads = [...(uploadsInFlight.get(qsoId) ?? [])];
  await Promise.all(uploads.map((upload) => upload.settled));
  return uploads.some((upload) => upload.wroteDocument);
}

function readPayload(text: string): LoggerQso | null {
  try {
    const value: unknown = JSON.parse(text);
    // Only an object can be a QSO; anything else is as unreadable as bad JSON.
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as LoggerQso) : null;
  } catch {
    return null;
  }
}

/**
 * One pass over every row not yet synchronised, oldest first, one upload at a
 * time. Returns at once while another pass runs or when offline. The running
 * flag is cleared and the listener told in every case; a local-database
 * failure ends the pass and reaches the caller.
 */
export async function syncPendingQsos(): Promise<void> {
  if (passRunning || !currentOnlineIndicator().isOnline()) {
    return;
  }
  passRunning = true;
  try {
    const rows = await listUnsyncedQsos();
    for (const row of rows) {
      const qso = readPayload(row.payload_json);
      if (qso === null) {
        await setLocalQsoState(row.id, 'error', CORRUPT_PAYLOAD_TEXT);
        continue;
      }
      await uploadAttempt(row.id, row.activacion_id, qso, row.payload_json);
    }
  } finally {
    passRunning = false;
    deletedDuringPass.clear();
    notify();
  }
}

// ---------------------------------------------------------------------------
// Cloud writes

/** The stored form of `fecha`: a timestamp also when the queue kept it as text. */
function cloudDate(fecha: unknown): ReturnType<typeof timestampFromDate> | null {
  const instant = instantOf(fecha);
  return instant ? timestampFromDate(instant) : null;
}

/** Fields that the logger upload takes from the QSO when given (not absent, not null). */
const GIVEN_FIELDS = [
  'hora',
  'rstEnviado',
  'rstRecibido',
  'gridsquare',
  'pais',
  'zonaCQ',
  'frecuencia',
  'nombreCazador',
  'localidad',
  'creadoPorIndicativo',
  'creadoDesdePerfilTipo',
  'creadoDesdePerfilId',
  'creadoDesdePerfilIndicativo',
  'creadoDesdePerfilNombre',
  'fuenteImportacion',
] as const satisfies readonly (keyof QsoData & keyof LoggerQso)[];

/** The QsoRecord that the logger's upload writes for a QSO. */
export function loggerUploadRecord(qso: Partial<LoggerQso>): QsoData {
  const overrides: Partial<QsoData> = {
    localidad: '',
    creadoDesdePerfilTipo: 'personal',
  };
  const given = qso as Record<string, unknown>;
  for (const field of GIVEN_FIELDS) {
    const value = given[field];
    if (value !== undefined && value !== null) {
      (overrides as Record<string, unknown>)[field] = value;
    }
  }
  overrides.fecha = cloudDate(qso.fecha);
  overrides.estado = 'pendiente';
  overrides.creadoEn = serverTime();
  overrides.actualizadoEn = serverTime();
  return buildQsoRecord(
    normalisedCallsign(qso.indicativoCazador),
    normalisedCallsign(qso.indicativoActivador),
    qso.banda ?? '',
    qso.modo ?? '',
    qso.registradoPorUid ?? '',
    overrides,
  );
}

function checkCallsigns(hunter: unknown, activator: unknown): void {
  if (!isValidCallsign(normalisedCallsign(hunter))) {
    throw new Error(INVALID_HUNTER_TEXT);
  }
  if (!isValidCallsign(normalisedCallsign(activator))) {
    throw new Error(INVALID_ACTIVATOR_TEXT);
  }
}

/**
 * Checks a QSO and writes its whole document, replacing any document of that
 * id (a new id when none is given). The activation is read afresh, so a
 * period changed since the QSO was saved is the one that counts.
 */
export async function writeQsoToCloud(
  activationId: string,
  qso: LoggerQso,
  qsoId?: string | null,
): Promise<WriteResult> {
  checkCallsigns(qso.indicativoCazador, qso.indicativoActivador);
  const date = compactQsoDate(qso.fecha);
  const time = compactQsoTime(qso.hora);
  const dateCode = checkQsoDateTime(date, time);
  if (dateCode !== null) {
    throw periodError(dateCode);
  }
  const activation = await loadActivation(activationId);
  const periodCode = checkQsoInPeriod(activation, qsoInstant(date, time));
  if (periodCode !== null) {
    throw periodError(periodCode);
  }
  const id = qsoId ?? newQsoId(activationId);
  await setDocument(paths.qso(activationId, id), loggerUploadRecord(qso) as unknown as Record<string, unknown>);
  return { id, resultado: 'nuevo' };
}

/**
 * Updates named fields of an existing QSO document; both call signs are
 * checked and stored normalised. Fails with "not-found" when it does not exist.
 */
export async function updateQsoInCloud(
  activationId: string,
  qsoId: string,
  changes: Partial<LoggerQso> & Record<string, unknown>,
): Promise<void> {
  checkCallsigns(changes.indicativoCazador, changes.indicativoActivador);
  const data: Record<string, unknown> = {};
  for (const [field, value] of Object.entries(changes)) {
    // The store refuses undefined values; a field that is not there is not changed.
    if (value !== undefined) {
      data[field] = value;
    }
  }
  if ('fecha' in data) {
    data.fecha = cloudDate(data.fecha);
  }
  data.indicativoCazador = normalisedCallsign(changes.indicativoCazador);
  data.indicativoActivador = normalisedCallsign(changes.indicativoActivador);
  data.actualizadoEn = serverTime();
  await updateDocument(paths.qso(activationId, qsoId), data);
}

/** Removes the QSO document; the desktop never marks a QSO "eliminado". */
export async function deleteQsoInCloud(activationId: string, qsoId: string): Promise<void> {
  await deleteDocument(paths.qso(activationId, qsoId));
}

// ---------------------------------------------------------------------------
// Edit and delete from the list

const EDITED_FIELDS = [
  'fecha',
  'hora',
  'frecuencia',
  'banda',
  'modo',
  'indicativoCazador',
  'indicativoActivador',
  'rstEnviado',
  'rstRecibido',
  'nombreCazador',
  'pais',
  'localidad',
  'gridsquare',
  'zonaCQ',
] as const satisfies readonly (keyof LoggerQso)[];

function isSynchronised(listed: ListedQso): boolean {
  return listed.estadoSync === 'sincronizado';
}

/**
 * Saves an edited QSO. The date, time and period are checked against the
 * activation the logger holds. A QSO not yet synchronised changes only its
 * queued payload (its state stays; the next pass uploads it); a synchronised
 * one is updated in the cloud and its local copy kept as "sincronizado".
 */
export async function editQso(
  listed: ListedQso,
  qso: LoggerQso,
  compactDate: string,
  compactTime: string,
  activation: ActivationRecord,
): Promise<void> {
  if (checkQsoDateTime(compactDate, compactTime) !== null) {
    throw new Error(EDIT_DATE_TIME_INVALID_TEXT);
  }
  if (checkQsoInPeriod(activation, qsoInstant(compactDate, compactTime)) !== null) {
    throw new Error(EDIT_OUT_OF_PERIOD_TEXT);
  }
  if (!isSynchronised(listed)) {
    await upsertLocalQso(listed.id, activation.id, qso);
    return;
  }
  const changes: Partial<LoggerQso> = {};
  for (const field of EDITED_FIELDS) {
    (changes as Record<string, unknown>)[field] = qso[field];
  }
  await updateQsoInCloud(activation.id, listed.id, changes);
  await upsertLocalQso(listed.id, activation.id, qso);
  await setLocalQsoState(listed.id, 'sincronizado');
}

/**
 * Deletes a listed QSO: a synchronised one in the cloud first (a failure of
 * the local delete after it is ignored), any other only from the queue. An
 * upload of that QSO under way is waited for: when it wrote the document, the
 * document is deleted as for a synchronised QSO, so that a deleted contact
 * never stays in the cloud's log. A running pass that still holds the QSO in
 * its list skips it.
 */
export async function deleteQso(listed: ListedQso, activationId: string): Promise<void> {
  if (!isSynchronised(listed)) {
    if (passRunning) deletedDuringPass.add(listed.id);
    if (!(await documentWrittenByUploadsUnderWay(listed.id))) {
      await deleteLocalQso(listed.id);
      return;
    }
  }
  await deleteQsoInCloud(activationId, listed.id);
  try {
    await deleteLocalQso(listed.id);
  } catch {
    // The deletion that matters, the cloud's, has happened; the operator is
    // not told about the local copy.
  }
}

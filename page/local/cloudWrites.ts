// The QSO writes of the synchroniser in the cloud: the whole document of an
// upload, the named fields of an edit, and the removal of a deleted QSO. Each
// checks what the store would otherwise accept wrongly (call signs, date, time
// and the activity period) before it writes.
import type { QsoData } from '../cloud/records';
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
import type { LoggerQso } from './loggerQso';

export interface WriteResult {
  id: string;
  resultado: 'nuevo';
}

export const INVALID_HUNTER_TEXT = 'Indicativo de cazador inválido. Ejemplo válido: QZ7KLM.';
export const INVALID_ACTIVATOR_TEXT = 'Indicativo de estación activadora inválido. Ejemplo válido: QZ5RT.';

function normalisedCallsign(value: unknown): string {
  return typeof value === 'string' ? value.trim().toUpperCase() : '';
}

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
  'programaOrigen',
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

// The QSO as the logger hands it to the local queue (LoggerQso) and as the
// queue keeps it in payload_json, with the field groups that an edit and its
// cloud update work with.
import { instantOf } from '../cloud/time';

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
  /**
   * The program that logged the QSO and handed it over (WSJT-X, JTDX, …, its
   * sender id); absent for a QSO typed into the form. `fuenteImportacion`
   * stays "logger" for these too, as other clients read it.
   */
  programaOrigen?: string;
}

/** The keys of a LoggerQso, in the order payload_json stores them. */
const LOGGER_QSO_KEYS = [
  'indicativoCazador',
  'indicativoActivador',
  'banda',
  'modo',
  'registradoPorUid',
  'creadoPorIndicativo',
  'creadoDesdePerfilTipo',
  'creadoDesdePerfilId',
  'creadoDesdePerfilIndicativo',
  'creadoDesdePerfilNombre',
  'fecha',
  'hora',
  'rstEnviado',
  'rstRecibido',
  'gridsquare',
  'pais',
  'localidad',
  'zonaCQ',
  'frecuencia',
  'nombreCazador',
  'fuenteImportacion',
  'programaOrigen',
] as const satisfies readonly (keyof LoggerQso)[];

/**
 * The fields the QSO form shows and an edit replaces. The station is not
 * among them: an edit keeps the QSO's own `indicativoActivador`, whatever
 * station the logger has selected. Neither is `zonaCQ`, nor who registered
 * the QSO and from where: the form does not own them, so an edit keeps them.
 */
export const FORM_FIELDS = [
  'fecha',
  'hora',
  'frecuencia',
  'banda',
  'modo',
  'indicativoCazador',
  'rstEnviado',
  'rstRecibido',
  'nombreCazador',
  'pais',
  'localidad',
  'gridsquare',
] as const satisfies readonly (keyof LoggerQso)[];

/** The fields the cloud update of an edited QSO names: the form's, and the station its call-sign check needs. */
export const CLOUD_EDIT_FIELDS = [...FORM_FIELDS, 'indicativoActivador'] as const;

/** payload_json read back as a LoggerQso, or null when it is not a JSON object. */
export function readPayload(text: string): LoggerQso | null {
  try {
    const value: unknown = JSON.parse(text);
    // Only an object can be a QSO; anything else is as unreadable as bad JSON.
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as LoggerQso) : null;
  } catch {
    return null;
  }
}

/**
 * A QSO known from the cloud (a QsoRecord as read, or a listed item) in the
 * queue's form: the LoggerQso keys it has, `fecha` as ISO text (a store
 * timestamp does not survive JSON), nothing else.
 */
export function loggerQsoOf(record: Readonly<Record<string, unknown>>): LoggerQso {
  const qso: Record<string, unknown> = {};
  for (const key of LOGGER_QSO_KEYS) {
    if (record[key] !== undefined) qso[key] = record[key];
  }
  if ('fecha' in qso) qso.fecha = instantOf(qso.fecha)?.toISOString() ?? null;
  return qso as unknown as LoggerQso;
}

/** `base` with the form's fields of `edited`: what an edit stores. */
export function withFormFields(base: LoggerQso, edited: LoggerQso): LoggerQso {
  const result: Record<string, unknown> = { ...base };
  for (const field of FORM_FIELDS) {
    result[field] = edited[field];
  }
  return result as unknown as LoggerQso;
}

/** The named fields of an edit's cloud update, taken from the stored QSO. */
export function cloudEditFields(qso: LoggerQso): Partial<LoggerQso> {
  const changes: Record<string, unknown> = {};
  for (const field of CLOUD_EDIT_FIELDS) {
    changes[field] = qso[field];
  }
  return changes as Partial<LoggerQso>;
}

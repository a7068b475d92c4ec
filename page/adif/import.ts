// Imports an ADIF file into the activation open in the logger: every record is
// checked for its station, call signs, date and time and the activity period,
// missing hunter names are looked up, the accepted records go straight to the
// cloud in write batches, and one import record with the counters and samples
// is left behind. Imported QSOs bypass the local queue: the import needs the network.

import { errorCode, errorMessage } from '../cloud/errors';
import { createDocument, loadActivation, newQsoId, paths } from '../cloud/model';
import type { ActivationRecord } from '../cloud/model';
import { randomBytes } from '../platform';
import {
  activityPeriod,
  checkQsoDateTime,
  checkQsoInPeriod,
  isValidCallsign,
  periodError,
  qsoInstant,
  type PeriodCode,
} from '../cloud/rules';
import { callFunction, commitBatch, serverTime, timestampFromDate, type BatchWrite } from '../cloud/store';
import { isPresent } from './normalise';
import { ADIF_MAX_CHARS, parseAdif, type AdifDiscard, type AdifParseResult, type AdifRecord } from './reader';

/** Most records the desktop imports from one file; larger files belong to the web client. */
export const ADIF_IMPORT_LIMIT = 500;
/** Records per write batch: the store allows 500 writes per commit. */
export const ADIF_BATCH_SIZE = 499;
/** Entries kept in each sample list of the summary. */
export const ADIF_SAMPLE_SIZE = 50;

export const QRZ_LOOKUP_FUNCTION = 'qrzLookup';

export const TEXT_NO_OWN_CALLSIGN = 'Completá tu indicativo en Varlune antes de importar.';
export const TEXT_NO_RECORDS = 'El archivo no contiene registros QSO válidos.';
export const TEXT_IMPORT_FAILED = 'Error al importar el archivo ADIF.';

export function tooManyRecordsText(count: number, limit = ADIF_IMPORT_LIMIT): string {
  return (
    `El archivo contiene ${count} QSOs (límite para importación directa: ${limit}). ` +
    'Importá este archivo desde la versión web, que soporta el flujo de aprobación del organizador para lotes grandes.'
  );
}

/**
 * An import that failed after some of its QSOs were written: they stay in the
 * activation. Carries the failure's code and message, and how many of the
 * accepted records were written.
 */
export class PartialImportError extends Error {
  readonly code: string;

  constructor(
    cause: unknown,
    readonly written: number,
    readonly accepted: number,
  ) {
    super(errorMessage(cause, TEXT_IMPORT_FAILED), { cause });
    this.name = 'PartialImportError';
    this.code = errorCode(cause);
  }
}

/**
 * What the operator reads after a partial import: how many QSOs went in, and
 * that importing the file again would store them twice.
 */
export function partialImportText(error: PartialImportError): string {
  const again = 'No vuelvas a importar el archivo: duplicaría los QSOs ya importados.';
  if (error.written === error.accepted) {
    return `Se importaron los ${error.written} QSOs, pero no se pudo guardar el registro de la importación: ${error.message} ${again}`;
  }
  return `Se importaron ${error.written} de ${error.accepted} QSOs; el resto no: ${error.message} ${again}`;
}

/** Name lookup: call sign in, name out (empty text when none). */
export type NameLookup = (callsign: string) => Promise<string> | string;

export interface ImportOptions {
  indicativoPropio?: string;
  /** The station on whose behalf the file is imported; `indicativoPropio` when absent. */
  indicativoColaborador?: string;
  /** Station call signs the user may log for. */
  colaboradoresPermitidos?: Iterable<string>;
  /** The station assumed for a record that names none. */
  activadorFallback?: string;
  buscarNombreQRZ?: NameLookup;
  importBatchId?: string | null;
  nombreArchivo?: string | null;
  cantidadTotalArchivo?: number | null;
  creadoDesdePerfilTipo?: string;
  creadoDesdePerfilId?: string | null;
  creadoDesdePerfilIndicativo?: string | null;
  creadoDesdePerfilNombre?: string | null;
}

export type RejectionCode = 'sin_estacion_activadora' | 'indicativo_invalido' | 'estacion_no_autorizada';

export interface RejectionSample {
  motivo: RejectionCode;
  indicativoCazador: string | null;
  indicativoActivador: string | null;
  fecha: string | null;
  hora: string | null;
}

export interface SkipSample {
  tipo: PeriodCode;
  indicativoCazador: string;
  indicativoActivador: string;
  banda: string;
  modo: string;
  fecha: string;
  hora: string;
}

export interface ImportSummary {
  totalDetectados: number;
  totalBruto: number;
  importados: number;
  actualizados: number;
  rechazados: number;
  rechazadosSinActivador: number;
  rechazadosIndicativoInvalido: number;
  rechazadosNoAutorizado: number;
  rechazadosMuestra: RejectionSample[];
  fechaHoraInvalida: number;
  fechaQSOInvalida: number;
  horaQSOInvalida: number;
  fechaHoraInvalidaMuestra: SkipSample[];
  fueraDePeriodo: number;
  fueraDePeriodoAntes: number;
  fueraDePeriodoDespues: number;
  fueraDePeriodoMuestra: SkipSample[];
  corregidos: number;
  danados: number;
  danadosMuestra: AdifDiscard[];
  duplicadosInternos: number;
  duplicadosExistentes: number;
  noDeduplicables: number;
  duplicadosMuestra: never[];
  importBatchId: string | null;
}

/** The cloud operations the import uses; tests may wrap them to inject faults. */
export interface ImportCloud {
  loadActivation(activationId: string): Promise<ActivationRecord | null>;
  commitBatch(writes: readonly BatchWrite[]): Promise<void>;
  createDocument(collectionPath: string, data: Record<string, unknown>, id?: string): Promise<string>;
}

const realCloud: ImportCloud = { loadActivation, commitBatch, createDocument };

function upperTrimmed(value: string | null | undefined): string {
  return (value ?? '').trim().toUpperCase();
}

function firstPresent(record: AdifRecord, names: readonly string[]): string {
  for (const name of names) {
    if (isPresent(record, name)) return record[name]!.trim();
  }
  return '';
}

const STATION_FIELDS = ['STATION_CALLSIGN', 'OPERATOR', 'MY_CALL'] as const;
const NAME_FIELDS = ['NAME', 'OPERATOR_NAME', 'CONTACT_NAME'] as const;
const FREQUENCY_FIELDS = ['FREQ', 'FREQ_RX', 'FREQUENCY'] as const;

/** The record's activating station: the first present station field, else the fallback; upper-cased. */
export function activatingStationOf(record: AdifRecord, fallback: string | null | undefined): string {
  for (const name of STATION_FIELDS) {
    if (isPresent(record, name)) return upperTrimmed(record[name]);
  }
  return upperTrimmed(fallback);
}

function emptySummary(parse: AdifParseResult, importBatchId: string | null): ImportSummary {
  return {
    totalDetectados: parse.records.length,
    totalBruto: parse.totalBruto,
    importados: 0,
    actualizados: 0,
    rechazados: 0,
    rechazadosSinActivador: 0,
    rechazadosIndicativoInvalido: 0,
    rechazadosNoAutorizado: 0,
    rechazadosMuestra: [],
    fechaHoraInvalida: 0,
    fechaQSOInvalida: 0,
    horaQSOInvalida: 0,
    fechaHoraInvalidaMuestra: [],
    fueraDePeriodo: 0,
    fueraDePeriodoAntes: 0,
    fueraDePeriodoDespues: 0,
    fueraDePeriodoMuestra: [],
    corregidos: parse.records.filter((r) => (r._normalizaciones?.length ?? 0) > 0).length,
    danados: parse.descartados.length,
    danadosMuestra: parse.descartados.slice(0, ADIF_SAMPLE_SIZE),
    duplicadosInternos: 0,
    duplicadosExistentes: 0,
    noDeduplicables: 0,
    duplicadosMuestra: [],
    importBatchId,
  };
}

function pushSample<T>(list: T[], entry: T): void {
  if (list.length < ADIF_SAMPLE_SIZE) list.push(entry);
}

export interface AcceptedRecord {
  record: AdifRecord;
  station: string;
}

type Counter = {
  [K in keyof ImportSummary]: ImportSummary[K] extends number ? K : never;
}[keyof ImportSummary];
type SkipSamples = 'fechaHoraInvalidaMuestra' | 'fueraDePeriodoMuestra';

/** The counters a rejection adds to: all rejections, and its own kind. */
const REJECTION_COUNTERS: Readonly<Record<RejectionCode, Counter>> = {
  sin_estacion_activadora: 'rechazadosSinActivador',
  indicativo_invalido: 'rechazadosIndicativoInvalido',
  estacion_no_autorizada: 'rechazadosNoAutorizado',
};

/**
 * The checks that skip an accepted station's record, in order: the first that
 * strikes decides. Each names its group's counter and samples, and the counter
 * of each code (the second for any code but the first).
 */
interface SkipCheck {
  check(record: AdifRecord, activation: ActivationRecord | null): PeriodCode | null;
  total: Counter;
  samples: SkipSamples;
  counters: readonly [first: PeriodCode, firstCounter: Counter, otherCounter: Counter];
}

const SKIP_CHECKS: readonly SkipCheck[] = [
  {
    check: (record) => checkQsoDateTime(record.QSO_DATE, record.TIME_ON),
    total: 'fechaHoraInvalida',
    samples: 'fechaHoraInvalidaMuestra',
    counters: ['fecha_qso_invalida', 'fechaQSOInvalida', 'horaQSOInvalida'],
  },
  {
    check: (record, activation) => checkQsoInPeriod(activation, qsoInstant(record.QSO_DATE, record.TIME_ON)),
    total: 'fueraDePeriodo',
    samples: 'fueraDePeriodoMuestra',
    counters: ['antes_del_inicio', 'fueraDePeriodoAntes', 'fueraDePeriodoDespues'],
  },
];

/** Why the record's stations keep it out, or null: no station, an invalid call sign, a station not permitted. */
function rejectionOf(record: AdifRecord, station: string, permitted: ReadonlySet<string>): RejectionCode | null {
  if (station === '') return 'sin_estacion_activadora';
  if (!isValidCallsign(record.CALL) || !isValidCallsign(station)) return 'indicativo_invalido';
  if (!permitted.has(station)) return 'estacion_no_autorizada';
  return null;
}

function countRejection(summary: ImportSummary, code: RejectionCode, record: AdifRecord, station: string): void {
  summary.rechazados += 1;
  summary[REJECTION_COUNTERS[code]] += 1;
  pushSample(summary.rechazadosMuestra, {
    motivo: code,
    indicativoCazador: upperTrimmed(record.CALL) || null,
    indicativoActivador: station || null,
    fecha: isPresent(record, 'QSO_DATE') ? record.QSO_DATE! : null,
    hora: isPresent(record, 'TIME_ON') ? record.TIME_ON! : null,
  });
}

function countSkip(
  summary: ImportSummary,
  skip: SkipCheck,
  code: PeriodCode,
  record: AdifRecord,
  station: string,
): void {
  const [first, firstCounter, otherCounter] = skip.counters;
  summary[code === first ? firstCounter : otherCounter] += 1;
  summary[skip.total] += 1;
  pushSample(summary[skip.samples], {
    tipo: code,
    indicativoCazador: upperTrimmed(record.CALL),
    indicativoActivador: station,
    banda: upperTrimmed(record.BAND),
    modo: upperTrimmed(record.MODE),
    fecha: record.QSO_DATE ?? '',
    hora: '',
  });
}

/**
 * Runs each record through the checks in order (the first that strikes
 * decides: its stations, then SKIP_CHECKS), filling the summary's counters
 * and samples. Returns the accepted records with their stations, in file order.
 */
export function classifyRecords(
  records: readonly AdifRecord[],
  activation: ActivationRecord | null,
  options: ImportOptions,
  summary: ImportSummary,
): AcceptedRecord[] {
  const permitted = new Set<string>();
  for (const call of options.colaboradoresPermitidos ?? []) permitted.add(upperTrimmed(call));

  const accepted: AcceptedRecord[] = [];
  records: for (const record of records) {
    const station = activatingStationOf(record, options.activadorFallback);
    const rejection = rejectionOf(record, station, permitted);
    if (rejection !== null) {
      countRejection(summary, rejection, record, station);
      continue;
    }
    for (const skip of SKIP_CHECKS) {
      const code = skip.check(record, activation);
      if (code !== null) {
        countSkip(summary, skip, code, record, station);
        continue records;
      }
    }
    accepted.push({ record, station });
  }
  return accepted;
}

/**
 * Fills NAME of nameless accepted records from the lookup: one lookup per
 * distinct call, all started together. A failed or empty lookup changes nothing.
 */
export async function fillMissingNames(accepted: readonly AcceptedRecord[], lookup: NameLookup): Promise<void> {
  const nameless = new Map<string, AdifRecord[]>();
  for (const { record } of accepted) {
    if (NAME_FIELDS.some((name) => isPresent(record, name))) continue;
    const call = upperTrimmed(record.CALL);
    const group = nameless.get(call);
    if (group) group.push(record);
    else nameless.set(call, [record]);
  }
  await Promise.all(
    [...nameless].map(async ([call, group]) => {
      let name: unknown;
      try {
        name = await lookup(call);
      } catch {
        return; // a failed lookup leaves the records as they are
      }
      if (typeof name !== 'string' || name.trim() === '') return;
      for (const record of group) record.NAME = name;
    }),
  );
}

/** 00:00:00 UTC of the day a compact date names. */
function dayStart(compactDate: string): Date {
  const day = new Date(0);
  day.setUTCFullYear(
    Number(compactDate.slice(0, 4)),
    Number(compactDate.slice(4, 6)) - 1,
    Number(compactDate.slice(6, 8)),
  );
  return day;
}

/** The QSO document of one accepted record. */
export function importedQsoDocument(
  { record, station }: AcceptedRecord,
  uid: string,
  options: ImportOptions,
): Record<string, unknown> {
  const time = record.TIME_ON!;
  const collaborator = upperTrimmed(options.indicativoColaborador ?? options.indicativoPropio);
  return {
    indicativoCazador: upperTrimmed(record.CALL),
    indicativoActivador: station,
    banda: record.BAND ?? '',
    modo: record.MODE ?? '',
    fecha: timestampFromDate(dayStart(record.QSO_DATE!)),
    hora: `${time.slice(0, 2)}:${time.slice(2, 4)}`,
    rstEnviado: isPresent(record, 'RST_SENT') ? record.RST_SENT! : '59',
    rstRecibido: isPresent(record, 'RST_RCVD') ? record.RST_RCVD! : '59',
    gridsquare: isPresent(record, 'GRIDSQUARE') ? record.GRIDSQUARE! : null,
    pais: isPresent(record, 'COUNTRY') ? record.COUNTRY! : null,
    // A CQZ that is no number is stored as NaN, as the platform's other clients do.
    zonaCQ: isPresent(record, 'CQZ') ? Number(record.CQZ) : null,
    frecuencia: firstPresent(record, FREQUENCY_FIELDS),
    nombreCazador: firstPresent(record, NAME_FIELDS),
    fuenteImportacion: 'adif',
    importBatchId: options.importBatchId ?? null,
    nombreArchivo: options.nombreArchivo ?? null,
    cantidadTotalArchivo: options.cantidadTotalArchivo ?? null,
    importadoPorUid: uid,
    registradoPorUid: uid,
    estado: 'pendiente',
    creadoEn: serverTime(),
    actualizadoEn: serverTime(),
    creadoPorIndicativo: collaborator || null,
    creadoDesdePerfilTipo: options.creadoDesdePerfilTipo ?? 'personal',
    creadoDesdePerfilId: options.creadoDesdePerfilId ?? null,
    creadoDesdePerfilIndicativo: upperTrimmed(options.creadoDesdePerfilIndicativo) || null,
    creadoDesdePerfilNombre: options.creadoDesdePerfilNombre ?? null,
  };
}

function checkPathSegment(what: string, value: string): void {
  if (typeof value !== 'string' || value === '' || value.includes('/')) {
    throw new Error(`Invalid ${what}: ${JSON.stringify(value)}`);
  }
}

/**
 * Imports ADIF text into an activation and returns the summary. Fails with the
 * period error when the activation has no valid period (nothing written), and
 * with the store's error when a batch fails (earlier batches stay written).
 */
export async function importAdif(
  activationId: string,
  text: string,
  uid: string,
  options: ImportOptions = {},
  cloud: ImportCloud = realCloud,
): Promise<ImportSummary> {
  const importBatchId = options.importBatchId ?? null;
  // Both end up in document paths: refuse anything that would address another document.
  checkPathSegment('activation id', activationId);
  if (importBatchId !== null) checkPathSegment('import batch id', importBatchId);

  const parse = parseAdif(text);
  const summary = emptySummary(parse, importBatchId);
  if (parse.records.length === 0) return summary;

  const activation = await cloud.loadActivation(activationId);
  if (activityPeriod(activation) === null) {
    throw periodError('periodo_actividad_invalido');
  }

  const accepted = classifyRecords(parse.records, activation, options, summary);
  if (options.buscarNombreQRZ && accepted.length > 0) {
    await fillMissingNames(accepted, options.buscarNombreQRZ);
  }
  summary.importados = accepted.length;

  const collection = paths.qsos(activationId);
  let written = 0;
  try {
    for (let start = 0; start < accepted.length; start += ADIF_BATCH_SIZE) {
      const writes: BatchWrite[] = accepted.slice(start, start + ADIF_BATCH_SIZE).map((entry) => ({
        kind: 'set',
        path: `${collection}/${newQsoId(activationId)}`,
        data: importedQsoDocument(entry, uid, options),
      }));
      await cloud.commitBatch(writes);
      written += writes.length;
    }
    await writeImportRecord(cloud, activationId, uid, options, summary);
  } catch (e) {
    // QSOs already written stay: the operator must learn that they did.
    if (written > 0) throw new PartialImportError(e, written, accepted.length);
    throw e;
  }
  return summary;
}

/** The import record with the summary's counters and samples, when the import has a batch id. */
async function writeImportRecord(
  cloud: ImportCloud,
  activationId: string,
  uid: string,
  options: ImportOptions,
  summary: ImportSummary,
): Promise<void> {
  const { importBatchId, ...counters } = summary;
  if (importBatchId === null) return;
  await cloud.createDocument(
    paths.adifImports(activationId),
    {
      activacionId: activationId,
      importBatchId,
      tipo: 'adif',
      nombreArchivo: options.nombreArchivo ?? null,
      subidoPorUid: uid,
      indicativoColaborador: upperTrimmed(options.indicativoColaborador ?? options.indicativoPropio) || null,
      ...counters,
      estado: 'procesado',
    },
    importBatchId,
  );
}

/** A random UUID without its hyphens: 32 lower-case hexadecimal characters. */
export function newImportBatchId(): string {
  const bytes = randomBytes(16);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40; // version 4
  bytes[8] = (bytes[8]! & 0x3f) | 0x80; // RFC 4122 variant
  let hex = '';
  for (const byte of bytes) hex += byte.toString(16).padStart(2, '0');
  return hex;
}

/** The name the QRZ book gives for a call sign, or empty text. */
export async function qrzName(callsign: string): Promise<string> {
  const result = await callFunction<{ nombre_completo?: unknown } | null>(QRZ_LOOKUP_FUNCTION, {
    indicativo: callsign,
  });
  return typeof result?.nombre_completo === 'string' ? result.nombre_completo : '';
}

/**
 * The file as the logger view hands it over: its name, its text (decoded as
 * UTF-8) or how to read it, and its size in bytes when known.
 */
export interface AdifFileInput {
  text: string | (() => Promise<string>);
  name: string | null;
  size?: number;
}

/**
 * The largest file worth reading. Every UTF-16 unit of the text comes from
 * at most three bytes of UTF-8, and the decoder drops a leading byte-order
 * mark (three bytes): a larger file cannot decode to ADIF_MAX_CHARS units or
 * fewer, so the reader would refuse its text anyway. It is refused before it
 * is read into memory.
 */
export const ADIF_MAX_FILE_BYTES = 3 * ADIF_MAX_CHARS + 3;

/** What the logger view knows when the operator imports a file. */
export interface ImportContext {
  /** The activation open in the logger, or none. */
  activationId: string | null | undefined;
  /** The signed-in user, or none. */
  uid: string | null | undefined;
  /** The `indicativo` of the user's loaded profile. */
  ownCallsign: string | null | undefined;
  /** The station selected in the logger. */
  station: string | null | undefined;
  /** The stations the user may log for in this activation. */
  authorisedStations: Iterable<string>;
}

export type ImportFileOutcome =
  | { ok: true; summary: ImportSummary }
  /**
   * `nivel` "error" is shown as an error, "aviso" as a warning; `escritos`:
   * QSOs written before the failure (they stay in the activation).
   */
  | { ok: false; nivel: 'error' | 'aviso'; mensaje: string; escritos?: number };

export interface ImportFileServices {
  lookup: NameLookup;
  cloud?: ImportCloud;
}

/**
 * The logger view's import of one file. Returns null when no activation is
 * open or nobody is signed in (nothing happens then); otherwise the summary, or
 * the message to show. `onWriting` is called once the pre-checks (own call
 * sign, records, the direct-import limit) have passed and the writing starts.
 * Never throws.
 */
export async function importAdifFile(
  file: AdifFileInput,
  context: ImportContext,
  onWriting?: () => void,
  services: ImportFileServices = { lookup: qrzName },
): Promise<ImportFileOutcome | null> {
  const { activationId, uid } = context;
  if (!activationId || !uid) return null;
  try {
    const own = upperTrimmed(context.ownCallsign);
    if (own === '') return { ok: false, nivel: 'error', mensaje: TEXT_NO_OWN_CALLSIGN };

    // A file too large for the reader gives no records: the same message, without reading it.
    if (file.size !== undefined && file.size > ADIF_MAX_FILE_BYTES) {
      return { ok: false, nivel: 'error', mensaje: TEXT_NO_RECORDS };
    }
    const text = typeof file.text === 'string' ? file.text : await file.text();
    const { records } = parseAdif(text);
    if (records.length === 0) return { ok: false, nivel: 'error', mensaje: TEXT_NO_RECORDS };
    if (records.length > ADIF_IMPORT_LIMIT) {
      return { ok: false, nivel: 'aviso', mensaje: tooManyRecordsText(records.length) };
    }

    onWriting?.();
    const station = context.station ?? '';
    const summary = await importAdif(
      activationId,
      text,
      uid,
      {
        indicativoPropio: own,
        indicativoColaborador: station,
        activadorFallback: station,
        colaboradoresPermitidos: context.authorisedStations,
        buscarNombreQRZ: services.lookup,
        importBatchId: newImportBatchId(),
        nombreArchivo: file.name,
        cantidadTotalArchivo: records.length,
        creadoDesdePerfilTipo: 'personal',
        creadoDesdePerfilId: null,
        creadoDesdePerfilIndicativo: own,
        creadoDesdePerfilNombre: null,
      },
      services.cloud,
    );
    return { ok: true, summary };
  } catch (error) {
    if (error instanceof PartialImportError) {
      // Every QSO went in when only the import record failed: a warning.
      const nivel = error.written === error.accepted ? 'aviso' : 'error';
      return { ok: false, nivel, mensaje: partialImportText(error), escritos: error.written };
    }
    return { ok: false, nivel: 'error', mensaje: errorMessage(error, TEXT_IMPORT_FAILED) };
  }
}

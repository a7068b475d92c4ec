// Writes an activation's log as ADIF text for other programs: a short header,
// then one line per QSO with the fields in a fixed order.

import { listActivationQsos } from '../cloud/model';
import { compactQsoDate } from '../cloud/rules';

/** Header lines, each ended by CR LF. */
export const ADIF_EXPORT_HEADER = 'ADIF Export — Varlune\r\n<ADIF_VER:5>3.1.0\r\n<EOH>\r\n\r\n';

const CRLF = '\r\n';

/** A QSO document as read from the cloud: only the fields written here are looked at. */
export type ExportableQso = Readonly<Record<string, unknown>>;

function asText(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

/**
 * One field as ADIF: "<NAME:length>value", or nothing for an empty value. The
 * length counts UTF-16 code units, the unit ADIF readers in JavaScript count in.
 */
export function adifField(name: string, value: unknown): string {
  const text = asText(value);
  return text === '' ? '' : `<${name}:${text.length}>${text}`;
}

/** The UTC calendar day of `fecha` (timestamp, Date or date text) as YYYYMMDD, or empty text when it names none. */
export function adifDate(fecha: unknown): string {
  return compactQsoDate(fecha) ?? '';
}

/** `hora` HH:MM as HHMM: first colon removed, padded with "0" and cut to four characters. */
export function adifTime(hora: unknown): string {
  return asText(hora).replace(':', '').padEnd(4, '0').slice(0, 4);
}

function firstNonEmpty(...values: unknown[]): string {
  for (const value of values) {
    const text = asText(value);
    if (text !== '') return text;
  }
  return '';
}

/** CQ zone as text; a missing zone, zone 0 and a value that is no finite number are left out. */
function cqZone(value: unknown): string {
  if (value === undefined || value === null || value === '') return '';
  if (typeof value === 'number') return Number.isFinite(value) && value !== 0 ? String(value) : '';
  const text = String(value);
  return Number(text) === 0 || Number.isNaN(Number(text)) ? '' : text;
}

/** One QSO as an ADIF record, ending with " <EOR>". */
export function adifQsoRecord(qso: ExportableQso): string {
  const fields = [
    adifField('CALL', qso.indicativoCazador),
    adifField('BAND', qso.banda),
    adifField('MODE', qso.modo),
    adifField('QSO_DATE', adifDate(qso.fecha)),
    adifField('TIME_ON', adifTime(qso.hora)),
    adifField('RST_SENT', asText(qso.rstEnviado) || '59'),
    adifField('RST_RCVD', asText(qso.rstRecibido) || '59'),
    adifField('FREQ', firstNonEmpty(qso.frecuencia, qso.freq, qso.frequency, qso.freqMhz)),
    adifField('GRIDSQUARE', qso.gridsquare),
    adifField('COUNTRY', qso.pais),
    adifField('CQZ', cqZone(qso.zonaCQ)),
    adifField('NAME', qso.nombreCazador),
    adifField('QTH', qso.localidad),
    adifField('STATION_CALLSIGN', qso.indicativoActivador),
  ];
  return fields.filter((field) => field !== '').join(' ') + ' <EOR>';
}

/**
 * The whole file: the header, then the records joined by CR LF, with no line
 * break after the last one. QSOs marked "eliminado" are left out; "duplicado"
 * ones are kept.
 */
export function adifExportText(qsos: readonly ExportableQso[]): string {
  const records = qsos.filter((qso) => qso.estado !== 'eliminado').map(adifQsoRecord);
  return ADIF_EXPORT_HEADER + records.join(CRLF);
}

/** The ADIF text of every QSO of the activation in the cloud, newest first. Fails when the read fails. */
export async function exportAdif(activationId: string): Promise<string> {
  const qsos = await listActivationQsos(activationId);
  return adifExportText(qsos);
}

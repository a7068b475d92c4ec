// What a logged contact of WSJT-X or JTDX says, in the logger's terms: the
// hunter's call sign, the UTC date and time on, band (from the frequency,
// with the QSO form's band table), mode, frequency, reports, grid, name and
// the call sign the contact was made as. A QSO Logged (type 5) and a Logged
// ADIF (type 12) of one contact map to the same values.

import { adifBandFromFrequency } from '../adif/normalise';
import { parseAdif } from '../adif/reader';
import { bandFromFrequency, FORM_BANDS } from '../ui/qsoForm/frequency';
import { programName, type WsjtxLoggedAdif, type WsjtxQsoLogged } from './messages';
import { utcInstantOf } from './time';

/** The mode the form offers for every mode of these programs that is not FT8 or FT4. */
export const DIGITAL_MODE = 'Digitales';

export interface WsjtxContact {
  /** The sender's id ("WSJT-X", "JTDX", …): stored as the QSO's `programaOrigen`. */
  programa: string;
  /** Which message it came from. */
  origen: 'qso_logged' | 'logged_adif';
  indicativoCazador: string;
  /** Time on as a UTC instant; null when the message has no usable time. */
  inicio: Date | null;
  /** The UTC date of `inicio` (yyyy-mm-dd) and its time (HH:MM); empty without one. */
  fecha: string;
  hora: string;
  banda: string;
  modo: string;
  /** MHz with three decimals (14.074), empty when the message has none. */
  frecuencia: string;
  rstEnviado: string;
  rstRecibido: string;
  gridsquare: string | null;
  nombreCazador: string;
  /** The call sign the contact was made as ("my call"), upper case; null when the sender did not say. */
  miIndicativo: string | null;
}

const clean = (value: string | null | undefined): string => (value ?? '').trim();
const upper = (value: string | null | undefined): string => clean(value).toUpperCase();

/**
 * The form's mode for a mode of these programs: FT8 and FT4 as themselves
 * (also when ADIF writes FT4 as MODE MFSK with SUBMODE FT4), every other one
 * (JT65, JT9, Q65, MSK144, FST4, WSPR, JS8, …) as "Digitales".
 */
export function formModeOf(mode: string | null | undefined, submode?: string | null): string {
  for (const candidate of [upper(submode), upper(mode)]) {
    if (candidate === 'FT8' || candidate === 'FT4') {
      return candidate;
    }
  }
  return DIGITAL_MODE;
}

/** A frequency in hertz as the form writes it (MHz, three decimals), and its band in the form's table. */
export function frequencyAndBand(hz: number): { frecuencia: string; banda: string } {
  if (!Number.isFinite(hz) || hz <= 0) {
    return { frecuencia: '', banda: '' };
  }
  const mhz = hz / 1_000_000;
  const frecuencia = mhz.toFixed(3);
  // The band comes from the exact value: 7.2999 MHz is 40m although it is written 7.300.
  return { frecuencia, banda: bandFromFrequency(mhz) || wideBandOf(mhz) };
}

/**
 * The band of a frequency the form's table does not hold, from the ADIF
 * band table, when the form offers that band. The form's 60 m spans only
 * 5.3–5.37 MHz, while the band's channels differ between countries (5.4035
 * MHz is a UK one): such a QSO would wait in the inbox with no band, and
 * could never be accepted.
 */
function wideBandOf(mhz: number): string {
  return formBandNamed(adifBandFromFrequency(String(mhz)));
}

/** `band` when the form offers it, else no band. */
function formBandNamed(band: string | undefined): string {
  return band !== undefined && FORM_BANDS.some((b) => b.band === band) ? band : '';
}

function dateAndTime(instant: Date | null): { fecha: string; hora: string } {
  if (instant === null) {
    return { fecha: '', hora: '' };
  }
  const iso = instant.toISOString();
  return { fecha: iso.slice(0, 10), hora: iso.slice(11, 16) };
}

/** The contact of a QSO Logged message (time off stands in for a missing time on). */
export function contactFromQsoLogged(message: WsjtxQsoLogged): WsjtxContact {
  const inicio = utcInstantOf(message.timeOn) ?? utcInstantOf(message.timeOff);
  const myCall = upper(message.myCall);
  return {
    programa: programName(message),
    origen: 'qso_logged',
    indicativoCazador: upper(message.dxCall),
    inicio,
    ...dateAndTime(inicio),
    ...frequencyAndBand(message.txFrequencyHz),
    modo: formModeOf(message.mode),
    rstEnviado: clean(message.reportSent),
    rstRecibido: clean(message.reportReceived),
    gridsquare: clean(message.dxGrid) || null,
    nombreCazador: clean(message.name),
    miIndicativo: myCall !== '' ? myCall : null,
  };
}

const COMPACT_DATE = /^(\d{4})(\d{2})(\d{2})$/;
const COMPACT_TIME = /^(\d{2})(\d{2})(\d{2})$/;

function adifInstant(date: string | undefined, time: string | undefined): Date | null {
  const d = COMPACT_DATE.exec(date ?? '');
  const t = COMPACT_TIME.exec(time ?? '');
  if (!d || !t) {
    return null;
  }
  const ms = Date.UTC(Number(d[1]), Number(d[2]) - 1, Number(d[3]), Number(t[1]), Number(t[2]), Number(t[3]));
  const instant = new Date(ms);
  // Date.UTC rolls over impossible dates (31 February); refuse them instead.
  return Number.isFinite(ms) && instant.toISOString().slice(0, 10).replace(/-/g, '') === date ? instant : null;
}

/** The contact of a Logged ADIF message: its first record, or null when it has none with a call sign. */
export function contactFromLoggedAdif(message: WsjtxLoggedAdif): WsjtxContact | null {
  const record = parseAdif(message.adif ?? '').records[0];
  if (!record) {
    return null;
  }
  const inicio = adifInstant(record.QSO_DATE, record.TIME_ON) ?? adifInstant(record.QSO_DATE_OFF, record.TIME_OFF);
  const mhz = Number.parseFloat(record.FREQ ?? '');
  const fromFrequency = frequencyAndBand(Number.isFinite(mhz) ? mhz * 1_000_000 : 0);
  const adifBand = clean(record.BAND).toLowerCase();
  const banda = fromFrequency.banda !== '' ? fromFrequency.banda : formBandNamed(adifBand);
  const myCall = upper(record.STATION_CALLSIGN) || upper(record.MY_CALL) || upper(record.OPERATOR);
  return {
    programa: programName(message),
    origen: 'logged_adif',
    indicativoCazador: upper(record.CALL),
    inicio,
    ...dateAndTime(inicio),
    frecuencia: fromFrequency.frecuencia,
    banda,
    modo: formModeOf(record.MODE, record.SUBMODE),
    rstEnviado: clean(record.RST_SENT),
    rstRecibido: clean(record.RST_RCVD),
    gridsquare: clean(record.GRIDSQUARE) || null,
    nombreCazador: clean(record.NAME),
    miIndicativo: myCall !== '' ? myCall : null,
  };
}

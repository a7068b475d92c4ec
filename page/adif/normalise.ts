// Brings the fields of one ADIF record that the import uses into one canonical
// form. Loggers disagree on how to write dates, times, frequencies, bands and
// modes; each rewrite or inference leaves a short code behind so that the import
// can count corrected records. Calendar and range checks happen later, in the
// activation rules: here only the shape is fixed.

/** Field name (upper case) → trimmed text value. */
export type AdifFields = Record<string, string>;

export type NormalisationCode =
  | 'call_normalizado'
  | 'station_callsign_normalizado'
  | 'operator_normalizado'
  | 'my_call_normalizado'
  | 'fecha_normalizada'
  | 'fecha_no_interpretable'
  | 'hora_normalizada'
  | 'hora_no_interpretable'
  | 'banda_inferida_freq'
  | 'modo_lsb_usb_a_ssb'
  | 'modo_inferido_submodo';

const CALLSIGN_FIELDS = ['CALL', 'STATION_CALLSIGN', 'OPERATOR', 'MY_CALL'] as const;

/** A field counts as present when it exists and is not empty. */
export function isPresent(record: AdifFields, name: string): boolean {
  const value = record[name];
  return typeof value === 'string' && value !== '';
}

// Optional sign, digits with an optional fractional part, optional exponent.
const LEADING_NUMBER = /^[+-]?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/;

/**
 * Reads the leading decimal number of a text, taking its first comma as the
 * decimal point (7,050 is 7.05). Returns undefined when the text does not start
 * with a number or the number is not finite.
 */
export function readAdifNumber(text: string): number | undefined {
  const match = LEADING_NUMBER.exec(text.trim().replace(',', '.'));
  if (!match) return undefined;
  const value = Number(match[0]);
  return Number.isFinite(value) ? value : undefined;
}

/** Shortest decimal text of a number: 14.0740 → "14.074", 14 → "14". */
export function shortestDecimal(value: number): string {
  if (Object.is(value, -0)) return '0';
  const text = String(value);
  if (!/e/i.test(text)) return text;
  // Very large or very small magnitudes: write them out without an exponent.
  return value.toFixed(20).replace(/\.?0+$/, '') || '0';
}

const COMPACT_DATE = /^\d{8}$/;
const YEAR_FIRST_DATE = /^(\d{4})[-/](\d{2})[-/](\d{2})/;
const DAY_FIRST_DATE = /^(\d{2})[-/](\d{2})[-/](\d{4})$/;

/** YYYYMMDD from the usual date spellings, or undefined when it cannot be read. */
export function normaliseAdifDate(text: string | null | undefined): string | undefined {
  const value = (text ?? '').trim();
  if (COMPACT_DATE.test(value)) return value;
  const yearFirst = YEAR_FIRST_DATE.exec(value);
  if (yearFirst) return yearFirst[1]! + yearFirst[2]! + yearFirst[3]!;
  const dayFirst = DAY_FIRST_DATE.exec(value);
  // Only a first number above 12 tells the day from the month.
  if (dayFirst && Number(dayFirst[1]) > 12) return dayFirst[3]! + dayFirst[2]! + dayFirst[1]!;
  return undefined;
}

const TIME_SIX = /^\d{6}$/;
const TIME_FOUR = /^\d{4}$/;
const TIME_COLONS = /^(\d{2}):(\d{2})(?::(\d{2}))?$/;

/** HHMMSS from HHMMSS, HHMM, HH:MM or HH:MM:SS, or undefined. */
export function normaliseAdifTime(text: string | null | undefined): string | undefined {
  const value = (text ?? '').trim();
  if (TIME_SIX.test(value)) return value;
  if (TIME_FOUR.test(value)) return value + '00';
  const colons = TIME_COLONS.exec(value);
  if (colons) return colons[1]! + colons[2]! + (colons[3] ?? '00');
  return undefined;
}

/**
 * Amateur bands by frequency in MHz, bounds included, tried in order. Used for
 * ADIF records only; the QSO form has its own, shorter table.
 */
export const ADIF_BANDS: ReadonlyArray<readonly [band: string, fromMhz: number, toMhz: number]> = [
  ['2190m', 0.1357, 0.1378],
  ['630m', 0.472, 0.479],
  ['160m', 1.8, 2],
  ['80m', 3.5, 4],
  ['60m', 5.06, 5.45],
  ['40m', 7, 7.3],
  ['30m', 10.1, 10.15],
  ['20m', 14, 14.35],
  ['17m', 18.068, 18.168],
  ['15m', 21, 21.45],
  ['12m', 24.89, 24.99],
  ['10m', 28, 29.7],
  ['6m', 50, 54],
  ['4m', 70, 70.5],
  ['2m', 144, 148],
  ['1.25m', 222, 225],
  ['70cm', 420, 450],
  ['33cm', 902, 928],
  ['23cm', 1240, 1300],
];

export function adifBandFromFrequency(text: string | null | undefined): string | undefined {
  const mhz = readAdifNumber(text ?? '');
  if (mhz === undefined) return undefined;
  for (const [band, from, to] of ADIF_BANDS) {
    if (mhz >= from && mhz <= to) return band;
  }
  return undefined;
}

const MODE_OF_SUBMODE: ReadonlyMap<string, string> = new Map([
  ['LSB', 'SSB'],
  ['USB', 'SSB'],
  ['FT8', 'MFSK'],
  ['FT4', 'MFSK'],
  ['JS8', 'MFSK'],
  ['JT65', 'MFSK'],
  ['JT9', 'MFSK'],
  ['MSK144', 'MFSK'],
  ['Q65', 'MFSK'],
  ['WSPR', 'MFSK'],
  ['ASCI', 'RTTY'],
]);

export function modeFromSubmode(text: string | null | undefined): string | undefined {
  return MODE_OF_SUBMODE.get((text ?? '').trim().toUpperCase());
}

/**
 * Stores a rewritten value only when it differs, so that a record keeps the
 * reader's shared string for a value that was already canonical.
 */
function replaceIfChanged(record: AdifFields, name: string, value: string): void {
  if (record[name] !== value) record[name] = value;
}

/** Rewrites the record in place and appends a code for every change, in step order. */
export function normaliseAdifRecord(record: AdifFields, codes: NormalisationCode[]): void {
  for (const name of CALLSIGN_FIELDS) {
    if (!isPresent(record, name)) continue;
    const before = record[name]!;
    const after = before.trim().toUpperCase();
    if (after !== before) {
      record[name] = after;
      codes.push(`${name.toLowerCase()}_normalizado` as NormalisationCode);
    }
  }

  if (isPresent(record, 'QSO_DATE')) {
    const date = normaliseAdifDate(record.QSO_DATE);
    if (date === undefined) {
      delete record.QSO_DATE;
      codes.push('fecha_no_interpretable');
    } else if (date !== record.QSO_DATE) {
      record.QSO_DATE = date;
      codes.push('fecha_normalizada');
    }
  }

  if (isPresent(record, 'TIME_ON')) {
    const time = normaliseAdifTime(record.TIME_ON);
    if (time === undefined) {
      delete record.TIME_ON;
      codes.push('hora_no_interpretable');
    } else if (time !== record.TIME_ON) {
      record.TIME_ON = time;
      codes.push('hora_normalizada');
    }
  }

  if (isPresent(record, 'FREQ')) {
    const mhz = readAdifNumber(record.FREQ!);
    if (mhz !== undefined) replaceIfChanged(record, 'FREQ', shortestDecimal(mhz));
  }

  if (isPresent(record, 'BAND')) {
    replaceIfChanged(record, 'BAND', record.BAND!.trim().toLowerCase());
  } else if (isPresent(record, 'FREQ')) {
    const band = adifBandFromFrequency(record.FREQ);
    if (band !== undefined) {
      record.BAND = band;
      codes.push('banda_inferida_freq');
    }
  }

  if (isPresent(record, 'SUBMODE')) {
    replaceIfChanged(record, 'SUBMODE', record.SUBMODE!.trim().toUpperCase());
  }

  if (isPresent(record, 'MODE')) {
    const mode = record.MODE!.trim().toUpperCase();
    replaceIfChanged(record, 'MODE', mode);
    if (mode === 'LSB' || mode === 'USB') {
      if (!isPresent(record, 'SUBMODE')) record.SUBMODE = mode;
      record.MODE = 'SSB';
      codes.push('modo_lsb_usb_a_ssb');
    }
  } else if (isPresent(record, 'SUBMODE')) {
    const mode = modeFromSubmode(record.SUBMODE);
    if (mode !== undefined) {
      record.MODE = mode;
      codes.push('modo_inferido_submodo');
    }
  }
}

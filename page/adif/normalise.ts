// Brings the fields of one ADIF record that the import uses into one canonical
// form. Loggers disagree on how to write dates, times, frequencies, bands and
// modes; each rewrite or inference leaves a short code behind so that the import
// can count corrected records. Calendar and range checks happen later, in the
// activation rules: here only the shape is fixed.

/** Field name (upper case) → trimmed text value. */
export type AdifFields = Record<string, string>;

/** Every normalisation code, in the order the steps can give them. */
export const NORMALISATION_CODES = [
  'call_normalizado',
  'station_callsign_normalizado',
  'operator_normalizado',
  'my_call_normalizado',
  'fecha_normalizada',
  'fecha_no_interpretable',
  'hora_normalizada',
  'hora_no_interpretable',
  'banda_inferida_freq',
  'modo_lsb_usb_a_ssb',
  'modo_inferido_submodo',
] as const;

export type NormalisationCode = (typeof NORMALISATION_CODES)[number];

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

/** The answer maps of every remembered function, so that they can be emptied together. */
const rememberedAnswers: Array<Map<string, unknown>> = [];

/**
 * Remembers the answers of a pure text function for the values met lately.
 * A log repeats a few dates, times and frequencies thousands of times, and the
 * reader hands out one string for each repeated value, so the lookups are cheap.
 */
function remembered<T>(compute: (text: string) => T): (text: string) => T {
  const MAX_ENTRIES = 4096;
  const answers = new Map<string, { value: T }>();
  rememberedAnswers.push(answers);
  return (text) => {
    let answer = answers.get(text);
    if (answer === undefined) {
      if (answers.size >= MAX_ENTRIES) answers.clear();
      answer = { value: compute(text) };
      answers.set(text, answer);
    }
    return answer.value;
  };
}

const dateOf = remembered(normaliseAdifDate);
const timeOf = remembered(normaliseAdifTime);
/** FREQ in its shortest decimal form, and the band it lies in. */
const frequencyOf = remembered((text: string) => {
  const mhz = readAdifNumber(text);
  const freq = mhz === undefined ? text : shortestDecimal(mhz);
  return { freq, band: adifBandFromFrequency(freq) };
});
const upperCaseOf = remembered((text: string) => text.trim().toUpperCase());
const lowerCaseOf = remembered((text: string) => text.trim().toLowerCase());

/**
 * Forgets every remembered answer. The reader calls it when a text is done:
 * the remembered keys are often slices of that text, and engines keep a whole
 * text alive while one of its slices lives. Answers never depend on what is
 * remembered, so forgetting changes no result.
 */
export function forgetRememberedValues(): void {
  for (const answers of rememberedAnswers) answers.clear();
}

// Most values of a log are already in their canonical form. These checks tell
// so without copying or looking anything up; the rest go the long way.

/**
 * Whether trimming and changing the case leave the text as it is: printable
 * ASCII only, no blank at either end, and no letter in [from, to] (A-Z or a-z).
 */
function keepsCase(text: string, from: number, to: number): boolean {
  const last = text.length - 1;
  if (last < 0 || text.charCodeAt(0) === 0x20 || text.charCodeAt(last) === 0x20) return false;
  for (let i = 0; i <= last; i += 1) {
    const c = text.charCodeAt(i);
    if (c < 0x20 || c > 0x7e || (c >= from && c <= to)) return false;
  }
  return true;
}

const isUpperAscii = (text: string): boolean => keepsCase(text, 0x61, 0x7a);
const isLowerAscii = (text: string): boolean => keepsCase(text, 0x41, 0x5a);

/** Whether the text is exactly `length` decimal digits. */
function isDigits(text: string, length: number): boolean {
  if (text.length !== length) return false;
  for (let i = 0; i < length; i += 1) {
    const c = text.charCodeAt(i);
    if (c < 0x30 || c > 0x39) return false;
  }
  return true;
}

const CALLSIGN_CODES: Readonly<Record<(typeof CALLSIGN_FIELDS)[number], NormalisationCode>> = {
  CALL: 'call_normalizado',
  STATION_CALLSIGN: 'station_callsign_normalizado',
  OPERATOR: 'operator_normalizado',
  MY_CALL: 'my_call_normalizado',
};

// The steps of normaliseAdifRecord, in order. Each rewrites its fields in
// place and appends the code of each change it makes.

/** Call-sign fields in upper case. */
function normaliseCallsigns(record: AdifFields, codes: NormalisationCode[]): void {
  for (const name of CALLSIGN_FIELDS) {
    const before = record[name];
    if (!before || isUpperAscii(before)) continue;
    const after = upperCaseOf(before);
    if (after !== before) {
      record[name] = after;
      codes.push(CALLSIGN_CODES[name]);
    }
  }
}

/** A field of digits in one canonical form (QSO_DATE, TIME_ON): how to read it and the codes of a change. */
interface DigitsField {
  name: string;
  /** The canonical form's number of digits: such a value is left as it is without reading it. */
  digits: number;
  read: (text: string) => string | undefined;
  rewritten: NormalisationCode;
  /** The field is removed when it cannot be read. */
  unreadable: NormalisationCode;
}

const DATE_FIELD: DigitsField = {
  name: 'QSO_DATE',
  digits: 8,
  read: dateOf,
  rewritten: 'fecha_normalizada',
  unreadable: 'fecha_no_interpretable',
};
const TIME_FIELD: DigitsField = {
  name: 'TIME_ON',
  digits: 6,
  read: timeOf,
  rewritten: 'hora_normalizada',
  unreadable: 'hora_no_interpretable',
};

function normaliseDigits(record: AdifFields, codes: NormalisationCode[], field: DigitsField): void {
  const before = record[field.name];
  if (!before) return;
  const after = isDigits(before, field.digits) ? before : field.read(before);
  if (after === undefined) {
    delete record[field.name];
    codes.push(field.unreadable);
  } else if (after !== before) {
    record[field.name] = after;
    codes.push(field.rewritten);
  }
}

/** FREQ in its shortest decimal form; BAND in lower case, or inferred from FREQ when missing. */
function normaliseFrequencyAndBand(record: AdifFields, codes: NormalisationCode[]): void {
  const freq = record.FREQ;
  const frequency = freq ? frequencyOf(freq) : undefined;
  if (frequency && frequency.freq !== freq) record.FREQ = frequency.freq;

  const band = record.BAND;
  if (band) {
    const lower = isLowerAscii(band) ? band : lowerCaseOf(band);
    if (lower !== band) record.BAND = lower;
  } else if (frequency?.band !== undefined) {
    record.BAND = frequency.band;
    codes.push('banda_inferida_freq');
  }
}

/** SUBMODE and MODE in upper case; LSB and USB as SSB with their submode; a missing MODE from the submode. */
function normaliseModes(record: AdifFields, codes: NormalisationCode[]): void {
  let submode = record.SUBMODE;
  if (submode) {
    const upper = isUpperAscii(submode) ? submode : upperCaseOf(submode);
    if (upper !== submode) record.SUBMODE = submode = upper;
  }

  const modeText = record.MODE;
  if (modeText) {
    const mode = isUpperAscii(modeText) ? modeText : upperCaseOf(modeText);
    if (mode === 'LSB' || mode === 'USB') {
      if (!submode) record.SUBMODE = mode;
      record.MODE = 'SSB';
      codes.push('modo_lsb_usb_a_ssb');
    } else if (mode !== modeText) {
      record.MODE = mode;
    }
  } else if (submode) {
    const mode = modeFromSubmode(submode);
    if (mode !== undefined) {
      record.MODE = mode;
      codes.push('modo_inferido_submodo');
    }
  }
}

/** Rewrites the record in place and appends a code for every change, in step order. */
export function normaliseAdifRecord(record: AdifFields, codes: NormalisationCode[]): void {
  normaliseCallsigns(record, codes);
  normaliseDigits(record, codes, DATE_FIELD);
  normaliseDigits(record, codes, TIME_FIELD);
  normaliseFrequencyAndBand(record, codes);
  normaliseModes(record, codes);
}

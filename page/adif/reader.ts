// Reads the text form of ADIF into records. The structure is taken loosely (no
// header needed, the last record may lack its end-of-record tag, tags in any
// case) and the size strictly. The text is scanned once from "<" to "<"; only
// field names and values are cut out of it, and repeated ones are shared.

import {
  NORMALISATION_CODES,
  forgetRememberedValues,
  normaliseAdifRecord,
  type AdifFields,
  type NormalisationCode,
} from './normalise';

/** Longest text read, in UTF-16 code units (10 × 1024 × 1024). */
export const ADIF_MAX_CHARS = 10_485_760;
/** Most records accepted from one text. */
export const ADIF_MAX_RECORDS = 50_000;
/** Longest fragment of a discarded record kept for the user. */
export const ADIF_FRAGMENT_CHARS = 120;

/**
 * Field name (upper case) → trimmed value, plus the normalisation codes when
 * any arose. Records with the same codes share one frozen list.
 */
export type AdifRecord = AdifFields & { _normalizaciones?: readonly NormalisationCode[] };

export type AdifDiscardCode = 'archivo_demasiado_grande' | 'limite_registros_excedido' | 'sin_call';

export interface AdifDiscard {
  motivo: AdifDiscardCode;
  fragmento: string;
}

export interface AdifParseResult {
  records: AdifRecord[];
  descartados: AdifDiscard[];
  /** Record texts found: accepted, discarded for lack of CALL, or left unread after the limit. */
  totalBruto: number;
}

const END_OF_HEADER = /<eoh(?::\d+)?\s*>/i;
const LONE_END_OF_FILE = /^<eof(?::\d+)?\s*>$/i;
const NON_BLANK = /\S/g;

const LT = 0x3c; // <
const GT = 0x3e; // >
const COLON = 0x3a;

function isDigit(c: number): boolean {
  return c >= 0x30 && c <= 0x39;
}

function isLetterOrDigit(c: number): boolean {
  return (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
}

function isLower(c: number): boolean {
  return c >= 0x61 && c <= 0x7a;
}

/** The white space of JavaScript's \s and String.prototype.trim. */
function isBlank(c: number): boolean {
  return (
    c === 0x20 ||
    (c >= 0x09 && c <= 0x0d) ||
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

/** Whether text[from, to) holds anything but white space. */
function hasContent(text: string, from: number, to: number): boolean {
  NON_BLANK.lastIndex = from;
  const found = NON_BLANK.exec(text);
  return found !== null && found.index < to;
}

/**
 * One tag read at a "<": name, optional ":" and digits (declared length),
 * optional ":" and letters or digits (type indicator), blanks, ">".
 */
interface Tag {
  nameStart: number;
  nameEnd: number;
  nameHasLower: boolean;
  /** Hash of the upper-cased name, for the name cache. */
  nameHash: number;
  typed: boolean;
  /** Index just after the ">". */
  end: number;
}

const tag: Tag = { nameStart: 0, nameEnd: 0, nameHasLower: false, nameHash: 0, typed: false, end: 0 };

function skipBlanksToGt(text: string, i: number): number {
  const n = text.length;
  while (i < n && isBlank(text.charCodeAt(i))) i += 1;
  return i < n && text.charCodeAt(i) === GT ? i + 1 : -1;
}

/** Reads the tag that starts at text[lt] === "<" into `tag`; false when none starts there. */
function readTag(text: string, lt: number): boolean {
  const n = text.length;
  let i = lt + 1;
  let hasLower = false;
  let hash = 0;
  for (; i < n; i += 1) {
    let c = text.charCodeAt(i);
    if (!isLetterOrDigit(c) && c !== 0x5f) break;
    if (isLower(c)) {
      hasLower = true;
      c -= 0x20;
    }
    hash = (Math.imul(hash, 31) + c) | 0;
  }
  if (i === lt + 1) return false;
  tag.nameStart = lt + 1;
  tag.nameEnd = i;
  tag.nameHasLower = hasLower;
  tag.nameHash = hash;

  if (i < n && text.charCodeAt(i) === COLON) {
    // Either ":digits" optionally followed by ":type", or ":type" alone.
    let j = i + 1;
    while (j < n && isDigit(text.charCodeAt(j))) j += 1;
    if (j > i + 1) {
      let typed = false;
      let k = j;
      if (k < n && text.charCodeAt(k) === COLON) {
        let m = k + 1;
        while (m < n && isLetterOrDigit(text.charCodeAt(m))) m += 1;
        if (m > k + 1) {
          k = m;
          typed = true;
        }
      }
      const end = skipBlanksToGt(text, k);
      if (end >= 0) {
        tag.typed = typed;
        tag.end = end;
        return true;
      }
    }
    let m = i + 1;
    while (m < n && isLetterOrDigit(text.charCodeAt(m))) m += 1;
    if (m === i + 1) return false;
    const end = skipBlanksToGt(text, m);
    if (end < 0) return false;
    tag.typed = true;
    tag.end = end;
    return true;
  }
  const end = skipBlanksToGt(text, i);
  if (end < 0) return false;
  tag.typed = false;
  tag.end = end;
  return true;
}

/** An end-of-record tag: the name "eor" in any case, no type indicator. */
function isEndOfRecord(text: string): boolean {
  return (
    !tag.typed &&
    tag.nameEnd - tag.nameStart === 3 &&
    (text.charCodeAt(tag.nameStart) | 0x20) === 0x65 &&
    (text.charCodeAt(tag.nameStart + 1) | 0x20) === 0x6f &&
    (text.charCodeAt(tag.nameStart + 2) | 0x20) === 0x72
  );
}

const NAME_CACHE_SLOTS = 256; // a power of two

/**
 * The upper-case field names met lately, in a direct-mapped table indexed by
 * the name's hash. A file repeats a handful of names thousands of times;
 * handing out one string per name spares an allocation and a string-table
 * lookup for every field. A slot that holds another name is overwritten.
 */
class NameCache {
  private readonly slots: (string | undefined)[] = new Array<string | undefined>(NAME_CACHE_SLOTS).fill(undefined);

  nameOf(text: string): string {
    const slot = tag.nameHash & (NAME_CACHE_SLOTS - 1);
    const cached = this.slots[slot];
    const length = tag.nameEnd - tag.nameStart;
    if (cached !== undefined && cached.length === length && sameNameIgnoringCase(text, tag.nameStart, cached)) {
      return cached;
    }
    const raw = text.slice(tag.nameStart, tag.nameEnd);
    const name = tag.nameHasLower ? raw.toUpperCase() : raw;
    this.slots[slot] = name;
    return name;
  }

  clear(): void {
    this.slots.fill(undefined);
  }
}

/** Whether text at `start` spells the upper-case `name`, letters in either case. */
function sameNameIgnoringCase(text: string, start: number, name: string): boolean {
  for (let k = 0; k < name.length; k += 1) {
    let c = text.charCodeAt(start + k);
    if (isLower(c)) c -= 0x20;
    if (c !== name.charCodeAt(k)) return false;
  }
  return true;
}

/** Whether text at `start` spells `value` (a compiled loop: startsWith is a call into the runtime). */
function sameText(text: string, start: number, value: string): boolean {
  for (let k = 0; k < value.length; k += 1) {
    if (text.charCodeAt(start + k) !== value.charCodeAt(k)) return false;
  }
  return true;
}

const VALUE_CACHE_SLOTS = 4096; // a power of two
const CACHED_VALUE_MAX = 32;

/**
 * Short values seen lately, in a direct-mapped table indexed by a hash of their
 * characters. Logs repeat the same dates, bands, modes, reports and station
 * call signs in every record; handing out one string for each spares the
 * memory and the garbage collector the copies. A slot that holds another value
 * is simply overwritten.
 */
class ValueCache {
  private readonly slots: (string | undefined)[] = new Array<string | undefined>(VALUE_CACHE_SLOTS).fill(undefined);

  /** text[from, to) without white space at either end. */
  trimmed(text: string, from: number, to: number): string {
    while (from < to && isBlank(text.charCodeAt(from))) from += 1;
    while (to > from && isBlank(text.charCodeAt(to - 1))) to -= 1;
    const length = to - from;
    if (length === 0) return '';
    if (length > CACHED_VALUE_MAX) return text.slice(from, to);
    let hash = length;
    for (let i = from; i < to; i += 1) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
    const slot = hash & (VALUE_CACHE_SLOTS - 1);
    const cached = this.slots[slot];
    if (cached !== undefined && cached.length === length && sameText(text, from, cached)) return cached;
    const value = text.slice(from, to);
    this.slots[slot] = value;
    return value;
  }

  /** Forgets every value, so that none keeps the text it was cut from alive. */
  clear(): void {
    this.slots.fill(undefined);
  }
}

/**
 * The field set of one record: a plain object (its prototype is
 * Object.prototype, so it passes every plain-object check), made by a
 * constructor so that the engine reserves room for the fields inside the
 * object. Built from "{}", a record of ten fields would grow a separate
 * property store twice; with 50 000 records that garbage is a good part of
 * the reading time.
 */
function RecordFields(): void {}
RecordFields.prototype = Object.prototype;
const newRecordFields = (): AdifFields => new (RecordFields as unknown as new () => AdifFields)();

/**
 * One frozen list per combination of normalisation codes met in this text.
 * Thousands of records carry the same two or three codes; sharing the list
 * spares an array per record. The key is a bit per code; a list is reused only
 * when it holds the same codes in the same order.
 */
class CodeLists {
  private readonly byKey = new Map<number, readonly NormalisationCode[]>();

  listOf(codes: readonly NormalisationCode[]): readonly NormalisationCode[] {
    let key = 0;
    for (const code of codes) key |= CODE_BITS[code];
    const known = this.byKey.get(key);
    if (known && sameCodes(known, codes)) return known;
    const list = Object.freeze(codes.slice());
    this.byKey.set(key, list);
    return list;
  }

  clear(): void {
    this.byKey.clear();
  }
}

function sameCodes(a: readonly NormalisationCode[], b: readonly NormalisationCode[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

const CODE_BITS = Object.fromEntries(NORMALISATION_CODES.map((code, i) => [code, 1 << i])) as Readonly<
  Record<NormalisationCode, number>
>;

// The caches of the reader live as long as the module and are emptied after
// each text. Made anew for each text, they died at the next full collection,
// and with them the engine threw away the reader's optimised code (a "weak
// objects" deoptimisation) and compiled it again on the next text: reading
// 50 000 records right after a collection took about 1.6 times as long.
// Reading is synchronous, so one text at a time uses them. Emptying them, and
// the normaliser's remembered answers with them, also lets the text go: a value
// cut from it and kept in a cache would keep the whole text alive.
const names = new NameCache();
const values = new ValueCache();
const codeLists = new CodeLists();

function emptyResult(): AdifParseResult {
  return { records: [], descartados: [], totalBruto: 0 };
}

interface ParseState {
  readonly text: string;
  readonly result: AdifParseResult;
  readonly codes: NormalisationCode[];
  /** False once the record limit was reached: later texts are only counted, not read. */
  reading: boolean;
}

/** Closes the piece text[pieceStart, pieceEnd) read into `fields`: a record, a discard, or nothing when blank. */
function finishPiece(
  state: ParseState,
  pieceStart: number,
  pieceEnd: number,
  fields: AdifFields,
  hasField: boolean,
): void {
  const { text, result, codes } = state;
  if (!hasField && !hasContent(text, pieceStart, pieceEnd)) return; // blank piece: no record text
  result.totalBruto += 1;
  if (!state.reading) return;
  if (result.records.length >= ADIF_MAX_RECORDS) {
    result.descartados.push({ motivo: 'limite_registros_excedido', fragmento: '' });
    state.reading = false;
    return;
  }
  if (!fields.CALL) {
    result.descartados.push({
      motivo: 'sin_call',
      fragmento: text.slice(pieceStart, pieceEnd).trim().slice(0, ADIF_FRAGMENT_CHARS),
    });
    return;
  }
  codes.length = 0;
  normaliseAdifRecord(fields, codes);
  if (codes.length > 0) (fields as AdifRecord)._normalizaciones = codeLists.listOf(codes);
  result.records.push(fields);
}

/**
 * Parses ADIF text. Never throws: bad input ends in an empty result or in
 * discards. The body is scanned once from "<" to "<": each end-of-record tag
 * closes a record text, each field tag adds its value to the record being read.
 */
export function parseAdif(text: unknown): AdifParseResult {
  if (typeof text !== 'string' || text === '') return emptyResult();
  if (text.length > ADIF_MAX_CHARS) {
    return { records: [], descartados: [{ motivo: 'archivo_demasiado_grande', fragmento: '' }], totalBruto: 0 };
  }

  const header = END_OF_HEADER.exec(text);
  const bodyStart = header ? header.index + header[0].length : 0;
  try {
    return readBody(text, bodyStart);
  } finally {
    names.clear();
    values.clear();
    codeLists.clear();
    forgetRememberedValues();
  }
}

/** Reads the records of text[bodyStart, end). */
function readBody(text: string, bodyStart: number): AdifParseResult {
  const state: ParseState = { text, result: emptyResult(), codes: [], reading: true };
  const n = text.length;

  let pieceStart = bodyStart;
  let fields = newRecordFields();
  let hasField = false;
  let pos = bodyStart;
  while (pos < n) {
    // A value ends at a "<", so the next tag usually starts right here.
    const lt = text.charCodeAt(pos) === LT ? pos : text.indexOf('<', pos);
    if (lt < 0) break;
    if (!readTag(text, lt)) {
      pos = lt + 1;
      continue;
    }
    if (isEndOfRecord(text)) {
      finishPiece(state, pieceStart, lt, fields, hasField);
      pieceStart = tag.end;
      fields = newRecordFields();
      hasField = false;
      pos = tag.end;
      continue;
    }
    // A value runs to the next "<" whatever its declared length.
    let valueEnd = text.indexOf('<', tag.end);
    if (valueEnd < 0) valueEnd = n;
    if (state.reading) fields[names.nameOf(text)] = values.trimmed(text, tag.end, valueEnd);
    hasField = true;
    pos = valueEnd;
  }

  // The tail after the last end-of-record tag is a record unless it is blank or a lone end-of-file tag.
  if (hasField || hasContent(text, pieceStart, n)) {
    if (!LONE_END_OF_FILE.test(text.slice(pieceStart).trim())) finishPiece(state, pieceStart, n, fields, hasField);
  }
  return state.result;
}

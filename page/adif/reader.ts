// Reads the text form of ADIF into records. The structure is taken loosely (no
// header needed, the last record may lack its end-of-record tag, tags in any
// case) and the size strictly. The text is scanned once; record texts are
// slices of it, never rebuilt.

import { normaliseAdifRecord, type AdifFields, type NormalisationCode } from './normalise';

/** Longest text read, in UTF-16 code units (10 × 1024 × 1024). */
export const ADIF_MAX_CHARS = 10_485_760;
/** Most records accepted from one text. */
export const ADIF_MAX_RECORDS = 50_000;
/** Longest fragment of a discarded record kept for the user. */
export const ADIF_FRAGMENT_CHARS = 120;

/** Field name (upper case) → trimmed value, plus the normalisation codes when any arose. */
export type AdifRecord = AdifFields & { _normalizaciones?: NormalisationCode[] };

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
const END_OF_RECORD = /<eor(?::\d+)?\s*>/gi;
const LONE_END_OF_FILE = /^<eof(?::\d+)?\s*>$/i;
const NON_BLANK = /\S/;
// Name, optional declared length, optional type indicator, blanks, ">", then the
// value up to the next "<". The declared length is deliberately not used.
const FIELD = /<([A-Za-z0-9_]+)(?::\d+)?(?::[A-Za-z0-9]+)?\s*>([^<]*)/g;

function emptyResult(): AdifParseResult {
  return { records: [], descartados: [], totalBruto: 0 };
}

/** The record texts of the body, in order: non-blank pieces between end-of-record tags, then the tail. */
function recordTexts(body: string): string[] {
  const texts: string[] = [];
  END_OF_RECORD.lastIndex = 0;
  let start = 0;
  for (let tag = END_OF_RECORD.exec(body); tag !== null; tag = END_OF_RECORD.exec(body)) {
    const piece = body.slice(start, tag.index);
    if (NON_BLANK.test(piece)) texts.push(piece);
    start = tag.index + tag[0].length;
  }
  const tail = body.slice(start);
  const trimmedTail = tail.trim();
  if (trimmedTail !== '' && !LONE_END_OF_FILE.test(trimmedTail)) texts.push(tail);
  return texts;
}

function readFields(text: string): AdifFields {
  const fields: AdifFields = {};
  FIELD.lastIndex = 0;
  for (let m = FIELD.exec(text); m !== null; m = FIELD.exec(text)) {
    fields[m[1]!.toUpperCase()] = m[2]!.trim();
  }
  return fields;
}

/** Parses ADIF text. Never throws: bad input ends in an empty result or in discards. */
export function parseAdif(text: unknown): AdifParseResult {
  if (typeof text !== 'string' || text === '') return emptyResult();
  if (text.length > ADIF_MAX_CHARS) {
    return { records: [], descartados: [{ motivo: 'archivo_demasiado_grande', fragmento: '' }], totalBruto: 0 };
  }

  const header = END_OF_HEADER.exec(text);
  const body = header ? text.slice(header.index + header[0].length) : text;
  const texts = recordTexts(body);

  const result: AdifParseResult = { records: [], descartados: [], totalBruto: texts.length };
  for (const recordText of texts) {
    if (result.records.length >= ADIF_MAX_RECORDS) {
      result.descartados.push({ motivo: 'limite_registros_excedido', fragmento: '' });
      break;
    }
    const fields = readFields(recordText);
    if (!fields.CALL) {
      result.descartados.push({
        motivo: 'sin_call',
        fragmento: recordText.trim().slice(0, ADIF_FRAGMENT_CHARS),
      });
      continue;
    }
    const codes: NormalisationCode[] = [];
    normaliseAdifRecord(fields, codes);
    const record: AdifRecord = codes.length > 0 ? Object.assign(fields, { _normalizaciones: codes }) : fields;
    result.records.push(record);
  }
  return result;
}

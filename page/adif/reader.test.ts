import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { normaliseAdifRecord, type NormalisationCode } from './normalise';
import { ADIF_MAX_CHARS, ADIF_MAX_RECORDS, parseAdif, type AdifParseResult, type AdifRecord } from './reader';

const FIXTURES = join(__dirname, '../../tests/fixtures/adif');
const fixture = (name: string): string => readFileSync(join(FIXTURES, name), 'utf8');

/** The record's fields without its normalisation codes. */
function fieldsOf(record: AdifRecord): Record<string, string> {
  const { _normalizaciones: _codes, ...fields } = record;
  return fields;
}

describe('parseAdif structure', () => {
  it.each<[string, unknown, number, number]>([
    ['empty text', '', 0, 0],
    ['blank text', '  \r\n\t', 0, 0],
    ['a number', 42, 0, 0],
    ['null', null, 0, 0],
    ['header only', 'x <ADIF_VER:5>3.1.0 <EOH>\r\n', 0, 0],
    ['lone end-of-file tag', '<EOH><EOF>', 0, 0],
    ['lone end-of-file tag with blanks and a length', '<eoh>\n  <eof:0 >  \n', 0, 0],
    ['blank pieces between end-of-record tags', '<CALL:3>A1A<EOR>  \n<EOR><eor>', 1, 1],
    ['a final record without end-of-record tag', '<CALL:3>A1A<EOR><CALL:3>B2B', 2, 2],
    ['an end-of-file tag then more text is a record text', '<CALL:3>A1A<EOR><EOF> <CALL:3>B2B', 2, 2],
    ['end-of-record tags with length and blanks', '<CALL:3>A1A<eor:0 ><CALL:3>B2B<EoR\t>', 2, 2],
    ['a byte-order mark before the first field', '\ufeff<CALL:3>A1A<EOR>', 1, 1],
  ])('%s', (_name, text, records, totalBruto) => {
    const result = parseAdif(text);
    expect(result.records).toHaveLength(records);
    expect(result.totalBruto).toBe(totalBruto);
    expect(result.descartados).toEqual([]);
  });

  it('reads from the first character when there is no end-of-header tag', () => {
    const result = parseAdif('free text <CALL:4>LU1A <band:3>20m <EOR>');
    expect(result.records).toEqual([{ CALL: 'LU1A', BAND: '20m' }]);
  });

  it('does not read header fields', () => {
    const result = parseAdif('<CALL:4>HDR1 <PROGRAMID:3>abc <EOH><CALL:4>LU1A<EOR>');
    expect(result.records.map(fieldsOf)).toEqual([{ CALL: 'LU1A' }]);
  });

  it('cuts the body after the first end-of-header tag only', () => {
    const result = parseAdif('<eoh ><CALL:4>LU1A<EOR><EOH><CALL:4>LU2B<EOR>');
    // The second end-of-header tag is text outside fields of the second record.
    expect(result.records.map((r) => r.CALL)).toEqual(['LU1A', 'LU2B']);
  });

  it('matches field names in any case and lets a later field replace an earlier one', () => {
    const result = parseAdif('<call:4>LU1A <CALL:4>LU2B <Name:3>Ana<EOR>');
    expect(result.records).toEqual([{ CALL: 'LU2B', NAME: 'Ana' }]);
  });

  it.each([
    [
      'cuts a value at "<" whatever its declared length',
      '<CALL:4>LU1A<COMMENT:9>a<b value<EOR>',
      { CALL: 'LU1A', COMMENT: 'a' },
    ],
    ['ignores a declared length shorter than the value', '<CALL:2>LU1AA  <EOR>', { CALL: 'LU1AA' }],
    ['reads a tag without length', '<CALL>LU1A<EOR>', { CALL: 'LU1A' }],
    [
      'reads type indicators',
      '<CALL:4:S>LU1A <QSO_DATE:8:D>20240501 <FREQ:6:N>14.074<EOR>',
      { CALL: 'LU1A', QSO_DATE: '20240501', FREQ: '14.074', BAND: '20m' },
    ],
    ['reads a type indicator without length and blanks before ">"', '<CALL:S  >LU1A<EOR>', { CALL: 'LU1A' }],
    ['ignores malformed tags and loose text', 'junk <BAD TAG>x <:3>y <CALL:4>LU1A < NAME:3>Bob<EOR>', { CALL: 'LU1A' }],
    ['trims values, CR LF included', '<CALL:4>LU1A\r\n<NAME:5> Ana \r\n<EOR>', { CALL: 'LU1A', NAME: 'Ana' }],
    ['keeps an empty field', '<CALL:4>LU1A<NAME:0><EOR>', { CALL: 'LU1A', NAME: '' }],
  ])('%s', (_name, text, expected) => {
    const result = parseAdif(text);
    expect(result.descartados).toEqual([]);
    expect(result.records.map(fieldsOf)).toEqual([expected]);
  });

  it('stores the normalisation codes only when some arose', () => {
    const [plain, corrected] = parseAdif('<CALL:4>LU1A<EOR><CALL:4>lu2b <TIME_ON:4>1234<EOR>').records;
    expect(plain).not.toHaveProperty('_normalizaciones');
    expect(corrected!._normalizaciones).toEqual(['call_normalizado', 'hora_normalizada']);
    expect(corrected!.TIME_ON).toBe('123400');
  });
});

describe('parseAdif discards', () => {
  it.each([
    ['no CALL field', '<NAME:3>Ana <BAND:3>20m', '<NAME:3>Ana <BAND:3>20m'],
    ['an empty CALL', '  <CALL:0>  <NAME:3>Ana  ', '<CALL:0>  <NAME:3>Ana'],
    ['a CALL of blanks', '<CALL:3>   <EOF:0>', '<CALL:3>   <EOF:0>'],
  ])('discards a record with %s and keeps its trimmed text', (_name, recordText, fragment) => {
    const result = parseAdif(`<CALL:4>LU1A<EOR>${recordText}<EOR><CALL:4>LU2B<EOR>`);
    expect(result.records.map((r) => r.CALL)).toEqual(['LU1A', 'LU2B']);
    expect(result.descartados).toEqual([{ motivo: 'sin_call', fragmento: fragment }]);
    expect(result.totalBruto).toBe(3);
  });

  it('keeps the first 120 characters of a discarded record', () => {
    const long = '<COMMENT:200>' + 'ñ'.repeat(200);
    const [discard] = parseAdif(long + '<EOR>').descartados;
    expect(discard!.fragmento).toBe(long.slice(0, 120));
    expect(discard!.fragmento).toHaveLength(120);
  });

  it('reads a text of exactly the size limit and refuses one character more', () => {
    const record = '<CALL:4>LU1A<EOR>';
    const atLimit = record + ' '.repeat(ADIF_MAX_CHARS - record.length);
    expect(atLimit).toHaveLength(ADIF_MAX_CHARS);
    const read = parseAdif(atLimit);
    expect(read.records).toHaveLength(1);
    expect(read.descartados).toEqual([]);

    expect(parseAdif(atLimit + ' ')).toEqual({
      records: [],
      descartados: [{ motivo: 'archivo_demasiado_grande', fragmento: '' }],
      totalBruto: 0,
    });
  });

  it('counts the size in UTF-16 code units, not bytes', () => {
    // 'ñ' is two bytes in UTF-8 but one code unit: a text of the limit in code units is read.
    const record = '<CALL:4>LU1A<NAME:1>ñ<EOR>';
    const text = record + 'ñ'.repeat(ADIF_MAX_CHARS - record.length);
    expect(parseAdif(text).records).toHaveLength(1);
  });

  it('accepts 50 000 records and stops at the next record text', () => {
    const records = Array.from({ length: ADIF_MAX_RECORDS + 1 }, (_, i) => `<CALL:6>LU${i}<EOR>`);
    // Discards for lack of a call sign do not count toward the limit.
    const text = '<NAME:3>Ana<EOR>' + records.join('\n') + '<NAME:3>Bob<EOR>';
    const result = parseAdif(text);
    expect(result.records).toHaveLength(ADIF_MAX_RECORDS);
    expect(result.records.at(-1)!.CALL).toBe(`LU${ADIF_MAX_RECORDS - 1}`);
    expect(result.descartados).toEqual([
      { motivo: 'sin_call', fragmento: '<NAME:3>Ana' },
      { motivo: 'limite_registros_excedido', fragmento: '' },
    ]);
    expect(result.totalBruto).toBe(ADIF_MAX_RECORDS + 3);
  });
});

describe('parseAdif on files from other loggers', () => {
  it('reads a contest logger export with header, CR LF and type indicators', () => {
    const result = parseAdif(fixture('contest-logger-crlf.adi'));
    expect(result.totalBruto).toBe(3);
    expect(result.descartados).toEqual([]);
    expect(result.records[0]).toEqual({
      CALL: 'LU1AA',
      QSO_DATE: '20240501',
      TIME_ON: '143210',
      BAND: '20m',
      MODE: 'SSB',
      FREQ: '14.25',
      RST_SENT: '59',
      RST_RCVD: '57',
      STATION_CALLSIGN: 'LU9VAR',
      OPERATOR: 'LU2OP',
      GRIDSQUARE: 'GF05',
      COUNTRY: 'Argentina',
      CQZ: '13',
      NAME: 'Carlos',
    });
    expect(result.records[1]).toMatchObject({ CALL: 'CX3ZZZ', TIME_ON: '150100', MODE: 'SSB', SUBMODE: 'LSB' });
    expect(result.records[1]!._normalizaciones).toEqual(['hora_normalizada', 'modo_lsb_usb_a_ssb']);
    expect(result.records[2]).toMatchObject({ FREQ: '14.074', MODE: 'FT8', COMMENT: 'tnx for the spot!' });
  });

  it('reads lower-case tags, a UTF-8 name and a last record without end-of-record tag', () => {
    const result = parseAdif(fixture('lowercase-tags-no-final-eor.adi'));
    expect(result.totalBruto).toBe(3);
    expect(result.records.map(fieldsOf)).toEqual([
      {
        CALL: 'EA4ABC',
        QSO_DATE: '20240501',
        TIME_ON: '093000',
        BAND: '40m',
        MODE: 'SSB',
        SUBMODE: 'USB',
        FREQ: '7.155',
        NAME: 'Muñoz',
        MY_CALL: 'LU9VAR',
      },
      {
        CALL: 'EA1ZZ',
        QSO_DATE: '20240501',
        TIME_ON: '094500',
        MODE: 'CW',
        FREQ: '7.0235',
        BAND: '40m',
        NAME: 'José M',
      },
      {
        CALL: 'CT1ABC',
        QSO_DATE: '20240501',
        TIME_ON: '101500',
        SUBMODE: 'FT4',
        MODE: 'MFSK',
        FREQ: '14.08',
        BAND: '20m',
      },
    ]);
    expect(result.records[0]!._normalizaciones).toEqual([
      'call_normalizado',
      'my_call_normalizado',
      'hora_normalizada',
      'modo_lsb_usb_a_ssb',
    ]);
  });

  it('reads a spreadsheet export with loose dates and times, a record without call and an end-of-file tag', () => {
    const result = parseAdif(fixture('spreadsheet-export.adi'));
    expect(result.totalBruto).toBe(5);
    expect(result.descartados).toEqual([
      { motivo: 'sin_call', fragmento: '<qso_date:8>20240501 <time_on:4>1200 <comment:24>operator forgot the call' },
    ]);
    expect(result.records.map(fieldsOf)).toEqual([
      {
        CALL: 'LU3DX',
        QSO_DATE: '20240501',
        TIME_ON: '123400',
        FREQ: '14.074',
        BAND: '20m',
        MODE: 'MFSK',
        SUBMODE: 'FT8',
      },
      { CALL: 'LU4DX', QSO_DATE: '20241225', TIME_ON: '235930', BAND: '6m', MODE: 'FM' },
      { CALL: 'LU5DX', FREQ: '2.5', MODE: 'AM' },
      { CALL: 'LU6DX', QSO_DATE: '20240501', TIME_ON: '130000', FREQ: '5.3', BAND: '60m', MODE: 'RTTY' },
    ]);
    expect(result.records[2]!._normalizaciones).toEqual(['fecha_no_interpretable', 'hora_no_interpretable']);
  });
});

/**
 * The reading rules written the plain way, with regular expressions and one
 * slice per record text, to check the single-pass scanner against (small texts only).
 */
function referenceParse(text: string): AdifParseResult {
  const result: AdifParseResult = { records: [], descartados: [], totalBruto: 0 };
  if (text === '') return result;
  const header = /<eoh(?::\d+)?\s*>/i.exec(text);
  const body = header ? text.slice(header.index + header[0].length) : text;
  const pieces = body.split(/<eor(?::\d+)?\s*>/i);
  const tail = pieces.pop()!;
  const texts = pieces.filter((piece) => /\S/.test(piece));
  if (tail.trim() !== '' && !/^<eof(?::\d+)?\s*>$/i.test(tail.trim())) texts.push(tail);
  result.totalBruto = texts.length;
  for (const recordText of texts) {
    if (result.records.length >= ADIF_MAX_RECORDS) {
      result.descartados.push({ motivo: 'limite_registros_excedido', fragmento: '' });
      break;
    }
    const fields: Record<string, string> = {};
    for (const m of recordText.matchAll(/<([A-Za-z0-9_]+)(?::\d+)?(?::[A-Za-z0-9]+)?\s*>([^<]*)/g)) {
      fields[m[1]!.toUpperCase()] = m[2]!.trim();
    }
    if (!fields.CALL) {
      result.descartados.push({ motivo: 'sin_call', fragmento: recordText.trim().slice(0, 120) });
      continue;
    }
    const codes: NormalisationCode[] = [];
    normaliseAdifRecord(fields, codes);
    result.records.push(codes.length > 0 ? Object.assign(fields, { _normalizaciones: codes }) : fields);
  }
  return result;
}

describe('parseAdif properties', () => {
  // Texts built from the pieces that matter to the reader, so that tags, near-tags
  // and values meet each other often.
  const piece = fc.oneof(
    fc.constantFrom(
      '<',
      '>',
      ':',
      '<EOR>',
      '<eor>',
      '<EOH>',
      '<eof>',
      '<CALL:',
      '<call>',
      '<NAME:3:S>',
      '\r\n',
      ' ',
      'ñ',
      '😀',
    ),
    fc.string({ maxLength: 6 }),
  );
  const adifLike = fc.array(piece, { maxLength: 60 }).map((parts) => parts.join(''));

  it('never throws, and its counts agree', () => {
    fc.assert(
      fc.property(fc.oneof(adifLike, fc.string(), fc.anything()), (text) => {
        const result = parseAdif(text);
        const sinCall = result.descartados.filter((d) => d.motivo === 'sin_call').length;
        expect(result.records.length + sinCall).toBe(result.totalBruto);
        for (const record of result.records) expect(record.CALL).not.toBe('');
        for (const discard of result.descartados) expect(discard.fragmento.length).toBeLessThanOrEqual(120);
      }),
      { numRuns: 2000 },
    );
  });

  it('reads exactly as the plain regular-expression reading of the rules', () => {
    const tagPiece = fc.oneof(
      piece,
      fc.constantFrom(
        '<eor:0 >',
        '<EOR:x>',
        '<eor:1:S>',
        '<Eoh\t>',
        '<EOF:0>',
        '<call:4:S >',
        '<CALL:S>',
        '<CALL:5S>',
        '<N:12:>',
        '<_:1>',
        '\u00a0',
        '\u2028',
        '\ufeff',
      ),
    );
    fc.assert(
      fc.property(
        fc.array(tagPiece, { maxLength: 80 }).map((parts) => parts.join('')),
        (text) => {
          expect(parseAdif(text)).toEqual(referenceParse(text));
        },
      ),
      { numRuns: 3000 },
    );
  });

  it('never accepts more than the record limit', () => {
    // A few runs only: each text holds just over 50 000 records.
    fc.assert(
      fc.property(fc.integer({ min: 1, max: 40 }), fc.constantFrom('<EOR>', '<eor>\r\n'), (extra, eor) => {
        const text = `<CALL:3>A1A${eor}`.repeat(ADIF_MAX_RECORDS + extra);
        const result = parseAdif(text);
        expect(result.records).toHaveLength(ADIF_MAX_RECORDS);
        expect(result.totalBruto).toBe(ADIF_MAX_RECORDS + extra);
        expect(result.descartados).toEqual([{ motivo: 'limite_registros_excedido', fragmento: '' }]);
      }),
      { numRuns: 3 },
    );
  });

  it('never reads a text over the size limit', () => {
    const base = '<CALL:3>A1A<EOR>'.repeat(Math.ceil(ADIF_MAX_CHARS / 16));
    fc.assert(
      fc.property(fc.integer({ min: 1, max: 1000 }), (over) => {
        const text = base.slice(0, ADIF_MAX_CHARS) + 'x'.repeat(over);
        const result = parseAdif(text);
        expect(result.records).toEqual([]);
        expect(result.totalBruto).toBe(0);
      }),
      { numRuns: 5 },
    );
  });
});

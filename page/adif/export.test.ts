import { AdifParser } from 'adif-parser-ts';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { ADIF_EXPORT_HEADER, adifExportText, adifField, adifQsoRecord, type ExportableQso } from './export';
import { adifBandFromFrequency } from './normalise';
import { parseAdif } from './reader';

/** A stand-in for the store's timestamp: something with toDate(). */
const stamp = (iso: string) => ({ toDate: () => new Date(iso) });

const minimalQso: ExportableQso = {
  indicativoCazador: 'LU1AA',
  indicativoActivador: 'LU9VAR',
  banda: '20m',
  modo: 'SSB',
  fecha: stamp('2024-05-01T00:00:00Z'),
  hora: '12:34',
  rstEnviado: '',
  rstRecibido: '',
  frecuencia: '',
  gridsquare: null,
  pais: null,
  zonaCQ: null,
  nombreCazador: '',
  estado: 'pendiente',
};

describe('adifField', () => {
  it.each([
    ['CALL', 'LU1AA', '<CALL:5>LU1AA'],
    ['NAME', 'José', '<NAME:4>José'], // four characters, five UTF-8 bytes
    ['NAME', 'Ana 😀', '<NAME:6>Ana 😀'], // UTF-16 code units
    ['CQZ', 13, '<CQZ:2>13'],
    ['NAME', '', ''],
    ['NAME', null, ''],
    ['NAME', undefined, ''],
  ])('%s %j → %j', (name, value, expected) => {
    expect(adifField(name, value)).toBe(expected);
  });
});

describe('adifQsoRecord', () => {
  it('writes a minimal QSO with the defaults and nothing else', () => {
    expect(adifQsoRecord(minimalQso)).toBe(
      '<CALL:5>LU1AA <BAND:3>20m <MODE:3>SSB <QSO_DATE:8>20240501 <TIME_ON:4>1234 ' +
        '<RST_SENT:2>59 <RST_RCVD:2>59 <STATION_CALLSIGN:6>LU9VAR <EOR>',
    );
  });

  it('writes every field in its order', () => {
    const qso: ExportableQso = {
      ...minimalQso,
      rstEnviado: '57',
      rstRecibido: '55',
      frecuencia: '14.250',
      gridsquare: 'GF05',
      pais: 'Argentina',
      zonaCQ: 13,
      nombreCazador: 'Iñés',
      localidad: 'La Plata',
    };
    expect(adifQsoRecord(qso)).toBe(
      '<CALL:5>LU1AA <BAND:3>20m <MODE:3>SSB <QSO_DATE:8>20240501 <TIME_ON:4>1234 <RST_SENT:2>57 ' +
        '<RST_RCVD:2>55 <FREQ:6>14.250 <GRIDSQUARE:4>GF05 <COUNTRY:9>Argentina <CQZ:2>13 <NAME:4>Iñés ' +
        '<QTH:8>La Plata <STATION_CALLSIGN:6>LU9VAR <EOR>',
    );
  });

  it.each<[string, unknown, string]>([
    ['HH:MM', '12:34', '<TIME_ON:4>1234'],
    ['missing', undefined, '<TIME_ON:4>0000'],
    ['empty', '', '<TIME_ON:4>0000'],
    ['one-digit hour', '9:05', '<TIME_ON:4>9050'],
    ['with seconds', '12:34:56', '<TIME_ON:4>1234'],
  ])('writes hora %s as TIME_ON', (_name, hora, field) => {
    expect(adifQsoRecord({ ...minimalQso, hora })).toContain(` ${field} `);
  });

  it.each<[string, unknown, string | null]>([
    ['a store timestamp', stamp('2024-05-01T00:00:00Z'), '20240501'],
    ['ISO text', '2024-05-01T00:00:00.000Z', '20240501'],
    ['a Date late in the UTC day', new Date('2024-12-31T23:59:59Z'), '20241231'],
    ['an early year, padded', stamp('0999-01-02T00:00:00Z'), '09990102'],
    ['missing', null, null],
    ['text that is no date', 'ayer', null],
  ])('writes fecha from %s', (_name, fecha, date) => {
    const text = adifQsoRecord({ ...minimalQso, fecha });
    if (date === null) expect(text).not.toContain('QSO_DATE');
    else expect(text).toContain(` <QSO_DATE:8>${date} `);
  });

  it.each<[string, Partial<ExportableQso>, string]>([
    ['frecuencia first', { frecuencia: '7.1', freq: '14.2' }, '<FREQ:3>7.1'],
    ['freq when frecuencia is empty', { frecuencia: '', freq: '14.2' }, '<FREQ:4>14.2'],
    ['frequency next', { frequency: '21.3' }, '<FREQ:4>21.3'],
    ['freqMhz last', { freqMhz: 28.5 }, '<FREQ:4>28.5'],
  ])('takes FREQ from %s', (_name, fields, field) => {
    expect(adifQsoRecord({ ...minimalQso, ...fields })).toContain(` ${field} `);
  });

  it.each<[unknown, boolean]>([
    [0, false],
    [null, false],
    [undefined, false],
    [Number.NaN, false], // a zone that was no number on import
    [14, true],
  ])('writes zonaCQ %j: %s', (zonaCQ, written) => {
    expect(adifQsoRecord({ ...minimalQso, zonaCQ }).includes('<CQZ:')).toBe(written);
  });
});

describe('adifExportText', () => {
  it('is the header alone for an activation without QSOs', () => {
    expect(adifExportText([])).toBe('ADIF Export — Varlune\r\n<ADIF_VER:5>3.1.0\r\n<EOH>\r\n\r\n');
  });

  it('joins records by CR LF without a break after the last, leaving out "eliminado" and keeping "duplicado"', () => {
    const text = adifExportText([
      { ...minimalQso, indicativoCazador: 'LU1AA' },
      { ...minimalQso, indicativoCazador: 'LU2BB', estado: 'eliminado' },
      { ...minimalQso, indicativoCazador: 'LU3CC', estado: 'duplicado' },
    ]);
    expect(text.startsWith(ADIF_EXPORT_HEADER)).toBe(true);
    const records = text.slice(ADIF_EXPORT_HEADER.length).split('\r\n');
    expect(records).toHaveLength(2);
    expect(records[0]).toMatch(/^<CALL:5>LU1AA .* <EOR>$/);
    expect(records[1]).toMatch(/^<CALL:5>LU3CC .* <EOR>$/);
    expect(text.endsWith('<EOR>')).toBe(true);
  });
});

describe('export → parse', () => {
  // Values as the cloud keeps them after a normal log: canonical case, no "<",
  // no blanks at the ends; letters outside ASCII included.
  const word = fc
    .array(fc.constantFrom('a', 'Z', '9', 'ñ', 'é', 'ß', '😀', '-', '.', ' '), { minLength: 1, maxLength: 12 })
    .map((chars) => chars.join('').trim())
    .filter((text) => text !== '');
  const call = fc.stringMatching(/^[A-Z]{1,2}[0-9][A-Z]{1,3}$/);
  const qso = fc.record({
    indicativoCazador: call,
    indicativoActivador: call,
    banda: fc.constantFrom('20m', '40m', '70cm', ''),
    modo: fc.constantFrom('SSB', 'CW', 'FT8', ''),
    fecha: fc.option(fc.date({ min: new Date('1990-01-01'), max: new Date('2100-01-01'), noInvalidDate: true })),
    hora: fc.option(
      fc
        .tuple(fc.integer({ min: 0, max: 23 }), fc.integer({ min: 0, max: 59 }))
        .map(([h, m]) => `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`),
    ),
    rstEnviado: fc.constantFrom('', '59', '599', '-10'),
    rstRecibido: fc.constantFrom('', '57'),
    frecuencia: fc.constantFrom('', '14.074', '7.1', '145.5'),
    gridsquare: fc.option(fc.constantFrom('GF05', 'FF95ab')),
    pais: fc.option(word),
    zonaCQ: fc.option(fc.integer({ min: 0, max: 40 })),
    nombreCazador: word,
    localidad: word,
    estado: fc.constantFrom('pendiente', 'duplicado'),
  });

  type GeneratedQso = typeof qso extends fc.Arbitrary<infer T> ? T : never;

  /** The fields the exporter declares for one QSO. */
  function exportedFields(q: GeneratedQso): Record<string, string> {
    const fields: Record<string, string> = { CALL: q.indicativoCazador };
    if (q.banda) fields.BAND = q.banda;
    if (q.modo) fields.MODE = q.modo;
    if (q.fecha) fields.QSO_DATE = q.fecha.toISOString().slice(0, 10).replaceAll('-', '');
    fields.TIME_ON = q.hora ? q.hora.replace(':', '') : '0000';
    fields.RST_SENT = q.rstEnviado || '59';
    fields.RST_RCVD = q.rstRecibido || '59';
    if (q.frecuencia) fields.FREQ = q.frecuencia;
    if (q.gridsquare) fields.GRIDSQUARE = q.gridsquare;
    if (q.pais) fields.COUNTRY = q.pais;
    if (q.zonaCQ) fields.CQZ = String(q.zonaCQ);
    fields.NAME = q.nombreCazador;
    fields.QTH = q.localidad;
    fields.STATION_CALLSIGN = q.indicativoActivador;
    return fields;
  }

  /** What our reader gives back: the time with seconds, a band inferred from the frequency. */
  function readBack(fields: Record<string, string>): Record<string, string> {
    const read: Record<string, string> = { ...fields, TIME_ON: fields.TIME_ON + '00' };
    if (!read.BAND && read.FREQ) read.BAND = adifBandFromFrequency(read.FREQ)!;
    return read;
  }

  it('gives back the exported fields, and a reader that trusts the declared lengths agrees', () => {
    fc.assert(
      fc.property(fc.array(qso, { maxLength: 8 }), (qsos) => {
        const text = adifExportText(qsos);
        const parsed = parseAdif(text);
        expect(parsed.descartados).toEqual([]);
        expect(parsed.totalBruto).toBe(qsos.length);
        const exported = qsos.map(exportedFields);
        expect(parsed.records.map(({ _normalizaciones: _codes, ...fields }) => fields)).toEqual(exported.map(readBack));

        // adif-parser-ts reads exactly the declared number of characters.
        const strict = AdifParser.parseAdi(text).records ?? [];
        expect(
          strict.map((record) => Object.fromEntries(Object.entries(record).map(([k, v]) => [k.toUpperCase(), v]))),
        ).toEqual(exported);
      }),
      { numRuns: 300 },
    );
  });
});

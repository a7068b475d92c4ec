// The import's decisions and documents without the cloud; the import against a
// running localcloud is in import.cloud.test.ts.
import { describe, expect, it } from 'vitest';
import type { ActivationRecord } from '../cloud/model';
import {
  activatingStationOf,
  classifyRecords,
  fillMissingNames,
  importAdif,
  ADIF_MAX_FILE_BYTES,
  importAdifFile,
  TEXT_NO_RECORDS,
  importedQsoDocument,
  newImportBatchId,
  tooManyRecordsText,
  type AcceptedRecord,
  type ImportCloud,
  type ImportContext,
  type ImportSummary,
} from './import';
import { ADIF_MAX_CHARS, parseAdif, type AdifRecord } from './reader';

const activation: ActivationRecord = {
  id: 'ACT1',
  fechaInicio: '2024-05-01T00:00:00.000Z',
  horaInicio: '10:00',
  fechaFin: '2024-05-02T00:00:00.000Z',
  horaFin: '18:00',
};

function summaryOf(records: AdifRecord[]): { summary: ImportSummary; accepted: AcceptedRecord[] } {
  const summary: ImportSummary = {
    totalDetectados: 0,
    totalBruto: 0,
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
    corregidos: 0,
    danados: 0,
    danadosMuestra: [],
    duplicadosInternos: 0,
    duplicadosExistentes: 0,
    noDeduplicables: 0,
    duplicadosMuestra: [],
    importBatchId: null,
  };
  const accepted = classifyRecords(
    records,
    activation,
    { colaboradoresPermitidos: ['lu9var', 'LU2OP'], activadorFallback: 'lu9var ' },
    summary,
  );
  return { summary, accepted };
}

const adif = (fields: string): AdifRecord => parseAdif(fields + '<EOR>').records[0]!;

describe('activatingStationOf', () => {
  it.each<[string, string, string]>([
    ['STATION_CALLSIGN first', '<CALL:4>LU1A<STATION_CALLSIGN:6>lu9var<OPERATOR:5>LU2OP<MY_CALL:5>LU3MC', 'LU9VAR'],
    ['OPERATOR without STATION_CALLSIGN', '<CALL:4>LU1A<OPERATOR:5>lu2op<MY_CALL:5>LU3MC', 'LU2OP'],
    ['MY_CALL last', '<CALL:4>LU1A<MY_CALL:5>LU3MC', 'LU3MC'],
    ['an empty field does not count', '<CALL:4>LU1A<STATION_CALLSIGN:0><OPERATOR:5>LU2OP', 'LU2OP'],
    ['the fallback when none is present', '<CALL:4>LU1A', 'LU9SEL'],
  ])('takes %s', (_name, text, station) => {
    expect(activatingStationOf(adif(text), ' lu9sel ')).toBe(station);
  });

  it('is empty without station fields and fallback', () => {
    expect(activatingStationOf(adif('<CALL:4>LU1A'), '')).toBe('');
    expect(activatingStationOf(adif('<CALL:4>LU1A'), undefined)).toBe('');
  });
});

describe('classifyRecords', () => {
  const inPeriod = '<QSO_DATE:8>20240501<TIME_ON:4>1200';
  it.each<[string, string, Partial<ImportSummary>, Record<string, unknown> | null]>([
    ['accepts a record of an authorised station inside the period', `<CALL:4>LU1A${inPeriod}`, {}, null],
    ['accepts a record at the start instant exactly', '<CALL:4>LU1A<QSO_DATE:8>20240501<TIME_ON:4>1000', {}, null],
    ['accepts a record at the end instant exactly', '<CALL:4>LU1A<QSO_DATE:8>20240502<TIME_ON:4>1800', {}, null],
    [
      'rejects a record for a station the user may not log for',
      `<CALL:4>lu1a<STATION_CALLSIGN:5>LU7XX${inPeriod}`,
      { rechazados: 1, rechazadosNoAutorizado: 1 },
      {
        motivo: 'estacion_no_autorizada',
        indicativoCazador: 'LU1A',
        indicativoActivador: 'LU7XX',
        fecha: '20240501',
        hora: '120000',
      },
    ],
    [
      'rejects an invalid hunter call sign before looking at the station',
      '<CALL:4>LUAA<STATION_CALLSIGN:5>LU7XX',
      { rechazados: 1, rechazadosIndicativoInvalido: 1 },
      {
        motivo: 'indicativo_invalido',
        indicativoCazador: 'LUAA',
        indicativoActivador: 'LU7XX',
        fecha: null,
        hora: null,
      },
    ],
    [
      'rejects an invalid station call sign',
      `<CALL:4>LU1A<OPERATOR:8>LU2OP/ABCDEFG${inPeriod}`,
      { rechazados: 1, rechazadosIndicativoInvalido: 1 },
      {
        motivo: 'indicativo_invalido',
        indicativoCazador: 'LU1A',
        indicativoActivador: 'LU2OP/ABCDEFG',
        fecha: '20240501',
        hora: '120000',
      },
    ],
    [
      'counts a record before the period in fueraDePeriodoAntes, not in rechazados',
      '<CALL:4>LU1A<QSO_DATE:8>20240501<TIME_ON:4>0959<BAND:3>20M<MODE:2>cw',
      { fueraDePeriodo: 1, fueraDePeriodoAntes: 1 },
      {
        tipo: 'antes_del_inicio',
        indicativoCazador: 'LU1A',
        indicativoActivador: 'LU9VAR',
        banda: '20M',
        modo: 'CW',
        fecha: '20240501',
        hora: '',
      },
    ],
    [
      'counts a record after the period in fueraDePeriodoDespues',
      '<CALL:4>LU1A<QSO_DATE:8>20240502<TIME_ON:6>180001',
      { fueraDePeriodo: 1, fueraDePeriodoDespues: 1 },
      {
        tipo: 'despues_del_fin',
        indicativoCazador: 'LU1A',
        indicativoActivador: 'LU9VAR',
        banda: '',
        modo: '',
        fecha: '20240502',
        hora: '',
      },
    ],
    [
      'counts a date removed by normalisation in fechaQSOInvalida',
      '<CALL:4>LU1A<QSO_DATE:10>05/06/2024<TIME_ON:4>1200',
      { fechaHoraInvalida: 1, fechaQSOInvalida: 1 },
      {
        tipo: 'fecha_qso_invalida',
        indicativoCazador: 'LU1A',
        indicativoActivador: 'LU9VAR',
        banda: '',
        modo: '',
        fecha: '',
        hora: '',
      },
    ],
    [
      'counts an impossible date in fechaQSOInvalida',
      '<CALL:4>LU1A<QSO_DATE:8>20230229<TIME_ON:4>1200',
      { fechaHoraInvalida: 1, fechaQSOInvalida: 1 },
      {
        tipo: 'fecha_qso_invalida',
        indicativoCazador: 'LU1A',
        indicativoActivador: 'LU9VAR',
        banda: '',
        modo: '',
        fecha: '20230229',
        hora: '',
      },
    ],
    [
      'counts a missing time in horaQSOInvalida',
      '<CALL:4>LU1A<QSO_DATE:8>20240501',
      { fechaHoraInvalida: 1, horaQSOInvalida: 1 },
      {
        tipo: 'hora_qso_invalida',
        indicativoCazador: 'LU1A',
        indicativoActivador: 'LU9VAR',
        banda: '',
        modo: '',
        fecha: '20240501',
        hora: '',
      },
    ],
    [
      'counts the hour 24 in horaQSOInvalida',
      '<CALL:4>LU1A<QSO_DATE:8>20240501<TIME_ON:4>2400',
      { fechaHoraInvalida: 1, horaQSOInvalida: 1 },
      {
        tipo: 'hora_qso_invalida',
        indicativoCazador: 'LU1A',
        indicativoActivador: 'LU9VAR',
        banda: '',
        modo: '',
        fecha: '20240501',
        hora: '',
      },
    ],
  ])('%s', (_name, text, counters, sample) => {
    const { summary, accepted } = summaryOf([adif(text)]);
    const zero = {
      rechazados: 0,
      rechazadosSinActivador: 0,
      rechazadosIndicativoInvalido: 0,
      rechazadosNoAutorizado: 0,
      fechaHoraInvalida: 0,
      fechaQSOInvalida: 0,
      horaQSOInvalida: 0,
      fueraDePeriodo: 0,
      fueraDePeriodoAntes: 0,
      fueraDePeriodoDespues: 0,
    };
    expect(summary).toMatchObject({ ...zero, ...counters });
    const samples = [
      ...summary.rechazadosMuestra,
      ...summary.fechaHoraInvalidaMuestra,
      ...summary.fueraDePeriodoMuestra,
    ];
    expect(samples).toEqual(sample ? [sample] : []);
    expect(accepted).toHaveLength(sample ? 0 : 1);
  });

  it('rejects a record without any station when there is no fallback', () => {
    const summary = summaryOf([]).summary;
    const accepted = classifyRecords([adif('<CALL:4>LU1A<QSO_DATE:8>20240501')], activation, {}, summary);
    expect(accepted).toEqual([]);
    expect(summary).toMatchObject({ rechazados: 1, rechazadosSinActivador: 1 });
    expect(summary.rechazadosMuestra).toEqual([
      {
        motivo: 'sin_estacion_activadora',
        indicativoCazador: 'LU1A',
        indicativoActivador: null,
        fecha: '20240501',
        hora: null,
      },
    ]);
  });

  it('keeps only the first 50 entries of each sample but counts every record', () => {
    const records = Array.from({ length: 60 }, (_, i) => adif(`<CALL:5>LU${i}A<STATION_CALLSIGN:5>LU7XX`));
    const { summary } = summaryOf(records);
    expect(summary.rechazadosNoAutorizado).toBe(60);
    expect(summary.rechazadosMuestra).toHaveLength(50);
    expect(summary.rechazadosMuestra[49]!.indicativoCazador).toBe('LU49A');
  });

  it('keeps the accepted records with their stations in file order', () => {
    const { accepted } = summaryOf([
      adif(`<CALL:4>LU1A<OPERATOR:5>LU2OP${inPeriod}`),
      adif(`<CALL:4>LU2B<STATION_CALLSIGN:5>LU7XX${inPeriod}`),
      adif(`<CALL:4>LU3C${inPeriod}`),
    ]);
    expect(accepted.map((a) => [a.record.CALL, a.station])).toEqual([
      ['LU1A', 'LU2OP'],
      ['LU3C', 'LU9VAR'],
    ]);
  });
});

describe('fillMissingNames', () => {
  it('looks each nameless call up once and names every record of that call', async () => {
    const calls: string[] = [];
    const records = [
      ...Array.from({ length: 10 }, () => adif('<CALL:4>lu1a')),
      adif('<CALL:4>LU2B<CONTACT_NAME:3>Eva'),
      adif('<CALL:4>LU3C'),
      adif('<CALL:4>LU4D'),
    ];
    await fillMissingNames(
      records.map((record) => ({ record, station: 'LU9VAR' })),
      async (call) => {
        calls.push(call);
        if (call === 'LU3C') throw new Error('not in the book');
        return call === 'LU1A' ? 'Ana Pérez' : '';
      },
    );
    expect(calls.sort()).toEqual(['LU1A', 'LU3C', 'LU4D']);
    expect(records.slice(0, 10).every((r) => r.NAME === 'Ana Pérez')).toBe(true);
    expect(records[10]!.NAME).toBeUndefined();
    expect(records[11]!.NAME).toBeUndefined();
    expect(records[12]!.NAME).toBeUndefined();
  });

  it('starts all lookups before any has answered', async () => {
    let started = 0;
    const release: Array<() => void> = [];
    const done = fillMissingNames(
      ['LU1A', 'LU2B', 'LU3C'].map((call) => ({ record: adif(`<CALL:4>${call}`), station: 'LU9VAR' })),
      () => {
        started += 1;
        return new Promise<string>((resolve) => release.push(() => resolve('x')));
      },
    );
    await Promise.resolve();
    expect(started).toBe(3);
    release.forEach((r) => r());
    await done;
  });
});

describe('importedQsoDocument', () => {
  const options = {
    importBatchId: 'b'.repeat(32),
    nombreArchivo: 'log.adi',
    cantidadTotalArchivo: 3,
    indicativoColaborador: ' lu9var',
    creadoDesdePerfilIndicativo: 'lu9own',
  };

  it('writes a full record with its fields and the import details', () => {
    const record = adif(
      '<CALL:4>lu1a<QSO_DATE:10>2024-05-01<TIME_ON:6>123456<BAND:3>20M<MODE:3>usb<RST_SENT:2>57<RST_RCVD:2>55' +
        '<GRIDSQUARE:4>GF05<COUNTRY:9>Argentina<CQZ:2>13<FREQ_RX:6>14,250<OPERATOR_NAME:6> Iñés <LOCALIDAD:3>x',
    );
    const doc = importedQsoDocument({ record, station: 'LU9VAR' }, 'uid-1', options);
    const { fecha, creadoEn, actualizadoEn, ...fields } = doc;
    expect((fecha as { toDate(): Date }).toDate().toISOString()).toBe('2024-05-01T00:00:00.000Z');
    expect(creadoEn).toBeDefined();
    expect(actualizadoEn).toBeDefined();
    expect(fields).toEqual({
      indicativoCazador: 'LU1A',
      indicativoActivador: 'LU9VAR',
      banda: '20m',
      modo: 'SSB',
      hora: '12:34',
      rstEnviado: '57',
      rstRecibido: '55',
      gridsquare: 'GF05',
      pais: 'Argentina',
      zonaCQ: 13,
      frecuencia: '14,250', // FREQ_RX is not normalised; only FREQ is
      nombreCazador: 'Iñés',
      fuenteImportacion: 'adif',
      importBatchId: 'b'.repeat(32),
      nombreArchivo: 'log.adi',
      cantidadTotalArchivo: 3,
      importadoPorUid: 'uid-1',
      registradoPorUid: 'uid-1',
      estado: 'pendiente',
      creadoPorIndicativo: 'LU9VAR',
      creadoDesdePerfilTipo: 'personal',
      creadoDesdePerfilId: null,
      creadoDesdePerfilIndicativo: 'LU9OWN',
      creadoDesdePerfilNombre: null,
    });
  });

  it('fills the defaults of a bare record', () => {
    const doc = importedQsoDocument(
      { record: adif('<CALL:4>LU1A<QSO_DATE:8>20240229<TIME_ON:4>0005'), station: 'LU9VAR' },
      'u',
      {},
    );
    expect(doc).toMatchObject({
      banda: '',
      modo: '',
      hora: '00:05',
      rstEnviado: '59',
      rstRecibido: '59',
      gridsquare: null,
      pais: null,
      zonaCQ: null,
      frecuencia: '',
      nombreCazador: '',
      importBatchId: null,
      nombreArchivo: null,
      cantidadTotalArchivo: null,
      creadoPorIndicativo: null,
      creadoDesdePerfilIndicativo: null,
    });
    expect(doc).not.toHaveProperty('localidad');
    expect(doc).not.toHaveProperty('duplicateKey');
  });

  it('takes the first frequency and name fields in their order, and the own call sign as creator', () => {
    const record = adif(
      '<CALL:4>LU1A<QSO_DATE:8>20240501<TIME_ON:4>1200<FREQUENCY:3>7.1<FREQ:5>14.07<CONTACT_NAME:3>Eva<NAME:3>Ana<CQZ:3>abc',
    );
    const doc = importedQsoDocument({ record, station: 'LU9VAR' }, 'u', { indicativoPropio: 'lu9own' });
    expect(doc).toMatchObject({ frecuencia: '14.07', nombreCazador: 'Ana', creadoPorIndicativo: 'LU9OWN' });
    expect(doc.zonaCQ).toBeNaN();
  });
});

describe('newImportBatchId', () => {
  it('is a version-4 UUID without hyphens, different each time', () => {
    const ids = Array.from({ length: 20 }, newImportBatchId);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$/);
    expect(new Set(ids).size).toBe(20);
  });
});

/** A cloud that records what is asked of it and answers nothing useful. */
function watchingCloud(): ImportCloud & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    loadActivation: async (id) => {
      calls.push(`load ${id}`);
      return null;
    },
    commitBatch: async (writes) => {
      calls.push(`commit ${writes.length}`);
    },
    createDocument: async (path) => {
      calls.push(`create ${path}`);
      return 'x';
    },
  };
}

describe('importAdifFile before the cloud', () => {
  const context: ImportContext = {
    activationId: 'ACT1',
    uid: 'u1',
    ownCallsign: 'LU9VAR',
    station: 'LU9VAR',
    authorisedStations: ['LU9VAR'],
  };
  const records = (n: number) => Array.from({ length: n }, (_, i) => `<CALL:6>LU${i}<EOR>`).join('\n');

  it.each<[string, Partial<ImportContext>, string, unknown]>([
    ['does nothing without an open activation', { activationId: null }, records(1), null],
    ['does nothing without a signed-in user', { uid: '' }, records(1), null],
    [
      'needs the own call sign',
      { ownCallsign: '  ' },
      records(1),
      { ok: false, nivel: 'error', mensaje: 'Completá tu indicativo en Varlune antes de importar.' },
    ],
    [
      'needs records',
      {},
      '<EOH><NAME:3>Ana<EOR>',
      { ok: false, nivel: 'error', mensaje: 'El archivo no contiene registros QSO válidos.' },
    ],
    [
      'refuses 501 records with the warning',
      {},
      records(501),
      {
        ok: false,
        nivel: 'aviso',
        mensaje:
          'El archivo contiene 501 QSOs (límite para importación directa: 500). Importá este archivo desde la versión web, que soporta el flujo de aprobación del organizador para lotes grandes.',
      },
    ],
  ])('%s, touching no cloud', async (_name, change, text, outcome) => {
    const cloud = watchingCloud();
    const lookups: string[] = [];
    let writing = 0;
    const onWriting = () => (writing += 1);
    const result = await importAdifFile({ text, name: 'f.adi' }, { ...context, ...change }, onWriting, {
      cloud,
      lookup: async (call) => {
        lookups.push(call);
        return '';
      },
    });
    expect(result).toEqual(outcome);
    expect(cloud.calls).toEqual([]);
    expect(lookups).toEqual([]);
    expect(writing).toBe(0);
  });

  it.each([
    { size: ADIF_MAX_FILE_BYTES + 1, read: false, outcome: { ok: false, nivel: 'error', mensaje: TEXT_NO_RECORDS } },
    { size: ADIF_MAX_FILE_BYTES, read: true, outcome: { ok: false, nivel: 'aviso' } },
  ])('a file of $size bytes is read: $read', async ({ size, read, outcome }) => {
    let reads = 0;
    const file = {
      name: 'grande.adi',
      size,
      text: async () => {
        reads += 1;
        return records(501);
      },
    };
    const result = await importAdifFile(file, context, undefined, { cloud: watchingCloud(), lookup: async () => '' });
    expect(result).toMatchObject(outcome);
    expect(reads).toBe(read ? 1 : 0);
    // The own call sign is still checked first.
    reads = 0;
    const noOwn = await importAdifFile(file, { ...context, ownCallsign: '' }, undefined, {
      cloud: watchingCloud(),
      lookup: async () => '',
    });
    expect(noOwn).toEqual({
      ok: false,
      nivel: 'error',
      mensaje: 'Completá tu indicativo en Varlune antes de importar.',
    });
    expect(reads).toBe(0);
  });

  it("the largest file read can decode to exactly the reader's limit (a byte-order mark and three-byte characters)", () => {
    const bytes = Buffer.alloc(ADIF_MAX_FILE_BYTES);
    bytes.set([0xef, 0xbb, 0xbf]);
    for (let at = 3; at < bytes.length; at += 3) bytes.set([0xe0, 0xa0, 0x80], at);
    expect(new TextDecoder().decode(bytes).length).toBe(ADIF_MAX_CHARS);
  });

  it('shows the period error of an activation without a period, with nothing written', async () => {
    const cloud = watchingCloud();
    let writing = 0;
    const result = await importAdifFile({ text: records(3), name: 'f.adi' }, context, () => (writing += 1), {
      cloud,
      lookup: async () => '',
    });
    expect(writing).toBe(1); // the pre-checks passed
    expect(result).toEqual({
      ok: false,
      nivel: 'error',
      mensaje:
        'La actividad no tiene un período (fecha/hora de inicio y fin) configurado correctamente. Completá esos datos antes de registrar o importar QSOs.',
    });
    expect(cloud.calls).toEqual(['load ACT1']);
  });

  it('shows the general text for a failure without message', async () => {
    const cloud = { ...watchingCloud(), loadActivation: () => Promise.reject(new Error('')) };
    const result = await importAdifFile({ text: records(1), name: null }, context, undefined, {
      cloud,
      lookup: async () => '',
    });
    expect(result).toEqual({ ok: false, nivel: 'error', mensaje: 'Error al importar el archivo ADIF.' });
  });

  it('writes the limit into the warning', () => {
    expect(tooManyRecordsText(12000)).toContain('12000 QSOs (límite para importación directa: 500)');
  });
});

describe('importAdif without records', () => {
  it('returns the reader counts and touches no cloud', async () => {
    const cloud = watchingCloud();
    const summary = await importAdif('ACT1', '<NAME:3>Ana<EOR><NAME:3>Bob', 'u1', { importBatchId: 'abc' }, cloud);
    expect(summary).toMatchObject({
      totalDetectados: 0,
      totalBruto: 2,
      importados: 0,
      danados: 2,
      importBatchId: 'abc',
      danadosMuestra: [
        { motivo: 'sin_call', fragmento: '<NAME:3>Ana' },
        { motivo: 'sin_call', fragmento: '<NAME:3>Bob' },
      ],
    });
    expect(cloud.calls).toEqual([]);
  });

  it.each([
    ['', 'abc'],
    ['A/B', 'abc'],
    ['ACT1', 'x/y'],
    ['ACT1', ''],
  ])(
    'refuses activation id %j or batch id %j that would address another document',
    async (activationId, importBatchId) => {
      const cloud = watchingCloud();
      await expect(importAdif(activationId, '<CALL:4>LU1A', 'u1', { importBatchId }, cloud)).rejects.toThrow(/Invalid/);
      expect(cloud.calls).toEqual([]);
    },
  );
});

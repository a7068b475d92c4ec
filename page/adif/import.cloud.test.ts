// ADIF import and export through the real Firebase SDK against a running
// localcloud, signed in as the demo operator.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inMemoryPersistence } from 'firebase/auth';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { loadActivation } from '../cloud/model';
import { configureCloud } from '../cloud/services';
import { signInWithPassword } from '../cloud/session';
import { commitBatch, type BatchWrite } from '../cloud/store';
import { DEMO_EMAIL, DEMO_PASSWORD, startLocalcloud, type LocalcloudHandle } from '../test-support/localcloud';
import { exportAdif } from './export';
import { importAdif, importAdifFile, qrzName, type ImportCloud, type ImportContext } from './import';
import { parseAdif } from './reader';

let cloud: LocalcloudHandle;
let uid: string;
let activationCounter = 0;

beforeAll(async () => {
  cloud = await startLocalcloud();
  configureCloud({ emulatorOrigin: cloud.origin, persistence: inMemoryPersistence });
  uid = (await signInWithPassword(DEMO_EMAIL, DEMO_PASSWORD)).uid;
});

afterAll(async () => {
  await cloud?.stop();
});

beforeEach(async () => {
  await cloud.clearFaults();
});

const FIXTURES = join(__dirname, '../../tests/fixtures/adif');

/** A fresh activation running from 1 May 2024 10:00 to 2 May 2024 18:00 UTC. */
async function newActivation(): Promise<string> {
  activationCounter += 1;
  const id = `t-adif-${activationCounter}`;
  await cloud.put(`activaciones/${id}`, {
    nombre: 'Importación de prueba',
    estado: 'en_curso',
    entidadId: null,
    organizadorUid: uid,
    organizadorIndicativo: 'QZ1DEM',
    fechaInicio: { $timestamp: '2024-05-01T00:00:00Z' },
    horaInicio: '10:00',
    fechaFin: { $timestamp: '2024-05-02T00:00:00Z' },
    horaFin: '18:00',
  });
  // The demo operator also operates QZ5RCP and LU9VAR there, as the import contexts below say.
  for (const station of ['QZ5RCP', 'LU9VAR']) {
    await cloud.put(`activaciones/${id}/colaboradores/${station}`, { indicativo: station, operadoresUids: [uid] });
  }
  return id;
}

function contextFor(activationId: string, station = 'QZ1DEM'): ImportContext {
  return { activationId, uid, ownCallsign: 'qz1dem', station, authorisedStations: ['QZ1DEM', 'QZ5RCP'] };
}

/** n records of distinct calls inside the period, with names so no lookups run. */
function adifOf(n: number, extra = ''): string {
  const lines = ['<ADIF_VER:5>3.1.0 <EOH>'];
  for (let i = 0; i < n; i += 1) {
    const call = `QZ${i % 10}A${String.fromCharCode(65 + (i % 26))}${String.fromCharCode(65 + (Math.floor(i / 26) % 26))}`;
    lines.push(
      `<CALL:${call.length}>${call} <QSO_DATE:8>20240501 <TIME_ON:4>1200 <BAND:3>20m <MODE:3>SSB <NAME:3>Ana${extra} <EOR>`,
    );
  }
  return lines.join('\r\n');
}

async function qsosOf(activationId: string) {
  return cloud.collection(`activaciones/${activationId}/qsos`);
}

describe('importAdifFile against localcloud', () => {
  it('refuses 501 records with the warning before any cloud request', async () => {
    const activationId = await newActivation();
    // Any request to the store or the functions would now fail.
    await cloud.inject('firestore', { status: 503, count: Infinity });
    await cloud.inject('functions', { status: 503, count: Infinity });
    const outcome = await importAdifFile({ text: adifOf(501), name: 'grande.adi' }, contextFor(activationId));
    expect(outcome).toEqual({
      ok: false,
      nivel: 'aviso',
      mensaje:
        'El archivo contiene 501 QSOs (límite para importación directa: 500). Importá este archivo desde la versión web, que soporta el flujo de aprobación del organizador para lotes grandes.',
    });
    await cloud.clearFaults();
    expect(await qsosOf(activationId)).toEqual([]);
  });

  it('imports 500 records in two batches of 499 and 1, and leaves the import record', async () => {
    const activationId = await newActivation();
    const batches: number[] = [];
    const counting: ImportCloud = {
      loadActivation,
      commitBatch: async (writes: readonly BatchWrite[]) => {
        batches.push(writes.length);
        await commitBatch(writes);
      },
      createDocument: (await import('../cloud/model')).createDocument,
    };
    const outcome = await importAdifFile(
      { text: adifOf(500), name: 'quinientos.adi' },
      contextFor(activationId),
      undefined,
      {
        lookup: qrzName,
        cloud: counting,
      },
    );
    expect(outcome).toMatchObject({ ok: true, summary: { totalDetectados: 500, totalBruto: 500, importados: 500 } });
    expect(batches).toEqual([499, 1]);
    expect(await qsosOf(activationId)).toHaveLength(500);

    const summary = outcome!.ok ? outcome!.summary : null;
    const batchId = summary!.importBatchId!;
    expect(batchId).toMatch(/^[0-9a-f]{32}$/);
    const record = await cloud.written(`activaciones/${activationId}/importacionesAdif/${batchId}`);
    expect(record?.data).toMatchObject({
      activacionId: activationId,
      importBatchId: batchId,
      tipo: 'adif',
      nombreArchivo: 'quinientos.adi',
      subidoPorUid: uid,
      indicativoColaborador: 'QZ1DEM',
      estado: 'procesado',
      totalDetectados: 500,
      totalBruto: 500,
      importados: 500,
      actualizados: 0,
      duplicadosInternos: 0,
      duplicadosExistentes: 0,
      noDeduplicables: 0,
      rechazados: 0,
      duplicadosMuestra: [],
      creadoEn: { $timestamp: expect.stringMatching(/Z$/) },
    });
  });

  it('imports a realistic file: stations, periods, names looked up once per call, times and fields', async () => {
    const activationId = await newActivation();
    const header = 'Exported by a field logger\r\n<ADIF_VER:5>3.1.4 <PROGRAMID:8>FieldLog <EOH>\r\n';
    const records = [
      // Ten nameless contacts with one call found in the call book: one lookup.
      ...Array.from(
        { length: 10 },
        (_, i) =>
          `<call:6>qz7abc <qso_date:8>20240501 <time_on:6>12${String(i).padStart(2, '0')}56 <band:3>40M <mode:3>usb <freq:5>7,155`,
      ),
      // OPERATOR names the station.
      '<CALL:6>QZ7DEF <QSO_DATE:10>2024-05-02 <TIME_ON:5>17:59 <OPERATOR:6>QZ5RCP <NAME:8>Graciela <CQZ:2>13 <GRIDSQUARE:4>GF11 <COUNTRY:9>Argentina <RST_SENT:3>599',
      // A station the user may not log for.
      '<CALL:6>QZ7GHI <QSO_DATE:8>20240501 <TIME_ON:4>1300 <STATION_CALLSIGN:6>QZ8CSI',
      // Before and after the period.
      '<CALL:6>QZ7KLM <QSO_DATE:8>20240501 <TIME_ON:4>0959',
      '<CALL:6>QZ7KLM <QSO_DATE:8>20240502 <TIME_ON:4>1801',
      // A date that normalisation removes, and an invalid call.
      '<CALL:6>QZ2XYZ <QSO_DATE:10>05/06/2024 <TIME_ON:4>1200',
      '<CALL:4>QZZZ <QSO_DATE:8>20240501 <TIME_ON:4>1200',
      // Not in the call book: the lookup fails and changes nothing.
      '<CALL:6>QZ9NOB <QSO_DATE:8>20240501 <TIME_ON:4>1400',
      // No call at all.
      '<QSO_DATE:8>20240501 <TIME_ON:4>1500 <COMMENT:7>sin CALL',
    ];
    const text = header + records.join(' <EOR>\r\n');
    const lookups: string[] = [];
    const outcome = await importAdifFile({ text, name: 'campo.adi' }, contextFor(activationId), undefined, {
      lookup: (call) => {
        lookups.push(call);
        return qrzName(call);
      },
    });
    expect(lookups.sort()).toEqual(['QZ7ABC', 'QZ9NOB']);
    expect(outcome?.ok).toBe(true);
    const summary = outcome!.ok ? outcome!.summary : null;
    expect(summary).toMatchObject({
      totalDetectados: 17,
      totalBruto: 18,
      importados: 12,
      rechazados: 2,
      rechazadosNoAutorizado: 1,
      rechazadosIndicativoInvalido: 1,
      rechazadosSinActivador: 0,
      fueraDePeriodo: 2,
      fueraDePeriodoAntes: 1,
      fueraDePeriodoDespues: 1,
      fechaHoraInvalida: 1,
      fechaQSOInvalida: 1,
      horaQSOInvalida: 0,
      danados: 1,
      danadosMuestra: [{ motivo: 'sin_call', fragmento: '<QSO_DATE:8>20240501 <TIME_ON:4>1500 <COMMENT:7>sin CALL' }],
      corregidos: 17, // every accepted record: lower-case calls, four-digit or colon times, loose dates
    });
    expect(summary!.rechazadosMuestra.map((r) => r.motivo)).toEqual(['estacion_no_autorizada', 'indicativo_invalido']);

    const stored = (await qsosOf(activationId)).map((d) => d.data);
    expect(stored).toHaveLength(12);
    const abc = stored.filter((q) => q.indicativoCazador === 'QZ7ABC');
    expect(abc).toHaveLength(10);
    expect(abc.every((q) => q.nombreCazador === 'Carlos Alberto Bustos')).toBe(true);
    expect(abc.map((q) => q.hora).sort()).toEqual(
      Array.from({ length: 10 }, (_, i) => `12:${String(i).padStart(2, '0')}`),
    );
    expect(abc[0]).toMatchObject({
      indicativoActivador: 'QZ1DEM',
      banda: '40m',
      modo: 'SSB',
      frecuencia: '7.155',
      fecha: { $timestamp: expect.stringMatching(/^2024-05-01T00:00:00(\.0+)?Z$/) },
      rstEnviado: '59',
      rstRecibido: '59',
      gridsquare: null,
      pais: null,
      zonaCQ: null,
      estado: 'pendiente',
      fuenteImportacion: 'adif',
      importBatchId: summary!.importBatchId,
      nombreArchivo: 'campo.adi',
      cantidadTotalArchivo: 17,
      importadoPorUid: uid,
      registradoPorUid: uid,
      creadoPorIndicativo: 'QZ1DEM',
      creadoDesdePerfilTipo: 'personal',
      creadoDesdePerfilId: null,
      creadoDesdePerfilIndicativo: 'QZ1DEM',
      creadoDesdePerfilNombre: null,
      creadoEn: { $timestamp: expect.any(String) },
      actualizadoEn: { $timestamp: expect.any(String) },
    });
    expect(stored.find((q) => q.indicativoCazador === 'QZ7DEF')).toMatchObject({
      indicativoActivador: 'QZ5RCP',
      hora: '17:59',
      fecha: { $timestamp: expect.stringMatching(/^2024-05-02T00:00:00(\.0+)?Z$/) },
      nombreCazador: 'Graciela',
      zonaCQ: 13,
      gridsquare: 'GF11',
      pais: 'Argentina',
      rstEnviado: '599',
    });
    expect(stored.find((q) => q.indicativoCazador === 'QZ9NOB')).toMatchObject({ nombreCazador: '' });
  });

  it('stores every contact twice when the same file is imported twice', async () => {
    const activationId = await newActivation();
    const file = { text: readFileSync(join(FIXTURES, 'contest-logger-crlf.adi'), 'utf8'), name: 'contest.adi' };
    const context = { ...contextFor(activationId, 'LU9VAR'), authorisedStations: ['LU9VAR'] };
    const first = await importAdifFile(file, context);
    const second = await importAdifFile(file, context);
    expect(first).toMatchObject({ ok: true, summary: { importados: 3 } });
    expect(second).toMatchObject({ ok: true, summary: { importados: 3 } });
    const calls = (await qsosOf(activationId)).map((d) => d.data.indicativoCazador).sort();
    expect(calls).toEqual(['CX3ZZZ', 'CX3ZZZ', 'LU1AA', 'LU1AA', 'PY2XX', 'PY2XX']);
    const imports = await cloud.collection(`activaciones/${activationId}/importacionesAdif`);
    expect(imports).toHaveLength(2);
  });

  it('refuses an activation without a valid period and writes nothing', async () => {
    const activationId = await newActivation();
    await cloud.put(`activaciones/${activationId}`, {
      fechaInicio: { $timestamp: '2024-05-01T00:00:00Z' },
      horaInicio: '9:00',
      fechaFin: { $timestamp: '2024-05-02T00:00:00Z' },
      horaFin: '18:00',
    });
    const outcome = await importAdifFile({ text: adifOf(2), name: 'x.adi' }, contextFor(activationId));
    expect(outcome).toEqual({
      ok: false,
      nivel: 'error',
      mensaje:
        'La actividad no tiene un período (fecha/hora de inicio y fin) configurado correctamente. Completá esos datos antes de registrar o importar QSOs.',
    });
    expect(await qsosOf(activationId)).toEqual([]);
    expect(await cloud.collection(`activaciones/${activationId}/importacionesAdif`)).toEqual([]);
  });

  it('keeps the batches committed before a failing one and writes no import record', async () => {
    const activationId = await newActivation();
    let commits = 0;
    const failingSecond: ImportCloud = {
      loadActivation,
      commitBatch: async (writes) => {
        commits += 1;
        if (commits === 2) await cloud.inject('firestore', { status: 503 });
        await commitBatch(writes);
      },
      createDocument: (await import('../cloud/model')).createDocument,
    };
    await expect(
      importAdif(
        activationId,
        adifOf(500),
        uid,
        {
          indicativoPropio: 'QZ1DEM',
          activadorFallback: 'QZ1DEM',
          colaboradoresPermitidos: ['QZ1DEM'],
          importBatchId: 'a'.repeat(32),
        },
        failingSecond,
      ),
    ).rejects.toMatchObject({ code: 'unavailable' });
    expect(await qsosOf(activationId)).toHaveLength(499);
    expect(await cloud.collection(`activaciones/${activationId}/importacionesAdif`)).toEqual([]);
  });
});

describe('an import that fails after writing QSOs', () => {
  // The cloud answers "unavailable" from the given write on (1: the first
  // batch, 2: the second, 3: the import record after both).
  async function importFailingFrom(failingWrite: number, records: number) {
    const activationId = await newActivation();
    const { createDocument } = await import('../cloud/model');
    let write = 0;
    const failing = async <T>(run: () => Promise<T>): Promise<T> => {
      write += 1;
      if (write >= failingWrite) await cloud.inject('firestore', { status: 503 });
      return run();
    };
    const outcome = await importAdifFile(
      { text: adifOf(records), name: 'log.adi' },
      contextFor(activationId),
      undefined,
      {
        lookup: qrzName,
        cloud: {
          loadActivation,
          commitBatch: (writes) => failing(() => commitBatch(writes)),
          createDocument: (...args) => failing(() => createDocument(...args)),
        },
      },
    );
    return { outcome, stored: (await qsosOf(activationId)).length };
  }

  it.each([
    [
      'the import record',
      3,
      500,
      'aviso',
      'Se importaron los 500 QSOs, pero no se pudo guardar el registro de la importación: ',
    ],
    ['the second batch', 2, 499, 'error', 'Se importaron 499 de 500 QSOs; el resto no: '],
  ])(
    'says how many went in when %s fails, and warns against importing again',
    async (_what, from, stored, nivel, start) => {
      const result = await importFailingFrom(from, 500);
      expect(result.stored).toBe(stored);
      expect(result.outcome).toMatchObject({ ok: false, nivel, escritos: stored });
      const mensaje = result.outcome!.ok ? '' : result.outcome!.mensaje;
      expect(mensaje.startsWith(start)).toBe(true);
      expect(mensaje.endsWith('No vuelvas a importar el archivo: duplicaría los QSOs ya importados.')).toBe(true);
    },
  );

  it('is a plain failure when nothing was written', async () => {
    const result = await importFailingFrom(1, 3);
    expect(result.stored).toBe(0);
    expect(result.outcome).toMatchObject({ ok: false, nivel: 'error' });
    expect(result.outcome).not.toHaveProperty('escritos');
  });
});

describe('exportAdif against localcloud', () => {
  it('exports every QSO but the deleted ones, newest first, and reads back what was imported', async () => {
    const activationId = await newActivation();
    await importAdifFile(
      { text: readFileSync(join(FIXTURES, 'contest-logger-crlf.adi'), 'utf8'), name: 'contest.adi' },
      { ...contextFor(activationId, 'LU9VAR'), authorisedStations: ['LU9VAR'] },
    );
    const base = {
      indicativoActivador: 'QZ1DEM',
      banda: '40m',
      modo: 'CW',
      fecha: { $timestamp: '2024-05-02T00:00:00Z' },
      rstEnviado: '599',
      rstRecibido: '579',
      registradoPorUid: uid,
    };
    await cloud.put(`activaciones/${activationId}/qsos/eliminado00000000000`, {
      ...base,
      indicativoCazador: 'QZ7DEL',
      hora: '10:00',
      estado: 'eliminado',
    });
    await cloud.put(`activaciones/${activationId}/qsos/duplicado00000000000`, {
      ...base,
      indicativoCazador: 'QZ7DUP',
      hora: '11:00',
      estado: 'duplicado',
      localidad: 'Neuquén',
      nombreCazador: 'Héctor',
    });
    await cloud.put(`activaciones/${activationId}/qsos/sinhora000000000000`, {
      ...base,
      indicativoCazador: 'QZ7NOH',
      estado: 'pendiente',
      zonaCQ: 0,
    });

    const text = await exportAdif(activationId);
    expect(text.startsWith('ADIF Export — Varlune\r\n<ADIF_VER:5>3.1.0\r\n<EOH>\r\n\r\n')).toBe(true);
    expect(text.endsWith('<EOR>')).toBe(true);
    expect(text).not.toContain('QZ7DEL');

    const records = parseAdif(text).records;
    expect(records.map((r) => r.CALL)).toEqual(['QZ7DUP', 'QZ7NOH', 'PY2XX', 'CX3ZZZ', 'LU1AA']);
    expect(text).toContain(
      '<CALL:6>QZ7DUP <BAND:3>40m <MODE:2>CW <QSO_DATE:8>20240502 <TIME_ON:4>1100 <RST_SENT:3>599 <RST_RCVD:3>579 <NAME:6>Héctor <QTH:7>Neuquén <STATION_CALLSIGN:6>QZ1DEM <EOR>',
    );
    expect(text).toContain(
      '<CALL:6>QZ7NOH <BAND:3>40m <MODE:2>CW <QSO_DATE:8>20240502 <TIME_ON:4>0000 <RST_SENT:3>599 <RST_RCVD:3>579 <STATION_CALLSIGN:6>QZ1DEM <EOR>',
    );
    expect(records.find((r) => r.CALL === 'LU1AA')).toMatchObject({
      QSO_DATE: '20240501',
      TIME_ON: '143200',
      BAND: '20m',
      MODE: 'SSB',
      FREQ: '14.25',
      RST_SENT: '59',
      RST_RCVD: '57',
      GRIDSQUARE: 'GF05',
      COUNTRY: 'Argentina',
      CQZ: '13',
      NAME: 'Carlos',
      STATION_CALLSIGN: 'LU9VAR',
    });
  });

  it('fails when the read fails', async () => {
    const activationId = await newActivation();
    await cloud.inject('firestore', { status: 403 });
    await expect(exportAdif(activationId)).rejects.toMatchObject({ code: 'permission-denied' });
  });
});

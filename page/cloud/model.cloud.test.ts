// The data model's reads and writes through the real Firebase SDK against a
// running localcloud, signed in as the demo operator.
import { inMemoryPersistence } from 'firebase/auth';
import { Timestamp } from 'firebase/firestore/lite';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startLocalcloud, type LocalcloudHandle } from '../test-support/localcloud';
import { cloudErrorText } from './errors';
import {
  createDocument,
  limitTo,
  listActivationQsos,
  listAdministeredEntities,
  listCollaboratedActivations,
  listCollaborators,
  listCoorganisedActivations,
  listEntityActivations,
  listPersonalActivations,
  listStationQsos,
  loadActivation,
  loadEntity,
  orderByField,
  queryDocuments,
  readDocument,
  whereField,
  type QueryEntry,
} from './model';
import { configureCloud } from './services';
import { signInWithPassword } from './session';
import { commitBatch, deleteDocument, updateDocument } from './store';
import { controlOf, type Control } from './testControl.fixture';

let cloud: LocalcloudHandle;
let control: Control;
let uid: string;

beforeAll(async () => {
  cloud = await startLocalcloud();
  control = controlOf(cloud.origin);
  configureCloud({ emulatorOrigin: cloud.origin, persistence: inMemoryPersistence });
  uid = (await signInWithPassword('demo@varlune.test', 'varlune-demo')).uid;
});

afterAll(async () => {
  await cloud?.stop();
});

beforeEach(async () => {
  await control.clearFaults();
});

/** A personal activation of the demo operator: they may read it and log for QZ1DEM there. */
async function ownActivation(id: string): Promise<void> {
  await control.put(`activaciones/${id}`, { nombre: 'Prueba', organizadorUid: uid, entidadId: null });
}

const day = (iso: string) => ({ $timestamp: `${iso}T00:00:00Z` });
const at = (iso: string) => ({ $timestamp: iso });

describe('generic operations', () => {
  beforeAll(async () => {
    for (const id of ['t-gen', 't-read', 't-query', 't-batch']) await ownActivation(id);
  });

  it('createDocument with an id replaces the document there and stamps creadoEn with server time', async () => {
    const path = `activaciones/t-gen/qsos`;
    await control.put(`${path}/fixed`, { registradoPorUid: uid, indicativoActivador: 'QZ1DEM', old: true });
    const id = await createDocument(
      path,
      { registradoPorUid: uid, indicativoActivador: 'QZ1DEM', indicativoCazador: 'LU1AAA', creadoEn: 'cliente' },
      'fixed',
    );
    expect(id).toBe('fixed');
    const stored = await control.read(`${path}/fixed`);
    expect(stored).toMatchObject({ registradoPorUid: uid, indicativoCazador: 'LU1AAA' });
    expect(stored).not.toHaveProperty('old');
    expect(stored?.creadoEn).toEqual({ $timestamp: expect.stringMatching(/Z$/) });
  });

  it('createDocument without an id adds a document with a store-made id', async () => {
    const id = await createDocument('activaciones/t-gen/qsos', {
      registradoPorUid: uid,
      indicativoActivador: 'QZ1DEM',
    });
    expect(id).toMatch(/^[A-Za-z0-9]{20}$/);
    expect(await control.read(`activaciones/t-gen/qsos/${id}`)).toMatchObject({ registradoPorUid: uid });
  });

  it('readDocument gives id and fields, timestamps as timestamps, or null when absent', async () => {
    await control.put('activaciones/t-read', {
      nombre: 'Lectura',
      fechaInicio: day('2024-05-10'),
      entidadId: null,
      organizadorUid: uid,
    });
    const record = await readDocument('activaciones', 't-read');
    expect(record).toMatchObject({ id: 't-read', nombre: 'Lectura', entidadId: null });
    expect(record?.fechaInicio).toBeInstanceOf(Timestamp);
    // Entities are readable by every user, so a missing one reads as absent.
    expect(await readDocument('entidades', 't-nothing-here')).toBeNull();
  });

  it('refuses an id that would reach another path', async () => {
    await expect(readDocument('activaciones', 't-read/qsos/x')).rejects.toThrow(/Invalid document id/);
    await expect(createDocument('usuarios', {}, '')).rejects.toThrow(/Invalid document id/);
  });

  it('queryDocuments filters, orders and limits, and ignores unknown entries', async () => {
    for (const [id, n] of [
      ['q1', 3],
      ['q2', 1],
      ['q3', 2],
      ['q4', 5],
    ] as const) {
      await control.put(`activaciones/t-query/colaboradores/${id}`, { grupo: id === 'q4' ? 'b' : 'a', n });
    }
    const entries = [
      whereField('grupo', '==', 'a'),
      { kind: 'startAt', value: 2 } as unknown as QueryEntry,
      orderByField('n', 'desc'),
      limitTo(2),
    ];
    const found = await queryDocuments<{ n: number }>('activaciones/t-query/colaboradores', entries);
    expect(found.map((d) => [d.id, d.n])).toEqual([
      ['q1', 3],
      ['q3', 2],
    ]);
  });

  it('updateDocument of an absent document fails with not-found', async () => {
    await expect(updateDocument('activaciones/t-gen/qsos/absent', { registradoPorUid: uid })).rejects.toMatchObject({
      code: 'not-found',
    });
  });

  it('deleteDocument removes the document', async () => {
    await control.put('activaciones/t-gen/qsos/gone', { registradoPorUid: uid, indicativoActivador: 'QZ1DEM' });
    await deleteDocument('activaciones/t-gen/qsos/gone');
    expect(await control.read('activaciones/t-gen/qsos/gone')).toBeNull();
  });

  it('commitBatch writes all or nothing', async () => {
    const data = { registradoPorUid: uid, indicativoActivador: 'QZ1DEM' };
    const good = { kind: 'set', path: 'activaciones/t-batch/qsos/ok', data } as const;
    const foreign = {
      kind: 'set',
      path: 'activaciones/t-batch/qsos/foreign',
      data: { ...data, registradoPorUid: 'someone-else' },
    } as const;
    await expect(commitBatch([good, foreign])).rejects.toMatchObject({ code: 'permission-denied' });
    expect(await control.read('activaciones/t-batch/qsos/ok')).toBeNull();

    await commitBatch([good, { kind: 'set', path: 'activaciones/t-batch/qsos/ok2', data }]);
    expect(await control.list('activaciones/t-batch/qsos')).toHaveLength(2);
  });

  it('commitBatch refuses more than 499 writes before sending anything', async () => {
    const writes = Array.from({ length: 500 }, (_, i) => ({
      kind: 'delete' as const,
      path: `activaciones/t-batch/qsos/x${i}`,
    }));
    await expect(commitBatch(writes)).rejects.toBeInstanceOf(RangeError);
  });
});

describe('QSO listings', () => {
  const act = 'activaciones/t-qsos';
  beforeAll(async () => {
    await ownActivation('t-qsos');
    const qsos: Record<string, Record<string, unknown>> = {
      late: { fecha: day('2024-05-10'), hora: '23:59', indicativoActivador: 'QZ1DEM', estado: 'pendiente' },
      early: { fecha: day('2024-05-10'), hora: '00:00', indicativoActivador: 'QZ1DEM', estado: 'pendiente' },
      before: { fecha: day('2024-05-09'), hora: '12:00', indicativoActivador: 'LU9OTR', estado: 'duplicado' },
      deleted: { fecha: day('2024-05-11'), hora: '10:00', indicativoActivador: 'QZ1DEM', estado: 'eliminado' },
      undated: { hora: '10:00', indicativoActivador: 'QZ1DEM', estado: 'pendiente' },
    };
    for (const [id, data] of Object.entries(qsos)) {
      await control.put(`${act}/qsos/${id}`, { registradoPorUid: uid, ...data });
    }
  });

  it('listActivationQsos leaves out deleted QSOs and puts the newest first', async () => {
    expect((await listActivationQsos('t-qsos')).map((q) => q.id)).toEqual(['late', 'early', 'before', 'undated']);
  });

  it('listStationQsos takes the station trimmed and upper-cased', async () => {
    expect((await listStationQsos('t-qsos', ' qz1dem ')).map((q) => q.id)).toEqual(['late', 'early', 'undated']);
  });

  it('listStationQsos with a blank call sign answers empty without a query', async () => {
    // The next store request would fail: an empty answer proves none was sent.
    await control.fault('firestore', { status: 503, count: 1 });
    expect(await listStationQsos('t-qsos', '   ')).toEqual([]);
    await expect(listActivationQsos('t-qsos')).rejects.toMatchObject({ code: 'unavailable' });
  });
});

describe('activation and entity reads', () => {
  beforeAll(async () => {
    await control.put('activaciones/t-pers-old', {
      organizadorUid: uid,
      entidadId: null,
      creadoEn: at('2024-01-01T00:00:00Z'),
    });
    await control.put('activaciones/t-pers-new', {
      organizadorUid: uid,
      entidadId: null,
      creadoEn: at('2024-02-01T00:00:00Z'),
    });
    await control.put('activaciones/t-pers-ent', {
      organizadorUid: uid,
      entidadId: 't-ent',
      creadoEn: at('2024-03-01T00:00:00Z'),
    });
    await control.put('activaciones/t-ent-old', {
      organizadorUid: 'x',
      entidadId: 't-ent',
      creadoEn: at('2023-01-01T00:00:00Z'),
    });
    await control.put('entidades/t-ent', {
      nombre: 'Entidad de prueba',
      admins: ['someone', uid],
      activacionesCoorganizadas: ['t-pers-old', 't-no-such-activation', 't-ent-old'],
    });
    await control.put('entidades/t-ent-nolist', {
      nombre: 'Sin lista',
      admins: ['someone'],
      activacionesCoorganizadas: 'no',
    });
  });

  it("listPersonalActivations keeps the user's own activations without entity, newest first", async () => {
    const ids = (await listPersonalActivations(uid)).map((a) => a.id);
    expect(ids.indexOf('t-pers-new')).toBeLessThan(ids.indexOf('t-pers-old'));
    expect(ids).toContain('t-pers-old');
    expect(ids).not.toContain('t-pers-ent');
  });

  it("listEntityActivations lists the entity's activations, newest first", async () => {
    expect((await listEntityActivations('t-ent')).map((a) => a.id)).toEqual(['t-pers-ent', 't-ent-old']);
  });

  it('listCoorganisedActivations skips ids that no longer exist', async () => {
    expect((await listCoorganisedActivations('t-ent')).map((a) => a.id)).toEqual(['t-pers-old', 't-ent-old']);
    expect(await listCoorganisedActivations('t-ent-nolist')).toEqual([]);
    expect(await listCoorganisedActivations('t-no-such-entity')).toEqual([]);
  });

  it('listAdministeredEntities finds the entities whose admins hold the uid', async () => {
    const ids = (await listAdministeredEntities(uid)).map((e) => e.id);
    expect(ids).toContain('t-ent');
    expect(ids).not.toContain('t-ent-nolist');
  });

  it('listAdministeredEntities and loadEntity answer empty ids without a query', async () => {
    await control.fault('firestore', { status: 503, count: 1 });
    expect(await listAdministeredEntities('')).toEqual([]);
    expect(await loadEntity('')).toBeNull();
    await expect(loadEntity('t-ent')).rejects.toMatchObject({ code: 'unavailable' });
  });

  it('listCollaborators completes absent fields with their defaults, oldest first', async () => {
    await control.put('activaciones/t-colab/colaboradores/b', {
      indicativo: 'LU2BBB',
      uid: 'u2',
      entidadId: 'e2',
      estado: 'pendiente',
      operadoresUids: [uid],
      creadoEn: at('2024-01-02T00:00:00Z'),
    });
    await control.put('activaciones/t-colab/colaboradores/a', {
      indicativo: 'LU1AAA',
      creadoEn: at('2024-01-01T00:00:00Z'),
    });
    const list = await listCollaborators('t-colab');
    expect(list.map(({ creadoEn: _c, ...rest }) => rest)).toEqual([
      { id: 'a', indicativo: 'LU1AAA', uid: null, entidadId: null, estado: 'confirmado', operadoresUids: [] },
      { id: 'b', indicativo: 'LU2BBB', uid: 'u2', entidadId: 'e2', estado: 'pendiente', operadoresUids: [uid] },
    ]);
  });
});

describe('listCollaboratedActivations', () => {
  beforeAll(async () => {
    await control.put('activaciones/t-colab-yes', { nombre: 'Colaborada', estado: 'en_curso' });
    await control.put('activaciones/t-colab-yes/colaboradores/c', { indicativo: 'QZ1DEM', uid, estado: 'confirmado' });
    // A collaborator entry whose activation document no longer exists.
    await control.put('activaciones/t-colab-gone/colaboradores/c', { indicativo: 'QZ1DEM', uid, estado: 'confirmado' });
  });

  it('loads the listed activations with their listed ids and drops those that no longer exist', async () => {
    const ids = (await listCollaboratedActivations()).map((a) => a.id);
    expect(ids).toContain('t-colab-yes');
    expect(ids).not.toContain('t-colab-gone');
    expect((await loadActivation('t-colab-yes'))?.nombre).toBe('Colaborada');
  });

  it('fails as a whole when the function call fails', async () => {
    await control.fault('functions', { status: 500, count: 1 });
    await expect(listCollaboratedActivations()).rejects.toMatchObject({ code: 'functions/internal' });
  });

  it('fails as a whole when one of the loads fails', async () => {
    await control.fault('firestore', { status: 403, count: 1 });
    await expect(listCollaboratedActivations()).rejects.toMatchObject({ code: 'permission-denied' });
  });
});

describe('store failures as the user reads them', () => {
  it.each([
    [503, 'El servicio no está disponible en este momento. Intenta de nuevo.'],
    [403, 'No tienes permiso para realizar esta acción.'],
    [504, 'La operación demoró demasiado. Intenta de nuevo.'],
  ])('HTTP %d', async (status, text) => {
    await control.fault('firestore', { status, count: 1 });
    const failure = await loadActivation('t-read').catch((e: unknown) => e);
    expect(cloudErrorText(failure, 'test')).toBe(text);
  });
});

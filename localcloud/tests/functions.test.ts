// The three callable functions against localcloud with the real SDK, and the
// error codes the page sees from them.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { signInWithEmailAndPassword, signOut } from 'firebase/auth';
import { httpsCallable } from 'firebase/functions';
import {
  DEMO_EMAIL,
  DEMO_PASSWORD,
  DEMO_UID,
  startLocalcloud,
  type LocalcloudHandle,
} from '../../page/test-support/localcloud';
import { connectClients, errorCode, type Clients } from './support';

let cloud: LocalcloudHandle;
let c: Clients;

beforeAll(async () => {
  cloud = await startLocalcloud();
  c = connectClients(cloud);
});
afterAll(async () => {
  await c.close();
  await cloud.stop();
});
beforeEach(async () => {
  await cloud.reset();
  await signInWithEmailAndPassword(c.auth, DEMO_EMAIL, DEMO_PASSWORD);
});
afterEach(async () => {
  await cloud.clearFaults();
});

const call = (name: string, payload?: unknown) => httpsCallable(c.functions, name)(payload);

describe('listarActivacionesColaboradas', () => {
  it.each([
    // As collaborator uid and in operadoresUids; the deleted activation is still listed.
    [DEMO_EMAIL, ['act-borrada', 'act-faros-costa', 'act-semana-antartica']],
    // A collaborator document without operadoresUids.
    ['operadora@varlune.test', ['act-faros-costa']],
    ['sinindicativo@varlune.test', []],
  ])('lists each activation of %s once', async (email, expected) => {
    await signInWithEmailAndPassword(c.auth, email, DEMO_PASSWORD);
    const { data } = await call('listarActivacionesColaboradas');
    const ids = (data as { activaciones: { id: string }[] }).activaciones.map((a) => a.id);
    expect(ids.sort()).toEqual(expected);
  });
});

describe('qrzLookup', () => {
  const BUSTOS = {
    nombre_completo: 'Carlos Alberto Bustos',
    indicativo: 'QZ7ABC',
    email: 'cbustos@example.test',
    pais: 'Argentina',
    localidad: 'Bahía Blanca',
    grid: 'FF91',
  };

  it.each([
    ['QZ7ABC', BUSTOS],
    [' qz7abc ', BUSTOS],
    ['QZ7ABC/P', BUSTOS],
  ])('finds the book entry of %j', async (indicativo, expected) => {
    expect((await call('qrzLookup', { indicativo })).data).toEqual(expected);
  });

  it.each([
    [{ indicativo: 'QZ0NADA' }, 'functions/not-found'],
    [{ indicativo: '   ' }, 'functions/invalid-argument'],
    [undefined, 'functions/invalid-argument'],
  ])('fails for %j with %s', async (payload, code) => {
    expect(await errorCode(call('qrzLookup', payload))).toBe(code);
  });
});

describe('reportarErrorDesktop', () => {
  it('keeps the report with the caller, readable through the controls', async () => {
    const report = {
      reportId: 'b3c0b1de-5a1e-4e0c-9d7e-2f1f0c0a9b11',
      instalacionId: 'desconocida',
      versionApp: '0.1.3',
      sistemaOperativo: 'linux',
      arquitectura: 'x86_64',
      categoria: 'cat_error',
      mensaje: 'Sin respuesta del equipo',
      stack: null,
      timestampCliente: '2026-12-15T11:00:00.000Z',
      online: true,
      catFabricante: null,
      catModelo: null,
      catHamlibId: 3073,
      catPuerto: '/dev/ttyUSB0',
      hamlibVersion: null,
      qsosPendientes: null,
      contextoTecnico: { fase: 'poll' },
    };
    await expect(call('reportarErrorDesktop', report)).resolves.toBeTruthy();
    const stored = await cloud.reports();
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ uid: DEMO_UID, payload: report });
  });

  it('refuses a payload without reportId or categoria', async () => {
    expect(await errorCode(call('reportarErrorDesktop', { categoria: 'x' }))).toBe('functions/invalid-argument');
    expect(await cloud.reports()).toEqual([]);
  });
});

describe('failures', () => {
  it('refuses calls without a signed-in user', async () => {
    await signOut(c.auth);
    expect(await errorCode(call('qrzLookup', { indicativo: 'QZ7ABC' }))).toBe('functions/unauthenticated');
  });

  it('answers an unknown function with not-found', async () => {
    expect(await errorCode(call('noExiste'))).toBe('functions/not-found');
  });

  it.each([
    [{ status: 503 }, 'functions/unavailable'],
    [{ status: 500, message: 'se cayó' }, 'functions/internal'],
    [{ refuse: true }, 'functions/internal'],
  ])('an injected %j reaches the page as %s', async (fault, code) => {
    await cloud.inject('functions', fault);
    expect(await errorCode(call('listarActivacionesColaboradas'))).toBe(code);
    await expect(call('listarActivacionesColaboradas')).resolves.toBeTruthy();
  });
});

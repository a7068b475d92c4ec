// The platform-wide roster rule: with the flag on, administering an entity no
// longer grants its stations; the flag is read once and kept for the run.
import { inMemoryPersistence } from 'firebase/auth';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startLocalcloud, type LocalcloudHandle } from '../test-support/localcloud';
import { authorisedStations, rosterRequired } from './rules';
import { configureCloud } from './services';
import { signInWithPassword } from './session';
import { controlOf, type Control } from './testControl.fixture';

let cloud: LocalcloudHandle;
let control: Control;
let uid: string;

beforeAll(async () => {
  cloud = await startLocalcloud();
  control = controlOf(cloud.origin);
  configureCloud({ emulatorOrigin: cloud.origin, persistence: inMemoryPersistence });
  uid = (await signInWithPassword('demo@varlune.test', 'varlune-demo')).uid;
  await control.put('configuracionPlataforma/flags', { exigirRosterOperadores: true });
  await control.put('entidades/sinroster', { estado: 'activa', indicativo: 'LU5SIN' });
  await control.put('entidades/conroster', { estado: 'activa', indicativo: 'LU6CON' });
  await control.put(`entidades/conroster/operadoresIndicativo/${uid}`, {
    estado: 'activo',
    indicativosAutorizados: ['LU6CON'],
  });
});

afterAll(async () => {
  await cloud?.stop();
});

describe('roster flag on', () => {
  it('an administrator without a roster document gets no right; one with it does', async () => {
    const station = (entidadId: string, indicativo: string) => ({
      indicativo,
      entidadId,
      uid: null,
      estado: 'confirmado',
      operadoresUids: [],
    });
    const stations = await authorisedStations(
      { entidadId: 'x', organizadorUid: 'someone' },
      [station('sinroster', 'LU5SIN'), station('conroster', 'LU6CON')],
      ['sinroster', 'conroster'],
      null,
      { uid, indicativo: 'QZ1DEM' },
    );
    expect([...stations]).toEqual(['LU6CON']);
  });

  it('keeps the first answer for the rest of the run', async () => {
    await control.put('configuracionPlataforma/flags', { exigirRosterOperadores: false });
    expect(await rosterRequired()).toBe(true);
  });
});

// Which stations a user may log for, with the roster and entity documents
// read from localcloud through the real SDK. The platform's roster flag is
// off here; access.roster.cloud.test.ts covers it on (the flag is read once
// per run, so each setting needs its own run).
import { inMemoryPersistence } from 'firebase/auth';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startLocalcloud, type LocalcloudHandle } from '../test-support/localcloud';
import type { CollaboratorRecord } from './records';
import { authorisedStations, rosterRequired } from './rules';
import { configureCloud } from './services';
import { signInWithPassword } from './session';
import { controlOf } from './testControl.fixture';

let cloud: LocalcloudHandle;
let uid: string;

// Entities of the fixture: "club" is active, administered by the user, has an
// explicit roster for LU2ROS and a roster document for the user; "otro" is
// active without any roster document; "baja" is no longer active.
beforeAll(async () => {
  cloud = await startLocalcloud();
  const control = controlOf(cloud.origin);
  configureCloud({ emulatorOrigin: cloud.origin, persistence: inMemoryPersistence });
  uid = (await signInWithPassword('demo@varlune.test', 'varlune-demo')).uid;
  await control.put('configuracionPlataforma/flags', { exigirRosterOperadores: 'true' }); // text, not the boolean
  await control.put('entidades/club', {
    estado: 'activa',
    indicativo: 'LU1CLB',
    indicativosConRosterExplicito: ['LU2ROS', 'LU3NOL'],
  });
  await control.put(`entidades/club/operadoresIndicativo/${uid}`, {
    estado: 'activo',
    indicativosAutorizados: ['LU1CLB', 'LU2ROS'],
  });
  await control.put('entidades/otro', { estado: 'activa', indicativo: 'LU5OTR' });
  await control.put('entidades/baja', { estado: 'inactiva', indicativo: 'LU6BAJ' });
  await control.put('entidades/suspendido', { estado: 'activa', indicativo: 'LU7SUS' });
  await control.put(`entidades/suspendido/operadoresIndicativo/${uid}`, {
    estado: 'suspendido',
    indicativosAutorizados: ['LU7SUS'],
  });
});

afterAll(async () => {
  await cloud?.stop();
});

type Collaborator = Pick<CollaboratorRecord, 'indicativo' | 'uid' | 'entidadId' | 'estado' | 'operadoresUids'>;
const collaborator = (over: Partial<Collaborator>): Collaborator => ({
  indicativo: '',
  uid: null,
  entidadId: null,
  estado: 'confirmado',
  operadoresUids: [],
  ...over,
});

const personal = () => ({ entidadId: null, organizadorUid: uid });
const ofEntity = (entidadId: string) => ({ entidadId, organizadorUid: 'someone' });

describe('authorisedStations, roster flag off', () => {
  it('reads a flag that is not the boolean true as off', async () => {
    expect(await rosterRequired()).toBe(false);
  });

  const cases: {
    name: string;
    activation: () => { entidadId: string | null; organizadorUid: string };
    collaborators?: () => Collaborator[];
    admin?: string[];
    entity?: { indicativo: string } | null;
    own?: string;
    expected: string[];
  }[] = [
    { name: 'personal organiser gets the own call sign', activation: personal, own: ' qz1dem ', expected: ['QZ1DEM'] },
    { name: 'personal organiser without call sign gets nothing', activation: personal, own: '', expected: [] },
    {
      name: 'organiser of an entity activation is no personal organiser',
      activation: () => ({ entidadId: 'club', organizadorUid: uid }),
      entity: null,
      expected: [],
    },
    {
      name: 'confirmed collaborator gets the own call sign',
      activation: ofEntity.bind(null, 'x'),
      collaborators: () => [collaborator({ uid, indicativo: 'LU9COL' })],
      expected: ['QZ1DEM'],
    },
    {
      name: 'unconfirmed collaborator gets nothing',
      activation: ofEntity.bind(null, 'x'),
      collaborators: () => [collaborator({ uid, estado: 'pendiente', indicativo: 'LU9COL' })],
      expected: [],
    },
    {
      name: 'a station listing the user as operator, even unconfirmed and without own call sign',
      activation: personal,
      collaborators: () => [collaborator({ indicativo: ' lu4ope ', estado: 'pendiente', operadoresUids: ['x', uid] })],
      own: '',
      expected: ['LU4OPE'],
    },
    {
      name: 'administrator of an entity whose station needs no roster',
      activation: ofEntity.bind(null, 'x'),
      collaborators: () => [collaborator({ entidadId: 'otro', indicativo: 'LU5OTR' })],
      admin: ['otro'],
      expected: ['LU5OTR'],
    },
    {
      name: 'no administrator, no roster: nothing',
      activation: ofEntity.bind(null, 'x'),
      collaborators: () => [collaborator({ entidadId: 'otro', indicativo: 'LU5OTR' })],
      admin: [],
      expected: [],
    },
    {
      name: 'explicit roster: the roster document decides, not administration',
      activation: ofEntity.bind(null, 'x'),
      collaborators: () => [
        collaborator({ entidadId: 'club', indicativo: 'LU2ROS' }),
        collaborator({ entidadId: 'club', indicativo: 'LU3NOL' }),
      ],
      admin: ['club'],
      expected: ['LU2ROS'],
    },
    {
      name: 'inactive entity gives nothing',
      activation: ofEntity.bind(null, 'x'),
      collaborators: () => [collaborator({ entidadId: 'baja', indicativo: 'LU6BAJ' })],
      admin: ['baja'],
      expected: [],
    },
    {
      name: 'unconfirmed entity collaborator is not tested',
      activation: ofEntity.bind(null, 'x'),
      collaborators: () => [collaborator({ entidadId: 'otro', indicativo: 'LU5OTR', estado: 'pendiente' })],
      admin: ['otro'],
      expected: [],
    },
    {
      name: 'organising entity station through the roster',
      activation: ofEntity.bind(null, 'club'),
      entity: { indicativo: ' lu1clb ' },
      expected: ['LU1CLB'],
    },
    {
      name: 'organising entity station without a roster document',
      activation: ofEntity.bind(null, 'otro'),
      entity: { indicativo: 'LU5OTR' },
      admin: ['otro'],
      expected: [],
    },
    {
      name: 'organising entity station with a roster no longer in force',
      activation: ofEntity.bind(null, 'suspendido'),
      entity: { indicativo: 'LU7SUS' },
      expected: [],
    },
  ];

  it.each(cases)('$name', async ({ activation, collaborators, admin, entity, own, expected }) => {
    const stations = await authorisedStations(activation(), collaborators?.() ?? [], admin ?? [], entity ?? null, {
      uid,
      indicativo: own ?? 'QZ1DEM',
    });
    expect([...stations].sort()).toEqual(expected);
  });

  it("without an operator given, uses the signed-in user and the profile's call sign", async () => {
    expect([...(await authorisedStations(personal(), [], [], null))]).toEqual(['QZ1DEM']);
  });

  it('grants nothing to nobody', async () => {
    const stations = await authorisedStations(
      ofEntity('club'),
      [collaborator({ uid: null, indicativo: 'LU9COL' }), collaborator({ entidadId: 'club', indicativo: 'LU2ROS' })],
      ['club'],
      { indicativo: 'LU1CLB' },
      { uid: null, indicativo: 'QZ1DEM' },
    );
    expect([...stations]).toEqual([]);
  });
});

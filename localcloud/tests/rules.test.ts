// The stand-in's access rules (localcloud/README.md, "Access rules") as a
// table: who may read and write which document of the demo seed, through the
// real SDK. Every row names the user, the request and whether it is allowed.
import { signInWithEmailAndPassword } from 'firebase/auth';
import {
  collection,
  deleteDoc,
  doc,
  getDoc,
  getDocs,
  query,
  serverTimestamp,
  setDoc,
  updateDoc,
  where,
  type Firestore,
} from 'firebase/firestore/lite';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { DEMO_PASSWORD, startLocalcloud, type LocalcloudHandle } from '../../page/test-support/localcloud';
import { connectClients, type Clients } from './support';

const USERS = {
  demo: 'demo@varlune.test', // QZ1DEM; organiser, collaborator, admin of club-sierras, rostered for QZ5RCP
  sinIndicativo: 'sinindicativo@varlune.test', // no call sign; suspended roster entry
  sinPerfil: 'sinperfil@varlune.test', // no profile, linked to nothing
  admin: 'admin@radioclubpampa.test', // administers radioclub-pampa (QZ5RCP, explicit roster)
  operadora: 'operadora@varlune.test', // QZ3ROS; rostered for QZ5RCP, collaborator of act-faros-costa
} as const;
type Who = keyof typeof USERS;
const UID: Record<Who, string> = {
  demo: 'u-demo-qz1dem',
  sinIndicativo: 'u-sin-indicativo',
  sinPerfil: 'u-sin-perfil',
  admin: 'u-admin-radioclub',
  operadora: 'u-operador-roster',
};

let cloud: LocalcloudHandle;
const clients = {} as Record<Who, Clients>;

beforeAll(async () => {
  cloud = await startLocalcloud();
  for (const who of Object.keys(USERS) as Who[]) {
    clients[who] = connectClients(cloud, { name: `reglas-${who}` });
    await signInWithEmailAndPassword(clients[who].auth, USERS[who], DEMO_PASSWORD);
  }
});
afterAll(async () => {
  for (const c of Object.values(clients)) await c.close();
  await cloud.stop();
});
beforeEach(async () => {
  await cloud.reset();
});

/** Resolves "allowed" or "denied" (any other failure is the test's fault). */
async function outcome(request: Promise<unknown>): Promise<'allowed' | 'denied'> {
  try {
    await request;
    return 'allowed';
  } catch (error) {
    if ((error as { code?: string }).code === 'permission-denied') return 'denied';
    throw error;
  }
}

function qso(uid: string, station: string) {
  return {
    indicativoCazador: 'QZ7ABC',
    indicativoActivador: station,
    banda: '20m',
    modo: 'SSB',
    hora: '10:30',
    estado: 'pendiente',
    registradoPorUid: uid,
    creadoEn: serverTimestamp(),
    actualizadoEn: serverTimestamp(),
  };
}

type Request = (db: Firestore, uid: string) => Promise<unknown>;
type Row = [Who, string, Request, 'allowed' | 'denied'];

/** The rows as the table's titles want them: who, what, expected, then the request. */
const titled = (rows: Row[]) => rows.map(([who, what, request, expected]) => [who, what, expected, request] as const);

const get = (path: string) => (db: Firestore) => getDoc(doc(db, path));
const list = (path: string) => (db: Firestore) => getDocs(collection(db, path));
const logQso =
  (activation: string, station: string, id = 'nuevo') =>
  (db: Firestore, uid: string) =>
    setDoc(doc(db, `activaciones/${activation}/qsos/${id}`), qso(uid, station));

describe('reads', () => {
  it.each(
    titled([
      ['demo', 'its own profile', get('usuarios/u-demo-qz1dem'), 'allowed'],
      ['demo', "another user's profile", get('usuarios/u-admin-radioclub'), 'denied'],
      ['sinPerfil', 'its own missing profile', get('usuarios/u-sin-perfil'), 'allowed'],
      ['demo', 'its personal activation', get('activaciones/act-dia-patagonia'), 'allowed'],
      ['demo', 'an activation it collaborates in', get('activaciones/act-semana-antartica'), 'allowed'],
      ['demo', 'an activation of the entity it administers', get('activaciones/act-museos'), 'allowed'],
      ['demo', 'an activation of an entity whose roster it is on', get('activaciones/act-cancelada'), 'allowed'],
      ['demo', 'a gone activation that still lists it as collaborator', get('activaciones/act-borrada'), 'allowed'],
      ['demo', 'a missing activation linked to nothing', get('activaciones/act-nadie'), 'denied'],
      ['admin', "another user's personal activation", get('activaciones/act-dia-patagonia'), 'denied'],
      ['admin', 'an activation its entity co-organises', get('activaciones/act-semana-antartica'), 'allowed'],
      ['operadora', 'the activation it collaborates in', get('activaciones/act-faros-costa'), 'allowed'],
      ['sinPerfil', 'any activation', get('activaciones/act-faros-costa'), 'denied'],
      ['demo', 'the QSOs of its activation', list('activaciones/act-dia-patagonia/qsos'), 'allowed'],
      ['demo', 'the QSOs of an activation it collaborates in', list('activaciones/act-faros-costa/qsos'), 'allowed'],
      ['operadora', "the QSOs of another's activation", list('activaciones/act-dia-patagonia/qsos'), 'denied'],
      ['demo', 'the collaborators of its activation', list('activaciones/act-faros-costa/colaboradores'), 'allowed'],
      ['sinPerfil', "an activation's collaborators", list('activaciones/act-faros-costa/colaboradores'), 'denied'],
      ['sinPerfil', 'an entity', get('entidades/radioclub-pampa'), 'allowed'],
      ['sinPerfil', 'every entity', list('entidades'), 'allowed'],
      ['demo', 'its own roster entry', get('entidades/radioclub-pampa/operadoresIndicativo/u-demo-qz1dem'), 'allowed'],
      [
        'demo',
        "another's roster entry",
        get('entidades/radioclub-pampa/operadoresIndicativo/u-operador-roster'),
        'denied',
      ],
      ['admin', "its entity's roster", list('entidades/radioclub-pampa/operadoresIndicativo'), 'allowed'],
      ['sinPerfil', 'the platform flags', get('configuracionPlataforma/flags'), 'allowed'],
      ['demo', 'a collection the desktop does not use', get('pagos/p1'), 'denied'],
      [
        'demo',
        'its personal activations (query)',
        (db, uid) =>
          getDocs(
            query(collection(db, 'activaciones'), where('organizadorUid', '==', uid), where('entidadId', '==', null)),
          ),
        'allowed',
      ],
      ['operadora', 'every activation (query)', list('activaciones'), 'denied'],
    ]),
  )('%s reading %s: %s', async (who, _what, expected, request) => {
    expect(await outcome(request(clients[who].db, UID[who]))).toBe(expected);
  });
});

describe('QSO writes', () => {
  it.each(
    titled([
      ['demo', 'its own call in its personal activation', logQso('act-dia-patagonia', 'QZ1DEM'), 'allowed'],
      ['demo', 'a station it has no right to in its activation', logQso('act-dia-patagonia', 'QZ5RCP'), 'denied'],
      ['demo', 'its own call as a confirmed collaborator', logQso('act-faros-costa', 'QZ1DEM'), 'allowed'],
      [
        'demo',
        'an explicitly rostered entity station it is rostered for',
        logQso('act-faros-costa', 'QZ5RCP'),
        'allowed',
      ],
      ['demo', 'the station of an entity it administers', logQso('act-faros-costa', 'QZ8CSI'), 'allowed'],
      ['demo', "a pending collaborator's station", logQso('act-faros-costa', 'QZ4SOF'), 'denied'],
      ['demo', 'a station whose operators list it', logQso('act-semana-antartica', 'QZ0ANT'), 'allowed'],
      ['demo', 'the station of an inactive entity', logQso('act-grupo-litoral', 'QZ6GDL'), 'denied'],
      ['demo', 'a station of a missing activation', logQso('act-nadie', 'QZ1DEM'), 'denied'],
      ['admin', 'its entity station without a roster entry', logQso('act-faros-costa', 'QZ5RCP'), 'denied'],
      ['operadora', 'the entity station it is rostered for', logQso('act-faros-costa', 'QZ5RCP'), 'allowed'],
      ['operadora', 'its own call as a collaborator without state', logQso('act-faros-costa', 'QZ3ROS'), 'allowed'],
      ['sinIndicativo', 'a station with its roster entry suspended', logQso('act-faros-costa', 'QZ5RCP'), 'denied'],
      [
        'demo',
        'an authorised station under another registering user',
        (db) => setDoc(doc(db, 'activaciones/act-dia-patagonia/qsos/nuevo'), qso('u-admin-radioclub', 'QZ1DEM')),
        'denied',
      ],
      [
        'demo',
        'an edit of its own QSO',
        (db) => updateDoc(doc(db, 'activaciones/act-dia-patagonia/qsos/PATq01demo0000000000'), { hora: '11:11' }),
        'allowed',
      ],
      [
        'demo',
        'an edit moving its QSO to a station it has no right to',
        (db) =>
          updateDoc(doc(db, 'activaciones/act-dia-patagonia/qsos/PATq01demo0000000000'), {
            indicativoActivador: 'QZ5RCP',
          }),
        'denied',
      ],
      [
        'demo',
        "an edit of another user's QSO of a station it may log for",
        (db) => updateDoc(doc(db, 'activaciones/act-faros-costa/qsos/FARq01admn0000000000'), { hora: '11:11' }),
        'denied',
      ],
      [
        'demo',
        'a delete of its own QSO',
        (db) => deleteDoc(doc(db, 'activaciones/act-dia-patagonia/qsos/PATq02demo0000000000')),
        'allowed',
      ],
      [
        'demo',
        "a delete of another user's QSO",
        (db) => deleteDoc(doc(db, 'activaciones/act-faros-costa/qsos/FARq02admn0000000000')),
        'denied',
      ],
    ]),
  )('%s logging %s: %s', async (who, _what, expected, request) => {
    expect(await outcome(request(clients[who].db, UID[who]))).toBe(expected);
  });

  it('with explicit rosters required everywhere, an administrator without a roster entry loses the station', async () => {
    await cloud.put('configuracionPlataforma/flags', { exigirRosterOperadores: true });
    expect(await outcome(logQso('act-faros-costa', 'QZ8CSI')(clients.demo.db, UID.demo))).toBe('denied');
    expect(await outcome(logQso('act-faros-costa', 'QZ5RCP')(clients.demo.db, UID.demo))).toBe('allowed');
  });
});

describe('other writes', () => {
  it.each(
    titled([
      ['sinPerfil', 'creating its own profile', (db, uid) => setDoc(doc(db, `usuarios/${uid}`), { uid }), 'allowed'],
      [
        'demo',
        'updating its own profile',
        (db, uid) => updateDoc(doc(db, `usuarios/${uid}`), { pais: 'AR' }),
        'allowed',
      ],
      [
        'demo',
        "another user's profile",
        (db) => setDoc(doc(db, 'usuarios/u-sin-perfil'), { uid: 'u-sin-perfil' }),
        'denied',
      ],
      [
        'sinPerfil',
        'its profile naming another uid',
        (db, uid) => setDoc(doc(db, `usuarios/${uid}`), { uid: 'otro' }),
        'denied',
      ],
      ['demo', 'deleting its own profile', (db, uid) => deleteDoc(doc(db, `usuarios/${uid}`)), 'denied'],
      [
        'demo',
        'its import record in its activation',
        (db, uid) => setDoc(doc(db, 'activaciones/act-dia-patagonia/importacionesAdif/lote'), { subidoPorUid: uid }),
        'allowed',
      ],
      [
        'operadora',
        "an import record in another's activation",
        (db, uid) => setDoc(doc(db, 'activaciones/act-dia-patagonia/importacionesAdif/lote'), { subidoPorUid: uid }),
        'denied',
      ],
      [
        'demo',
        'an import record of another user',
        (db) => setDoc(doc(db, 'activaciones/act-dia-patagonia/importacionesAdif/lote'), { subidoPorUid: 'otro' }),
        'denied',
      ],
      [
        'demo',
        'its own activation',
        (db) => updateDoc(doc(db, 'activaciones/act-dia-patagonia'), { estado: 'x' }),
        'denied',
      ],
      [
        'demo',
        'an entity it administers',
        (db) => updateDoc(doc(db, 'entidades/club-sierras'), { estado: 'x' }),
        'denied',
      ],
      [
        'demo',
        'a collaborator of its activation',
        (db) => setDoc(doc(db, 'activaciones/act-dia-patagonia/colaboradores/nuevo'), { indicativo: 'QZ5RCP' }),
        'denied',
      ],
      [
        'demo',
        'its own roster entry',
        (db, uid) => updateDoc(doc(db, `entidades/radioclub-pampa/operadoresIndicativo/${uid}`), { estado: 'activo' }),
        'denied',
      ],
      ['demo', 'the platform flags', (db) => setDoc(doc(db, 'configuracionPlataforma/flags'), {}), 'denied'],
    ]),
  )('%s writing %s: %s', async (who, _what, expected, request) => {
    expect(await outcome(request(clients[who].db, UID[who]))).toBe(expected);
  });
});

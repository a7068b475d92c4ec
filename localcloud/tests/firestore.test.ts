// Cloud Firestore (lite) against localcloud with the real SDK: every read,
// query and write shape the page uses, the access rules, and the error codes
// the page maps.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { signInWithEmailAndPassword } from 'firebase/auth';
import {
  Bytes,
  GeoPoint,
  Timestamp,
  addDoc,
  collection,
  deleteDoc,
  doc,
  getDoc,
  getDocs,
  limit,
  orderBy,
  query,
  runTransaction,
  serverTimestamp,
  setDoc,
  updateDoc,
  where,
  writeBatch,
  type QueryConstraint,
} from 'firebase/firestore/lite';
import {
  DEMO_EMAIL,
  DEMO_PASSWORD,
  DEMO_UID,
  startLocalcloud,
  type LocalcloudHandle,
} from '../../page/test-support/localcloud';
import { connectClients, errorCode, type Clients } from './support';

let cloud: LocalcloudHandle;
let demo: Clients;

beforeAll(async () => {
  cloud = await startLocalcloud();
  demo = connectClients(cloud);
  await signInWithEmailAndPassword(demo.auth, DEMO_EMAIL, DEMO_PASSWORD);
});
afterAll(async () => {
  await demo.close();
  await cloud.stop();
});
beforeEach(async () => {
  await cloud.reset();
});
afterEach(async () => {
  await cloud.clearFaults();
});

const QSOS = 'activaciones/act-dia-patagonia/qsos';

function qso(overrides: Record<string, unknown> = {}) {
  return {
    indicativoCazador: 'QZ7ABC',
    indicativoActivador: 'QZ1DEM',
    banda: '40m',
    modo: 'SSB',
    fecha: Timestamp.fromDate(new Date(Date.UTC(2026, 11, 15))),
    hora: '10:30',
    estado: 'pendiente',
    registradoPorUid: DEMO_UID,
    creadoEn: serverTimestamp(),
    actualizadoEn: serverTimestamp(),
    ...overrides,
  };
}

describe('reads', () => {
  it('reads an existing document with its fields and a missing one as absent', async () => {
    const profile = await getDoc(doc(demo.db, 'usuarios', DEMO_UID));
    expect(profile.exists()).toBe(true);
    expect(profile.data()).toMatchObject({ indicativo: 'QZ1DEM', roles: ['cazador'], cupos: null });
    expect(profile.get('creadoEn')).toBeInstanceOf(Timestamp);
    expect((await getDoc(doc(demo.db, 'entidades', 'nadie'))).exists()).toBe(false);
  });

  it('keeps every value type as written', async () => {
    const values = {
      texto: 'Ñandú á',
      entero: 9007199254740991,
      decimal: 14.074,
      noNumero: NaN,
      infinito: -Infinity,
      verdad: false,
      nulo: null,
      instante: Timestamp.fromMillis(Date.UTC(2024, 1, 29, 23, 59, 59, 123)),
      mapa: { a: { b: [1, 'dos', null] } },
      lista: [],
      lugar: new GeoPoint(-34.6, -58.4),
      bytes: Bytes.fromUint8Array(new Uint8Array([0, 255, 7])),
    };
    await setDoc(doc(demo.db, 'usuarios', DEMO_UID), values);
    const read = (await getDoc(doc(demo.db, 'usuarios', DEMO_UID))).data()!;
    expect(read).toEqual(values);
  });
});

describe('queries', () => {
  async function ids(path: string, ...constraints: QueryConstraint[]) {
    const snapshot = await getDocs(query(collection(demo.db, path), ...constraints));
    return snapshot.docs.map((d) => d.id);
  }

  it.each<[string, string, QueryConstraint[], string[]]>([
    [
      'personal activations, newest first',
      'activaciones',
      [where('organizadorUid', '==', DEMO_UID), where('entidadId', '==', null), orderBy('creadoEn', 'desc')],
      ['act-borrador', 'act-sin-periodo', 'act-dia-patagonia', 'act-bicentenario'],
    ],
    [
      "an entity's activations",
      'activaciones',
      [where('entidadId', '==', 'radioclub-pampa'), orderBy('creadoEn', 'desc')],
      ['act-faros-costa', 'act-cancelada'],
    ],
    [
      'entities a user administers',
      'entidades',
      [where('admins', 'array-contains', DEMO_UID)],
      ['club-sierras', 'grupo-dx-litoral'],
    ],
    [
      "one station's QSOs, by hour, newest first, limited",
      QSOS,
      [where('indicativoActivador', '==', 'QZ1DEM'), orderBy('hora', 'desc'), limit(3)],
      ['PATq03demo0000000000', 'PATq06demo0000000000', 'PATq02demo0000000000'],
    ],
    ['a subcollection with no match', QSOS, [where('indicativoActivador', '==', 'QZ0NADA')], []],
    [
      'ordering leaves out documents without the field',
      'activaciones',
      [orderBy('nombreEntidad')],
      ['act-grupo-litoral', 'act-cancelada', 'act-faros-costa'],
    ],
  ])('%s', async (_what, path, constraints, expected) => {
    expect(await ids(path, ...constraints)).toEqual(expected);
  });

  it('breaks ties by document id in the direction of the last ordering', async () => {
    const same = { fechaInicio: Timestamp.fromMillis(0) };
    await Promise.all(
      ['t-b', 't-c', 't-a'].map((id) =>
        cloud.put(`entidades/${id}`, { ...same, n: { $timestamp: '2026-01-01T00:00:00Z' } }),
      ),
    );
    // Entities are readable by every user; those of the seed have no "n".
    expect(await ids('entidades', orderBy('n'))).toEqual(['t-a', 't-b', 't-c']);
    expect(await ids('entidades', orderBy('n', 'desc'))).toEqual(['t-c', 't-b', 't-a']);
  });

  it('filters a range on one field as Firestore does: same value type only, in the order of that field', async () => {
    const stamp = (iso: string) => ({ $timestamp: iso });
    const base = { indicativoActivador: 'QZ1DEM', registradoPorUid: DEMO_UID };
    const docs: Array<[string, Record<string, unknown>]> = [
      ['r-late', { ...base, actualizadoEn: stamp('2030-01-03T00:00:00Z') }],
      ['r-early', { ...base, actualizadoEn: stamp('2030-01-01T00:00:00Z') }],
      ['r-equal', { ...base, actualizadoEn: stamp('2030-01-02T00:00:00Z') }],
      ['r-middle', { ...base, actualizadoEn: stamp('2030-01-02T00:00:00.000001Z') }],
      ['r-text', { ...base, actualizadoEn: '2031-01-01T00:00:00Z' }],
      ['r-none', { ...base }],
    ];
    for (const [id, data] of docs) await cloud.put(`${QSOS}/${id}`, data);
    const after = Timestamp.fromDate(new Date('2030-01-02T00:00:00Z'));
    expect(await ids(QSOS, where('actualizadoEn', '>', after))).toEqual(['r-middle', 'r-late']);
    expect(await ids(QSOS, where('actualizadoEn', '>=', after), orderBy('actualizadoEn', 'desc'))).toEqual([
      'r-late',
      'r-middle',
      'r-equal',
    ]);
  });
});

describe('billed reads', () => {
  const total = async () => (await cloud.reads()).total;

  it.each<[string, () => Promise<unknown>, number]>([
    ['a document that exists', () => getDoc(doc(demo.db, 'usuarios', DEMO_UID)), 1],
    ['a document that does not exist', () => getDoc(doc(demo.db, 'entidades', 'nadie')), 1],
    ['a query, one per document returned', () => getDocs(query(collection(demo.db, QSOS), limit(3))), 3],
    ['a query that returns nothing', () => getDocs(query(collection(demo.db, QSOS), where('hora', '==', 'x'))), 1],
    ['a write, which reads nothing', () => setDoc(doc(demo.db, QSOS, 'billed-write'), qso()), 0],
  ])('count %s', async (_what, request, reads) => {
    await cloud.clearReads();
    await request();
    expect(await total()).toBe(reads);
  });

  it('are kept per request, and start afresh when cleared or reset', async () => {
    await cloud.clearReads();
    await getDoc(doc(demo.db, 'usuarios', DEMO_UID));
    await getDocs(query(collection(demo.db, QSOS), where('indicativoActivador', '==', 'QZ1DEM')));
    const reads = await cloud.reads();
    const stationQsos = (await cloud.collection(QSOS)).filter((d) => d.data.indicativoActivador === 'QZ1DEM');
    expect(reads.kept).toEqual([
      { seq: 1, method: 'batchGet', path: `usuarios/${DEMO_UID}`, reads: 1 },
      { seq: 2, method: 'runQuery', path: QSOS, reads: stationQsos.length },
    ]);
    expect(reads).toMatchObject({ total: 1 + stationQsos.length, requests: 2 });
    await cloud.clearReads();
    expect(await cloud.reads()).toEqual({ total: 0, requests: 0, kept: [] });
    await getDoc(doc(demo.db, 'usuarios', DEMO_UID));
    await cloud.reset();
    expect(await total()).toBe(0);
  });
});

describe('writes', () => {
  it('replaces a document whole and fills server timestamps from the server clock', async () => {
    const before = Date.now();
    const ref = doc(demo.db, QSOS, 'nuevoQso000000000001');
    await setDoc(ref, qso({ extra: 'se va' }));
    await setDoc(ref, qso());
    const stored = await cloud.written(`${QSOS}/nuevoQso000000000001`);
    expect(stored?.data).not.toHaveProperty('extra');
    const created = Date.parse((stored?.data.creadoEn as { $timestamp: string }).$timestamp);
    expect(created).toBeGreaterThanOrEqual(before - 1000);
    expect(created).toBeLessThanOrEqual(Date.now() + 1000);
  });

  it('adds a document under a 20-character automatic id', async () => {
    const ref = await addDoc(collection(demo.db, QSOS), qso());
    expect(ref.id).toMatch(/^[A-Za-z0-9]{20}$/);
    expect((await cloud.written(`${QSOS}/${ref.id}`))?.data.indicativoCazador).toBe('QZ7ABC');
  });

  it('updates named fields only, and fails with not-found on a missing document', async () => {
    const ref = doc(demo.db, QSOS, 'PATq01demo0000000000');
    await updateDoc(ref, { hora: '13:07', 'rst.enviado': '57', actualizadoEn: serverTimestamp() });
    const stored = (await cloud.written(`${QSOS}/PATq01demo0000000000`))!.data;
    expect(stored).toMatchObject({
      hora: '13:07',
      rst: { enviado: '57' },
      indicativoCazador: 'QZ7ABC',
      rstEnviado: '59',
    });
    expect(await errorCode(updateDoc(doc(demo.db, QSOS, 'noExiste000000000000'), { hora: '10:00' }))).toBe('not-found');
  });

  it('deletes a QSO of its own', async () => {
    await deleteDoc(doc(demo.db, QSOS, 'PATq02demo0000000000'));
    expect(await cloud.written(`${QSOS}/PATq02demo0000000000`)).toBeNull();
  });

  it('runs a transaction: reads, then commits its writes', async () => {
    const ref = doc(demo.db, QSOS, 'PATq01demo0000000000');
    const hora = await runTransaction(demo.db, async (tx) => {
      const current = await tx.get(ref);
      tx.update(ref, { hora: '13:09' });
      return current.get('hora') as string;
    });
    expect(hora).toBe('13:05');
    expect((await cloud.written(`${QSOS}/PATq01demo0000000000`))?.data.hora).toBe('13:09');
  });

  it('commits a batch all or nothing', async () => {
    const ok = writeBatch(demo.db);
    for (let i = 0; i < 3; i++) ok.set(doc(demo.db, QSOS, `lote${i}`), qso({ hora: `10:0${i}` }));
    await ok.commit();
    expect((await cloud.collection(QSOS)).filter((d) => d.id.startsWith('lote'))).toHaveLength(3);

    const mixed = writeBatch(demo.db);
    mixed.set(doc(demo.db, QSOS, 'loteBueno'), qso());
    mixed.set(doc(demo.db, QSOS, 'loteAjeno'), qso({ registradoPorUid: 'u-admin-radioclub' }));
    expect(await errorCode(mixed.commit())).toBe('permission-denied');
    expect(await cloud.written(`${QSOS}/loteBueno`)).toBeNull();
  });
});

describe('access rules', () => {
  it.each<[string, () => Promise<unknown>]>([
    [
      "a QSO registered under another user's uid",
      () => setDoc(doc(demo.db, QSOS, 'ajeno'), qso({ registradoPorUid: 'otro' })),
    ],
    [
      "changing another user's QSO",
      () => updateDoc(doc(demo.db, 'activaciones/act-faros-costa/qsos/FARq01admn0000000000'), { hora: '00:00' }),
    ],
    [
      "deleting another user's QSO",
      () => deleteDoc(doc(demo.db, 'activaciones/act-faros-costa/qsos/FARq01admn0000000000')),
    ],
    ["another user's profile", () => setDoc(doc(demo.db, 'usuarios', 'u-admin-radioclub'), { indicativo: 'X' })],
    ['an activation', () => updateDoc(doc(demo.db, 'activaciones', 'act-dia-patagonia'), { estado: 'finalizada' })],
  ])('refuse %s', async (_what, write) => {
    expect(await errorCode(write())).toBe('permission-denied');
  });

  it('allow its own profile and its own ADIF import record', async () => {
    await setDoc(doc(demo.db, 'usuarios', DEMO_UID), { uid: DEMO_UID, indicativo: 'QZ1DEM' });
    await setDoc(doc(demo.db, 'activaciones/act-dia-patagonia/importacionesAdif/lote1'), {
      subidoPorUid: DEMO_UID,
      creadoEn: serverTimestamp(),
    });
    expect(await cloud.written('activaciones/act-dia-patagonia/importacionesAdif/lote1')).not.toBeNull();
  });

  it('refuse every call without a signed-in user', async () => {
    const anonymous = connectClients(cloud);
    try {
      expect(await errorCode(getDoc(doc(anonymous.db, 'usuarios', DEMO_UID)))).toBe('unauthenticated');
      expect(await errorCode(getDocs(collection(anonymous.db, 'activaciones')))).toBe('unauthenticated');
    } finally {
      await anonymous.close();
    }
  });
});

describe('failures', () => {
  it.each([
    [503, 'unavailable'],
    [403, 'permission-denied'],
    [504, 'deadline-exceeded'],
    [429, 'resource-exhausted'],
  ])('an answer with status %i reaches the page as %s, with its message', async (status, code) => {
    await cloud.inject('firestore', { status, message: 'falla inyectada' });
    const failure = getDoc(doc(demo.db, 'usuarios', DEMO_UID));
    await expect(failure).rejects.toMatchObject({ code, message: expect.stringContaining('falla inyectada') });
  });

  it('affects only as many requests as asked, and a delay still answers', async () => {
    await cloud.inject('firestore', { status: 503, count: 2 });
    const ref = doc(demo.db, 'usuarios', DEMO_UID);
    expect(await errorCode(getDoc(ref))).toBe('unavailable');
    expect(await errorCode(getDoc(ref))).toBe('unavailable');
    await cloud.inject('firestore', { delayMs: 200 });
    expect((await getDoc(ref)).exists()).toBe(true);
  });

  // Lite has no status for a failed fetch and reports "unknown"; pages that
  // tell network loss apart must look at the online indicator, not the code.
  it('a refused connection fails the call with "unknown", not a hang', async () => {
    await cloud.inject('firestore', { refuse: true });
    expect(await errorCode(setDoc(doc(demo.db, QSOS, 'sinRed'), qso()))).toBe('unknown');
    expect(await cloud.written(`${QSOS}/sinRed`)).toBeNull();
  });
});

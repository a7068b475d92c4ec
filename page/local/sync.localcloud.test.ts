// Synchronisation through the real Firebase SDK against a running localcloud,
// with the queue on real SQLite: offline saves going up when the machine comes
// back, cloud failures landing in the row, repeated uploads keeping one
// document, and edits and deletes of synchronised QSOs.
import { inMemoryPersistence } from 'firebase/auth';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { configureCloud } from '../cloud/services';
import { signInWithPassword } from '../cloud/session';
import { SqlDouble } from '../test-support/sqlDouble';
import { startLocalcloud, type LocalcloudHandle } from '../test-support/localcloud';
import { countUnsyncedQsos, setLocalDatabaseLoader, setLocalQsoState, upsertLocalQso } from './database';
import { SettableOnlineIndicator } from './online';
import {
  cloudStepsSettled,
  deleteQso,
  editQso,
  saveQso,
  setDeleteRefusedListener,
  setOnlineIndicator,
  setQueueListener,
  setSignedInCheck,
  syncPendingQsos,
  type RefusedDelete,
  updateQsoInCloud,
  uploadQueuedQso,
  type LoggerQso,
} from './sync';
import { freshLocalDatabase, localRow, loggerQso } from './testFixtures';

const PERIOD_INVALID_TEXT =
  'La actividad no tiene un período (fecha/hora de inicio y fin) configurado correctamente. Completá esos datos antes de registrar o importar QSOs.';

/** Longer than every delay the cases below inject, but the one that stands for a request that never ends. */
const REQUEST_IDLE_MS = 2_000;

let cloud: LocalcloudHandle;
let uid: string;
let sql: SqlDouble;
let online: SettableOnlineIndicator;
let activation: string;
let caseNumber = 0;

/** An activation whose period covers 2024-05-01 00:00 to 2024-05-02 23:59 UTC. */
const PERIOD = {
  fechaInicio: { $timestamp: '2024-05-01T00:00:00Z' },
  horaInicio: '00:00',
  fechaFin: { $timestamp: '2024-05-02T00:00:00Z' },
  horaFin: '23:59',
};

/** The same period as an activation record held by the logger. */
const PERIOD_RECORD = {
  ...PERIOD,
  fechaInicio: new Date('2024-05-01T00:00:00Z'),
  fechaFin: new Date('2024-05-02T00:00:00Z'),
};

function qso(changes: Partial<LoggerQso> = {}): LoggerQso {
  return loggerQso({ registradoPorUid: uid, ...changes });
}

const qsoPath = (id: string) => `activaciones/${activation}/qsos/${id}`;

/** The recorded edits and deletions not yet applied in the cloud, as [id, kind]. */
function recordedChanges(): string[][] {
  return (
    sql.db.prepare('SELECT qso_id, tipo FROM qsos_cambios ORDER BY qso_id').all() as { qso_id: string; tipo: string }[]
  ).map((c) => [c.qso_id, c.tipo]);
}

/** The fields of the stored QSO document, or null when there is none. */
async function stored(id: string): Promise<Record<string, unknown> | null> {
  return (await cloud.written(qsoPath(id)))?.data ?? null;
}

beforeAll(async () => {
  cloud = await startLocalcloud();
  configureCloud({ emulatorOrigin: cloud.origin, persistence: inMemoryPersistence, requestIdleMs: REQUEST_IDLE_MS });
  uid = (await signInWithPassword('demo@varlune.test', 'varlune-demo')).uid;
});

afterAll(async () => {
  await cloud?.stop();
});

beforeEach(async () => {
  await cloud.clearFaults();
  // Each case gets its own activation, so documents of one never meet another.
  caseNumber += 1;
  activation = `t-sync-${caseNumber}`;
  await cloud.put(`activaciones/${activation}`, { nombre: 'Prueba de sincronización', entidadId: null, ...PERIOD });
  // The demo operator operates the fixtures' station there, so the cloud's rules let them log for it.
  await cloud.put(`activaciones/${activation}/colaboradores/estacion`, { indicativo: 'QZ5RT', operadoresUids: [uid] });
  sql = await freshLocalDatabase(new SqlDouble());
  online = new SettableOnlineIndicator(true);
  setOnlineIndicator(online);
  setQueueListener(null);
});

afterEach(async () => {
  // Uploads started in the background by this case end in its own database.
  await cloudStepsSettled();
  setOnlineIndicator(null);
  setSignedInCheck(null);
  setDeleteRefusedListener(null);
  setLocalDatabaseLoader(null);
});

describe('uploads', () => {
  it('QSOs saved offline stay "pendiente" and go up oldest first once the machine is online again', async () => {
    online.set(false);
    // The page's handler of the indicator starts a pass when it turns online.
    const passes: Promise<void>[] = [];
    online.onChange((now) => now && passes.push(syncPendingQsos()));
    const ids = ['offline-1', 'offline-2', 'offline-3'];
    for (const [n, id] of ids.entries()) {
      vi.useFakeTimers({ toFake: ['Date'] });
      vi.setSystemTime(new Date(Date.UTC(2024, 4, 1, 14, 0, 3 - n)));
      await saveQso(activation, id, qso({ hora: `14:0${n}` }));
      vi.useRealTimers();
    }
    expect(ids.map((id) => localRow(sql, id)?.estado_sync)).toEqual(['pendiente', 'pendiente', 'pendiente']);
    expect(await cloud.collection(`activaciones/${activation}/qsos`)).toEqual([]);

    online.set(true);
    await Promise.all(passes);

    const starts = sql.statements.filter((s) => s.values[1] === 'sincronizando').map((s) => s.values[0]);
    expect(starts).toEqual(['offline-3', 'offline-2', 'offline-1']);
    expect(ids.map((id) => localRow(sql, id)?.estado_sync)).toEqual(['sincronizado', 'sincronizado', 'sincronizado']);
    const stored = await cloud.collection(`activaciones/${activation}/qsos`);
    expect(stored.map((d) => d.id).sort()).toEqual(ids);
  });

  it('stores the same document whether the QSO went up straight after saving or from the queue after a restart', async () => {
    await saveQso(activation, 'direct', qso());
    await vi.waitFor(() => expect(localRow(sql, 'direct')?.estado_sync).toBe('sincronizado'), { timeout: 10000 });

    // A new run: the queued row is all that is left of the QSO; its fecha is text now.
    online.set(false);
    await saveQso(activation, 'queued', qso());
    setOnlineIndicator(new SettableOnlineIndicator(true));
    await syncPendingQsos();
    expect(localRow(sql, 'queued')).toMatchObject({
      estado_sync: 'sincronizado',
      ultimo_error: null,
      intento_count: 0,
    });

    const direct = await stored('direct');
    const queued = await stored('queued');
    expect(queued?.fecha).toEqual({ $timestamp: expect.stringMatching(/^2024-05-01T00:00:00(\.0+)?Z$/) });
    expect(direct?.fecha).toEqual(queued?.fecha);
    const comparable = (d: typeof direct) => ({ ...d, creadoEn: undefined, actualizadoEn: undefined });
    expect(comparable(queued)).toEqual(comparable(direct));
    expect(queued).toMatchObject({
      indicativoCazador: 'QZ7KLM',
      indicativoActivador: 'QZ5RT',
      hora: '13:45',
      estado: 'pendiente',
      registradoPorUid: uid,
      fuenteImportacion: 'logger',
      creadoEn: { $timestamp: expect.any(String) },
    });
  });

  it.each([
    // The SDK's own message: its prefix and the service's text.
    {
      name: 'service unavailable (503)',
      fault: { status: 503, count: 1, message: 'El servicio no responde' },
      text: 'Request failed with error: El servicio no responde',
    },
    {
      name: 'permission denied (403)',
      fault: { status: 403, count: 1, message: 'Missing or insufficient permissions.' },
      text: 'Request failed with error: Missing or insufficient permissions.',
    },
  ])(
    '$name lands in "error" with the service message and one attempt; the next pass recovers',
    async ({ fault, text }) => {
      await upsertLocalQso('q1', activation, qso());
      await cloud.inject('firestore', fault);
      await syncPendingQsos();
      expect(localRow(sql, 'q1')).toMatchObject({ estado_sync: 'error', ultimo_error: text, intento_count: 1 });
      expect(await stored('q1')).toBeNull();

      await syncPendingQsos();
      expect(localRow(sql, 'q1')).toMatchObject({ estado_sync: 'sincronizado', ultimo_error: null, intento_count: 1 });
      expect(await stored('q1')).not.toBeNull();
    },
  );

  it('a QSO registered for another user is refused by the store and kept in "error"', async () => {
    await upsertLocalQso('q1', activation, qso({ registradoPorUid: 'u-otro' }));
    await syncPendingQsos();
    const row = localRow(sql, 'q1');
    expect(row).toMatchObject({ estado_sync: 'error', intento_count: 1 });
    expect(row?.ultimo_error).toBe('Request failed with error: Missing or insufficient permissions.');
    expect(await stored('q1')).toBeNull();
  });

  it('a network failure (connection refused) lands in "error" too', async () => {
    await upsertLocalQso('q1', activation, qso());
    await cloud.inject('firestore', { refuse: true, count: 1 });
    await syncPendingQsos();
    expect(localRow(sql, 'q1')).toMatchObject({ estado_sync: 'error', intento_count: 1 });
    expect(localRow(sql, 'q1')?.ultimo_error).toBeTruthy();
  });

  it('two overlapping uploads of one QSO leave one document', async () => {
    const q = qso();
    await upsertLocalQso('dup', activation, q);
    // The upload that saveQso starts and a pass taking up the same row.
    await Promise.all([
      uploadQueuedQso('dup', activation, q),
      syncPendingQsos(),
      uploadQueuedQso('dup', activation, q),
    ]);
    const stored = await cloud.collection(`activaciones/${activation}/qsos`);
    expect(stored.map((d) => d.id)).toEqual(['dup']);
    expect(localRow(sql, 'dup')?.estado_sync).toBe('sincronizado');
  });

  it('an edit made while the upload is in flight reaches the cloud after it, as an update of the uploaded document', async () => {
    const original = qso();
    await upsertLocalQso('q1', activation, original);
    await cloud.inject('firestore', { delayMs: 700, count: 2 });
    const upload = uploadQueuedQso('q1', activation, original);
    await vi.waitFor(() => expect(localRow(sql, 'q1')?.estado_sync).toBe('sincronizando'));
    // The list still shows the badge drawn before: what counts is the stored row.
    const edited = qso({ hora: '13:50', nombreCazador: 'Karina' });
    await editQso({ id: 'q1', estadoSync: 'pendiente' }, edited, '20240501', '1350', {
      id: activation,
      ...PERIOD_RECORD,
    });
    await upload;
    const uploaded = await stored('q1');
    expect(uploaded).toMatchObject({ hora: '13:45' });

    // The step the edit asked for runs after the upload, without a pass.
    await cloudStepsSettled();
    expect(localRow(sql, 'q1')).toMatchObject({ estado_sync: 'sincronizado', payload_json: JSON.stringify(edited) });
    expect(await stored('q1')).toMatchObject({
      hora: '13:50',
      nombreCazador: 'Karina',
      creadoEn: uploaded?.creadoEn,
    });
    expect(recordedChanges()).toEqual([]);
  });

  it('a QSO deleted while its upload is in flight leaves no document once the upload has ended', async () => {
    const q = qso();
    await upsertLocalQso('q1', activation, q);
    await cloud.inject('firestore', { delayMs: 700, count: 2 });
    const upload = uploadQueuedQso('q1', activation, q);
    await vi.waitFor(() => expect(localRow(sql, 'q1')?.estado_sync).toBe('sincronizando'));
    await deleteQso({ id: 'q1', estadoSync: 'pendiente' }, activation);
    // Gone from the queue at once; counted until the cloud has deleted it.
    expect(localRow(sql, 'q1')).toBeUndefined();
    expect(await countUnsyncedQsos()).toBe(1);
    await upload;
    await cloudStepsSettled();
    expect(await stored('q1')).toBeNull();
    expect(await countUnsyncedQsos()).toBe(0);
    expect(recordedChanges()).toEqual([]);
  });

  it('a QSO deleted offline while its upload fails is deleted in the cloud once the link returns', async () => {
    const q = qso();
    await upsertLocalQso('q1', activation, q);
    await cloud.inject('firestore', { delayMs: 500, status: 503, count: 1 });
    const upload = uploadQueuedQso('q1', activation, q);
    await vi.waitFor(() => expect(localRow(sql, 'q1')?.estado_sync).toBe('sincronizando'));
    // Offline by the time of the delete: it must not need the cloud.
    online.set(false);
    await deleteQso({ id: 'q1', estadoSync: 'sincronizando' }, activation);
    await upload;
    expect(localRow(sql, 'q1')).toBeUndefined();
    expect(await countUnsyncedQsos()).toBe(1);
    online.set(true);
    await syncPendingQsos();
    expect(await stored('q1')).toBeNull();
    expect(await countUnsyncedQsos()).toBe(0);
  });

  it('a request that never ends is given up: the QSO lands in "error" and the next pass uploads it', async () => {
    await upsertLocalQso('q1', activation, qso());
    await cloud.inject('firestore', { delayMs: 60_000, count: 1 });
    await syncPendingQsos();
    expect(localRow(sql, 'q1')).toMatchObject({
      estado_sync: 'error',
      ultimo_error: expect.stringContaining('La nube no respondió en 2 s.'),
    });
    await syncPendingQsos();
    expect(localRow(sql, 'q1')?.estado_sync).toBe('sincronizado');
    expect(await stored('q1')).toMatchObject({ indicativoCazador: qso().indicativoCazador });
  });

  it('a pass does not upload a QSO deleted after the pass listed it', async () => {
    await upsertLocalQso('first', activation, qso());
    await upsertLocalQso('second', activation, qso({ indicativoCazador: 'QZ7XYZ' }));
    await cloud.inject('firestore', { delayMs: 500, count: 2 });
    const pass = syncPendingQsos();
    await vi.waitFor(() => expect(localRow(sql, 'first')?.estado_sync).toBe('sincronizando'));
    await deleteQso({ id: 'second', estadoSync: 'pendiente' }, activation);
    await pass;
    expect(localRow(sql, 'first')?.estado_sync).toBe('sincronizado');
    expect(localRow(sql, 'second')).toBeUndefined();
    expect((await cloud.collection(`activaciones/${activation}/qsos`)).map((d) => d.id)).toEqual(['first']);
  });

  it.each([
    { name: 'no longer exists', activation: null, text: PERIOD_INVALID_TEXT },
    { name: 'has a one-digit start hour', activation: { ...PERIOD, horaInicio: '9:00' }, text: PERIOD_INVALID_TEXT },
    {
      name: 'was shortened after the save',
      activation: { ...PERIOD, fechaFin: { $timestamp: '2024-05-01T00:00:00Z' }, horaFin: '12:00' },
      text: 'El QSO es posterior al fin de la actividad.',
    },
  ])('a QSO whose activation $name fails with the period text', async ({ activation: changed, text }) => {
    await upsertLocalQso('q1', activation, qso());
    if (changed === null) {
      await cloud.remove(`activaciones/${activation}`);
    } else {
      await cloud.put(`activaciones/${activation}`, changed);
    }
    await syncPendingQsos();
    expect(localRow(sql, 'q1')).toMatchObject({ estado_sync: 'error', ultimo_error: text, intento_count: 1 });
    expect(await stored('q1')).toBeNull();
  });
});

describe('edit and delete of synchronised QSOs', () => {
  const record = { id: '', ...PERIOD_RECORD };

  /** A QSO uploaded by this machine; without its local row it is known from the cloud only. */
  async function synchronised(id: string, withLocalRow: boolean): Promise<Record<string, unknown>> {
    await upsertLocalQso(id, activation, qso());
    await syncPendingQsos();
    expect(localRow(sql, id)?.estado_sync).toBe('sincronizado');
    if (!withLocalRow) {
      sql.db.prepare('DELETE FROM qsos_local WHERE id = ?').run(id);
    }
    return (await stored(id))!;
  }

  it.each([true, false])(
    'an edit updates the form fields of the document and keeps the rest (local row before: %s)',
    async (withLocalRow) => {
      const before = await synchronised('q1', withLocalRow);
      // Fields the platform and others set, which the form does not show.
      await cloud.put(qsoPath('q1'), { ...before, zonaCQ: 13, estado: 'duplicado', duplicadoDeQsoId: 'q0' });
      const edited = qso({
        indicativoCazador: ' qz7abc ',
        // The logger has another station selected: the QSO keeps its own.
        indicativoActivador: 'QZ9OTRA',
        hora: '23:10',
        fecha: new Date('2024-05-02T00:00:00Z'),
        banda: '40m',
        nombreCazador: 'Carlos',
      });
      const listed = { id: 'q1', estadoSync: 'sincronizado', ...before, zonaCQ: 13 };
      await editQso(listed, edited, '20240502', '2310', { ...record, id: activation });
      // Recorded at once; applied in the background.
      expect(localRow(sql, 'q1')?.estado_sync).toMatch(/pendiente|sincronizando/);
      await cloudStepsSettled();

      const after = await stored('q1');
      expect(after).toMatchObject({
        indicativoCazador: 'QZ7ABC',
        indicativoActivador: 'QZ5RT',
        hora: '23:10',
        banda: '40m',
        nombreCazador: 'Carlos',
        fecha: { $timestamp: expect.stringMatching(/^2024-05-02T00:00:00/) },
        registradoPorUid: uid,
        creadoEn: before.creadoEn,
        zonaCQ: 13,
        estado: 'duplicado',
        duplicadoDeQsoId: 'q0',
      });
      const row = localRow(sql, 'q1');
      expect(row).toMatchObject({ estado_sync: 'sincronizado', ultimo_error: null });
      expect(JSON.parse(row!.payload_json)).toMatchObject({
        indicativoActivador: 'QZ5RT',
        hora: '23:10',
        zonaCQ: withLocalRow ? null : 13,
        registradoPorUid: uid,
      });
      expect(recordedChanges()).toEqual([]);
    },
  );

  it('an edit of an uploaded QSO made offline is kept and reaches the cloud when the link returns', async () => {
    const before = await synchronised('q1', true);
    online.set(false);
    await editQso({ id: 'q1', estadoSync: 'sincronizado' }, qso({ hora: '14:00' }), '20240501', '1400', {
      ...record,
      id: activation,
    });
    expect(localRow(sql, 'q1')?.estado_sync).toBe('pendiente');
    expect(await countUnsyncedQsos()).toBe(1);
    expect(await stored('q1')).toMatchObject({ hora: '13:45' });

    online.set(true);
    await syncPendingQsos();
    expect(await stored('q1')).toMatchObject({ hora: '14:00', creadoEn: before.creadoEn });
    expect(localRow(sql, 'q1')?.estado_sync).toBe('sincronizado');
    expect(await countUnsyncedQsos()).toBe(0);
  });

  it('an edit whose document is gone puts the edited QSO up whole', async () => {
    await synchronised('q1', true);
    await cloud.remove(qsoPath('q1'));
    await editQso({ id: 'q1', estadoSync: 'sincronizado' }, qso({ hora: '14:00' }), '20240501', '1400', {
      ...record,
      id: activation,
    });
    await cloudStepsSettled();
    expect(await stored('q1')).toMatchObject({ hora: '14:00', indicativoCazador: 'QZ7KLM', registradoPorUid: uid });
    expect(localRow(sql, 'q1')?.estado_sync).toBe('sincronizado');
  });

  it('an edit that fails in the cloud stays recorded, in "error", and goes up at the next pass', async () => {
    await synchronised('q1', true);
    await cloud.inject('firestore', { status: 503, count: 1 });
    await editQso({ id: 'q1', estadoSync: 'sincronizado' }, qso({ hora: '14:00' }), '20240501', '1400', {
      ...record,
      id: activation,
    });
    await cloudStepsSettled();
    expect(localRow(sql, 'q1')).toMatchObject({ estado_sync: 'error', intento_count: 1 });
    expect(recordedChanges()).toEqual([['q1', 'edicion']]);
    await syncPendingQsos();
    expect(await stored('q1')).toMatchObject({ hora: '14:00' });
    expect(recordedChanges()).toEqual([]);
  });

  it('updateQsoInCloud refuses invalid call signs before writing', async () => {
    await synchronised('q1', true);
    await expect(
      updateQsoInCloud(activation, 'q1', { indicativoCazador: 'QZ7KLM', indicativoActivador: 'QZ' }),
    ).rejects.toThrow('Indicativo de estación activadora inválido. Ejemplo válido: QZ5RT.');
    expect(await stored('q1')).toMatchObject({ indicativoActivador: 'QZ5RT' });
  });

  it.each([true, false])(
    'a delete removes the local row at once; a failed cloud delete stays recorded and the next pass deletes (local row before: %s)',
    async (withLocalRow) => {
      await synchronised('q1', withLocalRow);
      await cloud.inject('firestore', { status: 503, count: 1 });
      await deleteQso({ id: 'q1', estadoSync: 'sincronizado' }, activation);
      expect(localRow(sql, 'q1')).toBeUndefined();
      await cloudStepsSettled();
      expect(await stored('q1')).not.toBeNull();
      expect(await countUnsyncedQsos()).toBe(1);

      await syncPendingQsos();
      expect(await stored('q1')).toBeNull();
      expect(await countUnsyncedQsos()).toBe(0);
    },
  );

  it('a delete the cloud does not allow is dropped and reported (the QSO shows again from the cloud)', async () => {
    await synchronised('q1', true);
    const refused: RefusedDelete[] = [];
    setDeleteRefusedListener((r) => refused.push(r));
    await cloud.inject('firestore', { status: 403, count: 1 });
    await deleteQso({ id: 'q1', estadoSync: 'sincronizado' }, activation);
    await cloudStepsSettled();
    expect(await stored('q1')).not.toBeNull();
    expect(await countUnsyncedQsos()).toBe(0);
    expect(recordedChanges()).toEqual([]);
    expect(refused).toEqual([
      { qsoId: 'q1', activationId: activation, reason: 'No tienes permiso para realizar esta acción.' },
    ]);
  });

  it('while nobody is signed in nothing goes up: a deletion, an edit and a new QSO wait for a session', async () => {
    await synchronised('q1', true);
    await synchronised('q2', true);
    let signedIn = false;
    setSignedInCheck(() => signedIn);
    const refused: RefusedDelete[] = [];
    setDeleteRefusedListener((r) => refused.push(r));
    // The cloud refuses everything that reaches it meanwhile.
    await cloud.inject('firestore', { status: 403, count: 100 });
    await deleteQso({ id: 'q1', estadoSync: 'sincronizado' }, activation);
    await editQso({ id: 'q2', estadoSync: 'sincronizado' }, qso({ hora: '15:00' }), '20240501', '1500', {
      ...record,
      id: activation,
    });
    await saveQso(activation, 'q3', qso({ indicativoCazador: 'QZ7NEW' }));
    await cloudStepsSettled();
    await syncPendingQsos();
    expect(refused).toEqual([]);
    expect(recordedChanges()).toEqual([
      ['q1', 'eliminacion'],
      ['q2', 'edicion'],
    ]);
    expect(await countUnsyncedQsos()).toBe(3);

    await cloud.clearFaults();
    signedIn = true;
    await syncPendingQsos();
    expect(await stored('q1')).toBeNull();
    expect(await stored('q2')).toMatchObject({ hora: '15:00' });
    expect(await stored('q3')).toMatchObject({ indicativoCazador: 'QZ7NEW' });
    expect(await countUnsyncedQsos()).toBe(0);
  });

  it('a QSO still queued is edited only locally even when a document exists', async () => {
    await synchronised('q1', true);
    await setLocalQsoState('q1', 'error', 'x');
    await editQso({ id: 'q1', estadoSync: 'sincronizado' }, qso({ hora: '15:00' }), '20240501', '1500', {
      ...record,
      id: activation,
    });
    expect(await stored('q1')).toMatchObject({ hora: '13:45' });
    expect(localRow(sql, 'q1')?.estado_sync).toBe('error');
  });

  it('an edit of a QSO deleted meanwhile is refused', async () => {
    await synchronised('q1', true);
    online.set(false);
    await deleteQso({ id: 'q1', estadoSync: 'sincronizado' }, activation);
    await expect(
      editQso({ id: 'q1', estadoSync: 'sincronizado' }, qso(), '20240501', '1345', { ...record, id: activation }),
    ).rejects.toThrow('Este QSO ya fue eliminado.');
  });
});

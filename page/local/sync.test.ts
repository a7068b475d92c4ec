// The synchroniser's decisions that need no cloud: offline behaviour, the
// checks made before anything is sent, the queue pass and its guard, edits and
// deletes of QSOs not yet synchronised, and the record the upload writes.
// Uploads that reach the cloud are tested against localcloud in
// sync.localcloud.test.ts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SqlDouble } from '../test-support/sqlDouble';
import { countUnsyncedQsos, setLocalDatabaseLoader, setLocalQsoState, upsertLocalQso } from './database';
import { SettableOnlineIndicator } from './online';
import {
  cloudStepsSettled,
  deleteQso,
  editQso,
  loggerUploadRecord,
  saveQso,
  setOnlineIndicator,
  setQueueListener,
  syncPassRunning,
  syncPendingQsos,
  uploadQueuedQso,
  UPLOAD_AFTER_SAVES_MAX_WAIT_MS,
  UPLOAD_AFTER_SAVES_QUIET_MS,
  UPLOADS_AT_ONCE,
} from './sync';
import { DAY_ACTIVATION, freshLocalDatabase, localRow, loggerQso } from './testFixtures';

const HUNTER_TEXT = 'Indicativo de cazador inválido. Ejemplo válido: QZ7KLM.';
const ACTIVATOR_TEXT = 'Indicativo de estación activadora inválido. Ejemplo válido: QZ5RT.';
const DATE_TEXT =
  'El QSO no tiene una fecha propia válida (QSO_DATE). No se puede ubicar en el tiempo ni validar contra el período de la actividad.';
const TIME_TEXT =
  'El QSO no tiene una hora UTC propia válida (TIME_ON). No se puede ubicar en el tiempo ni validar contra el período de la actividad.';

let sql: SqlDouble;
let online: SettableOnlineIndicator;
let notified: number;

beforeEach(async () => {
  sql = await freshLocalDatabase(new SqlDouble());
  online = new SettableOnlineIndicator(true);
  setOnlineIndicator(online);
  notified = 0;
  setQueueListener(() => {
    notified += 1;
  });
});

afterEach(async () => {
  // Uploads started in the background by this case end in its own database.
  await cloudStepsSettled();
  setQueueListener(null);
  setOnlineIndicator(null);
  setLocalDatabaseLoader(null);
});

/** Statement values of the state changes to "sincronizando", i.e. upload starts, in order. */
function uploadStarts(): string[] {
  return sql.statements
    .filter((s) => s.query.startsWith('UPDATE qsos_local SET estado_sync') && s.values[1] === 'sincronizando')
    .map((s) => String(s.values[0]));
}

describe('saveQso offline', () => {
  it('keeps the QSO "pendiente", tells the listener once and attempts nothing', async () => {
    online.set(false);
    await saveQso('act-1', 'q1', loggerQso());
    await syncPendingQsos();
    expect(localRow(sql, 'q1')).toMatchObject({ estado_sync: 'pendiente', intento_count: 0, activacion_id: 'act-1' });
    expect(uploadStarts()).toEqual([]);
    expect(notified).toBe(1);
    expect(await countUnsyncedQsos()).toBe(1);
  });
});

describe('checks before the cloud is contacted', () => {
  it.each([
    { name: 'hunter call sign without a digit', qso: { indicativoCazador: 'QZKLM' }, text: HUNTER_TEXT },
    { name: 'hunter call sign missing', qso: { indicativoCazador: undefined as unknown as string }, text: HUNTER_TEXT },
    { name: 'activating station with an empty suffix', qso: { indicativoActivador: 'QZ5RT/' }, text: ACTIVATOR_TEXT },
    { name: 'no date', qso: { fecha: null }, text: DATE_TEXT },
    { name: 'date text that is not a date', qso: { fecha: 'ayer' }, text: DATE_TEXT },
    { name: 'hour 24', qso: { hora: '24:00' }, text: TIME_TEXT },
    { name: 'no time', qso: { hora: '' }, text: TIME_TEXT },
  ])('$name: the row lands in "error" with the text and one attempt more each time', async ({ qso, text }) => {
    const bad = loggerQso(qso);
    await upsertLocalQso('q1', 'act-1', bad);
    await uploadQueuedQso('q1', 'act-1', bad);
    expect(localRow(sql, 'q1')).toMatchObject({ estado_sync: 'error', ultimo_error: text, intento_count: 1 });
    await uploadQueuedQso('q1', 'act-1', bad);
    expect(localRow(sql, 'q1')).toMatchObject({ estado_sync: 'error', ultimo_error: text, intento_count: 2 });
    // Told when each attempt started and when it ended.
    expect(notified).toBe(4);
  });

  it('the upload started by saveQso ends the same way, after the save has returned', async () => {
    await saveQso('act-1', 'q1', loggerQso({ indicativoCazador: '123' }));
    expect(localRow(sql, 'q1')?.estado_sync).not.toBe('sincronizado');
    await vi.waitFor(
      () => expect(localRow(sql, 'q1')).toMatchObject({ estado_sync: 'error', ultimo_error: HUNTER_TEXT }),
      {
        timeout: 10000,
      },
    );
    expect(notified).toBe(3);
  });

  it('the uploads started by a run of saves go UPLOADS_AT_ONCE at a time, and each QSO is attempted once', async () => {
    const ids = ['q1', 'q2', 'q3', 'q4', 'q5', 'q6'];
    for (const id of ids) await saveQso('act-1', id, loggerQso({ indicativoCazador: '123' }));
    await vi.waitFor(() => expect(ids.map((id) => localRow(sql, id)?.estado_sync)).toEqual(ids.map(() => 'error')), {
      timeout: 10000,
    });
    // Between a step's mark "sincronizando" and its "error", how many steps were under way.
    let underWay = 0;
    let most = 0;
    for (const { query, values } of sql.statements) {
      if (!query.startsWith('UPDATE qsos_local SET estado_sync')) continue;
      if (values[1] === 'sincronizando') underWay += 1;
      if (values[1] === 'error') underWay -= 1;
      most = Math.max(most, underWay);
    }
    expect(most).toBe(UPLOADS_AT_ONCE);
    expect(uploadStarts()).toEqual(ids);
    expect(ids.map((id) => localRow(sql, id)?.intento_count)).toEqual(ids.map(() => 1));
  });

  it('no upload starts while saves keep coming without a pause, until the longest wait; all go once they pause', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const ids: string[] = [];
    try {
      // Saves faster than the pause, for longer than the longest wait: uploads start once that wait is over.
      const gap = UPLOAD_AFTER_SAVES_QUIET_MS / 2;
      for (let waited = 0; waited < UPLOAD_AFTER_SAVES_MAX_WAIT_MS - gap; waited += gap) {
        ids.push(`q${ids.length + 1}`);
        await saveQso('act-1', ids.at(-1)!, loggerQso({ indicativoCazador: '123' }));
        await vi.advanceTimersByTimeAsync(gap);
      }
      expect(uploadStarts()).toEqual([]);
      await vi.advanceTimersByTimeAsync(gap);
      expect(uploadStarts().length).toBeGreaterThan(0);
    } finally {
      vi.useRealTimers();
    }
    await vi.waitFor(() => expect(ids.map((id) => localRow(sql, id)?.estado_sync)).toEqual(ids.map(() => 'error')), {
      timeout: 10000,
    });
  });
});

describe('syncPendingQsos', () => {
  async function queue(id: string, payloadJson: string, time: string): Promise<void> {
    sql.db
      .prepare(
        "INSERT INTO qsos_local (id, activacion_id, payload_json, creado_en, actualizado_en) VALUES (?, 'act-1', ?, ?, ?)",
      )
      .run(id, payloadJson, time, time);
  }

  it('goes oldest first, marks unreadable payloads without counting an attempt, and skips synchronised rows', async () => {
    const invalid = JSON.stringify(loggerQso({ indicativoCazador: 'X' }));
    await queue('c', invalid, '2024-05-01T10:00:03.000Z');
    await queue('a', invalid, '2024-05-01T10:00:01.000Z');
    await queue('bad-json', '{"indicativoCazador": ', '2024-05-01T10:00:02.000Z');
    await queue('null-json', 'null', '2024-05-01T10:00:02.500Z');
    await queue('done', invalid, '2024-05-01T10:00:00.000Z');
    await setLocalQsoState('done', 'sincronizado');
    await setLocalQsoState('c', 'sincronizando'); // left so by a crash: taken up again
    sql.statements.length = 0;

    await syncPendingQsos();

    // An unreadable payload is marked as such instead of going up.
    expect(uploadStarts().filter((id) => !id.endsWith('json'))).toEqual(['a', 'c']);
    for (const id of ['bad-json', 'null-json']) {
      expect(localRow(sql, id)).toMatchObject({
        estado_sync: 'error',
        ultimo_error: 'payload_json corrupto',
        intento_count: 0,
      });
    }
    expect(localRow(sql, 'a')).toMatchObject({ estado_sync: 'error', intento_count: 1 });
    expect(localRow(sql, 'done')).toMatchObject({ estado_sync: 'sincronizado', intento_count: 0 });
    // Two per upload, one at the end of the pass.
    expect(notified).toBe(5);
  });

  it('returns at once while a pass runs or when offline', async () => {
    await upsertLocalQso('q1', 'act-1', loggerQso({ indicativoCazador: '' }));
    online.set(false);
    await syncPendingQsos();
    expect(notified).toBe(0);

    online.set(true);
    const first = syncPendingQsos();
    expect(syncPassRunning()).toBe(true);
    await syncPendingQsos();
    await first;
    expect(syncPassRunning()).toBe(false);
    expect(uploadStarts()).toEqual(['q1']);
    expect(localRow(sql, 'q1')?.intento_count).toBe(1);
  });

  it('a local database failure ends the pass: the flag is cleared, the listener told, the caller gets the failure', async () => {
    await upsertLocalQso('q1', 'act-1', loggerQso({ indicativoCazador: '' }));
    sql.failWith = 'disk I/O error';
    await expect(syncPendingQsos()).rejects.toBe('disk I/O error');
    expect(syncPassRunning()).toBe(false);
    expect(notified).toBe(1);

    sql.failWith = null;
    await syncPendingQsos();
    expect(localRow(sql, 'q1')?.estado_sync).toBe('error');
  });

  it('tells only the last registered listener', async () => {
    let replaced = 0;
    setQueueListener(() => (replaced += 1));
    setQueueListener(() => (notified += 10));
    await syncPendingQsos();
    expect([replaced, notified]).toEqual([0, 10]);
  });
});

describe('editing and deleting a QSO not yet synchronised', () => {
  const activation = DAY_ACTIVATION;

  it.each([
    { name: 'invalid date', date: '20240230', time: '1345', text: 'Fecha/hora del QSO inválida.' },
    { name: 'invalid time', date: '20240501', time: '1360', text: 'Fecha/hora del QSO inválida.' },
    {
      name: 'before the period',
      date: '20240501',
      time: '1159',
      text: 'El QSO editado queda fuera del período de la actividad.',
    },
    {
      name: 'after the period',
      date: '20240502',
      time: '120001',
      text: 'El QSO editado queda fuera del período de la actividad.',
    },
  ])('refuses an edit with $name and changes nothing', async ({ date, time, text }) => {
    await upsertLocalQso('q1', 'act-1', loggerQso());
    const before = localRow(sql, 'q1');
    await expect(
      editQso({ id: 'q1', estadoSync: 'pendiente' }, loggerQso({ hora: 'x' }), date, time, activation),
    ).rejects.toThrow(text);
    expect(localRow(sql, 'q1')).toEqual(before);
  });

  it('an edit changes only the queued payload; the state stays and no upload starts', async () => {
    await upsertLocalQso('q1', 'act-1', loggerQso());
    await setLocalQsoState('q1', 'error', 'Missing or insufficient permissions.');
    sql.statements.length = 0;
    const edited = loggerQso({ indicativoCazador: 'QZ9ABC', hora: '12:00' });
    await editQso({ id: 'q1', estadoSync: 'error' }, edited, '20240501', '1200', activation);
    expect(localRow(sql, 'q1')).toMatchObject({
      estado_sync: 'error',
      ultimo_error: 'Missing or insufficient permissions.',
      payload_json: JSON.stringify(edited),
    });
    expect(uploadStarts()).toEqual([]);
  });

  it.each([
    // Never in the cloud: nothing to delete there.
    { stored: 'pendiente', recorded: false },
    { stored: 'error', recorded: false },
    // In the cloud, or on its way there: the cloud's copy must go too.
    { stored: 'sincronizando', recorded: true },
    { stored: 'sincronizado', recorded: true },
    { stored: null, recorded: true },
  ] as const)(
    'a delete of a QSO stored as $stored removes the row at once; the deletion is kept for the cloud: $recorded',
    async ({ stored, recorded }) => {
      online.set(false);
      if (stored !== null) {
        await upsertLocalQso('q1', 'act-1', loggerQso());
        await setLocalQsoState('q1', stored);
      }
      // Whatever badge the list drew earlier.
      await deleteQso({ id: 'q1', estadoSync: 'pendiente' }, 'act-1');
      expect(localRow(sql, 'q1')).toBeUndefined();
      const changes = sql.db.prepare('SELECT qso_id, activacion_id, tipo FROM qsos_cambios').all();
      expect(changes).toEqual(recorded ? [{ qso_id: 'q1', activacion_id: 'act-1', tipo: 'eliminacion' }] : []);
      expect(await countUnsyncedQsos()).toBe(recorded ? 1 : 0);
    },
  );
});

describe('loggerUploadRecord', () => {
  it('takes what is given and the upload defaults for what is absent or null', () => {
    const minimal = {
      indicativoCazador: ' qz7klm ',
      indicativoActivador: 'qz5rt/p',
      banda: '40m',
      modo: 'CW',
      registradoPorUid: 'uid-demo',
      fecha: '2024-05-01T00:00:00.000Z',
      hora: '09:05',
      rstEnviado: null,
      gridsquare: null,
      localidad: null,
    } as unknown as Parameters<typeof loggerUploadRecord>[0];
    const record = loggerUploadRecord(minimal);
    const { fecha, creadoEn, actualizadoEn, ...rest } = record;
    expect(rest).toEqual({
      indicativoCazador: 'QZ7KLM',
      indicativoActivador: 'QZ5RT/P',
      banda: '40m',
      modo: 'CW',
      hora: '09:05',
      rstEnviado: '59',
      rstRecibido: '59',
      gridsquare: null,
      pais: null,
      zonaCQ: null,
      frecuencia: '',
      nombreCazador: '',
      localidad: '',
      estado: 'pendiente',
      registradoPorUid: 'uid-demo',
      creadoPorIndicativo: null,
      creadoDesdePerfilTipo: 'personal',
      creadoDesdePerfilId: null,
      creadoDesdePerfilIndicativo: null,
      creadoDesdePerfilNombre: null,
      fuenteImportacion: 'manual',
      importBatchId: null,
      importadoPorUid: null,
      nombreArchivo: null,
      cantidadTotalArchivo: null,
      duplicateKey: null,
      duplicateKeyVersion: null,
      duplicateGroupKey: null,
    });
    // The text from the queue becomes a store timestamp of the same instant.
    expect((fecha as { toDate(): Date }).toDate().toISOString()).toBe('2024-05-01T00:00:00.000Z');
    expect(creadoEn).not.toBeNull();
    expect(actualizadoEn).not.toBeNull();
  });

  it('gives the same record for a QSO held in memory and the same QSO read back from payload_json', () => {
    const inMemory = loggerQso({ gridsquare: 'GF05', pais: 'Argentina', zonaCQ: 13, localidad: 'Tandil' });
    const fromQueue = JSON.parse(JSON.stringify(inMemory));
    const a = loggerUploadRecord(inMemory);
    const b = loggerUploadRecord(fromQueue);
    expect({ ...a, fecha: String(a.fecha) }).toEqual({ ...b, fecha: String(b.fecha) });
    expect((b.fecha as { toMillis(): number }).toMillis()).toBe(Date.parse('2024-05-01T00:00:00.000Z'));
    expect(b).toMatchObject({ fuenteImportacion: 'logger', localidad: 'Tandil', zonaCQ: 13, rstRecibido: '57' });
  });
});

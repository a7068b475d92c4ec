import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SqlDouble } from '../test-support/sqlDouble';
import {
  LOCAL_DATABASE_NAME,
  beginAppSession,
  countLocalQsoAttempt,
  countPendingReports,
  countUnsyncedQsos,
  deleteLocalQso,
  discardPendingReports,
  initLocalDatabase,
  insertErrorReport,
  listLocalQsos,
  listPendingReports,
  listUnsyncedQsos,
  markCleanExit,
  markLocalQsoUploaded,
  markReportSent,
  markUpdating,
  openLocalDatabase,
  readLocalQsoChanges,
  readLocalQsos,
  recentReportCategories,
  revertUpdating,
  setLocalDatabaseLoader,
  setLocalQsoState,
  upsertLocalQso,
  upsertLocalQsos,
  type LocalQsoRow,
} from './database';
import { listQsosToSync } from './qsoChanges';
import { SCHEMA_VERSION } from './migrations';

const ISO_MS_Z = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;

let sql: SqlDouble;

/** A fresh in-memory database with the schema, and a clock that moves only when told. */
async function freshDatabase(): Promise<void> {
  sql = new SqlDouble();
  setLocalDatabaseLoader(async () => sql);
  await initLocalDatabase();
  sql.statements.length = 0;
}

function setClock(iso: string): void {
  vi.setSystemTime(new Date(iso));
}

function rowOf(id: string): LocalQsoRow | undefined {
  return sql.db.prepare('SELECT * FROM qsos_local WHERE id = ?').get(id) as LocalQsoRow | undefined;
}

function sessionRow(): { estado: string; iniciado_en: string; cerrado_en: string | null } | undefined {
  return sql.db.prepare('SELECT * FROM app_session').get() as never;
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date'] });
  setClock('2024-05-01T10:00:00.000Z');
  await freshDatabase();
});

afterEach(() => {
  vi.useRealTimers();
  setLocalDatabaseLoader(null);
});

describe('openLocalDatabase', () => {
  it('loads "sqlite:varlune.db" once and hands every caller, also concurrent ones, the same handle', async () => {
    const double = new SqlDouble();
    const names: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    setLocalDatabaseLoader(async (name) => {
      names.push(name);
      await gate;
      return double;
    });
    const pending = [openLocalDatabase(), openLocalDatabase(), openLocalDatabase()];
    release();
    const handles = await Promise.all(pending);
    expect(handles.every((h) => h === handles[0])).toBe(true);
    expect(await openLocalDatabase()).toBe(handles[0]);
    expect(names).toEqual([LOCAL_DATABASE_NAME]);
  });

  it('does not retry a failed load: every later operation fails with the same error', async () => {
    let loads = 0;
    setLocalDatabaseLoader(async () => {
      loads += 1;
      throw 'no se pudo abrir varlune.db';
    });
    await expect(openLocalDatabase()).rejects.toBe('no se pudo abrir varlune.db');
    await expect(countUnsyncedQsos()).rejects.toBe('no se pudo abrir varlune.db');
    await expect(beginAppSession()).rejects.toBe('no se pudo abrir varlune.db');
    expect(loads).toBe(1);
  });
});

describe('initLocalDatabase', () => {
  it('creates the schema on a new file in one transaction and marks its version', async () => {
    sql = new SqlDouble();
    setLocalDatabaseLoader(async () => sql);
    expect(await initLocalDatabase()).toEqual({ from: 0, to: SCHEMA_VERSION });
    const queries = sql.statements.map((s) => s.query);
    expect(queries.slice(0, 3)).toEqual(['PRAGMA user_version', 'BEGIN IMMEDIATE', 'PRAGMA user_version']);
    expect(queries.slice(-2)).toEqual([`PRAGMA user_version = ${SCHEMA_VERSION}`, 'COMMIT']);
    expect(queries).toContain('CREATE INDEX IF NOT EXISTS idx_qsos_local_estado ON qsos_local(estado_sync)');
    expect(sql.db.pragma('user_version', { simple: true })).toBe(SCHEMA_VERSION);
  });

  it('declares the columns in their order with their defaults', () => {
    const columns = (table: string) =>
      (
        sql.db.prepare(`PRAGMA table_info(${table})`).all() as {
          name: string;
          type: string;
          notnull: number;
          dflt_value: string | null;
          pk: number;
        }[]
      ).map((c) => [c.name, c.type, c.notnull, c.dflt_value, c.pk]);
    expect(columns('qsos_local')).toEqual([
      ['id', 'TEXT', 0, null, 1],
      ['activacion_id', 'TEXT', 1, null, 0],
      ['payload_json', 'TEXT', 1, null, 0],
      ['estado_sync', 'TEXT', 1, "'pendiente'", 0],
      ['intento_count', 'INTEGER', 1, '0', 0],
      ['ultimo_error', 'TEXT', 0, null, 0],
      ['creado_en', 'TEXT', 1, null, 0],
      ['actualizado_en', 'TEXT', 1, null, 0],
    ]);
    expect(columns('error_reports')).toEqual([
      ['id', 'TEXT', 0, null, 1],
      ['categoria', 'TEXT', 1, null, 0],
      ['payload_json', 'TEXT', 1, null, 0],
      ['estado_envio', 'TEXT', 1, "'pendiente'", 0],
      ['creado_en', 'TEXT', 1, null, 0],
    ]);
    expect(columns('app_session')).toEqual([
      ['id', 'INTEGER', 0, null, 1],
      ['estado', 'TEXT', 1, null, 0],
      ['iniciado_en', 'TEXT', 1, null, 0],
      ['cerrado_en', 'TEXT', 0, null, 0],
    ]);
    expect(columns('qsos_en_espera')).toEqual([
      ['id', 'TEXT', 0, null, 1],
      ['programa', 'TEXT', 1, null, 0],
      ['contacto_json', 'TEXT', 1, null, 0],
      ['recibido_en', 'TEXT', 1, null, 0],
    ]);
    expect(columns('qsos_cambios')).toEqual([
      ['qso_id', 'TEXT', 0, null, 1],
      ['activacion_id', 'TEXT', 1, null, 0],
      ['tipo', 'TEXT', 1, null, 0],
      ['intento_count', 'INTEGER', 1, '0', 0],
      ['ultimo_error', 'TEXT', 0, null, 0],
      ['creado_en', 'TEXT', 1, null, 0],
      ['actualizado_en', 'TEXT', 1, null, 0],
    ]);
    expect(columns('contador_cambios_local')).toEqual([
      ['id', 'INTEGER', 0, null, 1],
      ['n', 'INTEGER', 1, null, 0],
    ]);
    expect(columns('qsos_local_orden')).toEqual([
      ['qso_id', 'TEXT', 0, null, 1],
      ['activacion_id', 'TEXT', 1, null, 0],
      ['orden', 'INTEGER', 1, null, 0],
    ]);
    const indexes = sql.db
      .prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name")
      .all();
    expect(indexes).toEqual([
      { name: 'idx_error_reports_estado' },
      { name: 'idx_qsos_cambios_activacion' },
      { name: 'idx_qsos_en_espera_recibido' },
      { name: 'idx_qsos_local_activacion' },
      { name: 'idx_qsos_local_estado' },
      { name: 'idx_qsos_local_orden_activacion' },
    ]);
  });

  it('changes no data when run again on an existing file', async () => {
    await upsertLocalQso('q1', 'a1', { indicativoCazador: 'QZ7KLM' });
    await insertErrorReport('r1', 'cat_error', { mensaje: 'x' });
    await beginAppSession();
    const before = [rowOf('q1'), await listPendingReports(), sessionRow()];
    // The next start: the file is at the current version, nothing runs but the version read.
    setLocalDatabaseLoader(async () => sql);
    sql.statements.length = 0;
    expect(await initLocalDatabase()).toEqual({ from: SCHEMA_VERSION, to: SCHEMA_VERSION });
    expect(sql.statements.map((s) => s.query)).toEqual(['PRAGMA user_version']);
    expect([rowOf('q1'), await listPendingReports(), sessionRow()]).toEqual(before);
  });
});

describe('qsos_local', () => {
  it('saves a new QSO as "pendiente" with no attempts, no error and both times now', async () => {
    await upsertLocalQso('q1', 'a1', { indicativoCazador: 'QZ7KLM', fecha: new Date('2024-05-01T00:00:00Z') });
    expect(rowOf('q1')).toEqual({
      id: 'q1',
      activacion_id: 'a1',
      payload_json: '{"indicativoCazador":"QZ7KLM","fecha":"2024-05-01T00:00:00.000Z"}',
      estado_sync: 'pendiente',
      intento_count: 0,
      ultimo_error: null,
      creado_en: '2024-05-01T10:00:00.000Z',
      actualizado_en: '2024-05-01T10:00:00.000Z',
    });
  });

  it('re-saving an id changes only payload_json and actualizado_en', async () => {
    await upsertLocalQso('q1', 'a1', { v: 1 });
    await countLocalQsoAttempt('q1');
    await setLocalQsoState('q1', 'error', 'sin red');
    setClock('2024-05-01T11:00:00.000Z');
    await upsertLocalQso('q1', 'otra', { v: 2 });
    expect(rowOf('q1')).toMatchObject({
      activacion_id: 'a1',
      payload_json: '{"v":2}',
      estado_sync: 'error',
      intento_count: 1,
      ultimo_error: 'sin red',
      creado_en: '2024-05-01T10:00:00.000Z',
      actualizado_en: '2024-05-01T11:00:00.000Z',
    });
  });

  it('saves a burst with one statement per 200 QSOs, each as upsertLocalQso would', async () => {
    await upsertLocalQso('q7', 'a1', { v: 1 });
    await setLocalQsoState('q7', 'sincronizado');
    setClock('2024-05-01T11:00:00.000Z');
    sql.statements.length = 0;
    const burst = Array.from({ length: 250 }, (_, i) => ({ id: `q${i}`, activationId: 'a2', qso: { v: i } }));
    await upsertLocalQsos(burst);
    expect(sql.statements.filter((s) => s.query.startsWith('INSERT INTO qsos_local'))).toHaveLength(2);
    expect(await countUnsyncedQsos()).toBe(249);
    expect(rowOf('q249')).toMatchObject({
      activacion_id: 'a2',
      payload_json: '{"v":249}',
      estado_sync: 'pendiente',
      intento_count: 0,
      ultimo_error: null,
      creado_en: '2024-05-01T11:00:00.000Z',
    });
    // An id that has a row keeps its state, activation and creation time.
    expect(rowOf('q7')).toMatchObject({
      activacion_id: 'a1',
      payload_json: '{"v":7}',
      estado_sync: 'sincronizado',
      creado_en: '2024-05-01T10:00:00.000Z',
      actualizado_en: '2024-05-01T11:00:00.000Z',
    });
  });

  it('sets the state with its error (none when not given), counts attempts and deletes', async () => {
    await upsertLocalQso('q1', 'a1', {});
    await setLocalQsoState('q1', 'error', 'permiso denegado');
    await countLocalQsoAttempt('q1');
    await countLocalQsoAttempt('q1');
    setClock('2024-05-01T10:00:05.000Z');
    await setLocalQsoState('q1', 'sincronizando');
    expect(rowOf('q1')).toMatchObject({
      estado_sync: 'sincronizando',
      ultimo_error: null,
      intento_count: 2,
      actualizado_en: '2024-05-01T10:00:05.000Z',
    });
    expect(rowOf('q1')!.actualizado_en).toMatch(ISO_MS_Z);
    await deleteLocalQso('q1');
    expect(rowOf('q1')).toBeUndefined();
  });

  it('ends an upload as "sincronizado" only while the payload is the one uploaded, else "pendiente"', async () => {
    const rows = [
      { id: 'same', uploaded: '{"v":1}', expected: 'sincronizado' },
      { id: 'edited', uploaded: '{"v":0}', expected: 'pendiente' },
    ];
    for (const { id } of rows) {
      await upsertLocalQso(id, 'a1', { v: 1 });
      await setLocalQsoState(id, 'sincronizando');
    }
    setClock('2024-05-01T10:00:09.000Z');
    for (const { id, uploaded } of rows) await markLocalQsoUploaded(id, uploaded);
    for (const { id, expected } of rows) {
      expect(rowOf(id)).toMatchObject({
        estado_sync: expected,
        ultimo_error: null,
        payload_json: '{"v":1}',
        actualizado_en: '2024-05-01T10:00:09.000Z',
      });
    }
  });

  it('lists unsynchronised rows oldest first and counts "pendiente", "sincronizando" and "error"', async () => {
    const rows: [string, string, 'pendiente' | 'sincronizando' | 'sincronizado' | 'error'][] = [
      ['c', '2024-05-01T10:00:03.000Z', 'error'],
      ['a', '2024-05-01T10:00:01.000Z', 'pendiente'],
      ['s', '2024-05-01T10:00:00.000Z', 'sincronizado'],
      ['b', '2024-05-01T10:00:02.000Z', 'sincronizando'],
    ];
    expect(await countUnsyncedQsos()).toBe(0);
    for (const [id, time, state] of rows) {
      setClock(time);
      await upsertLocalQso(id, id === 'c' ? 'a2' : 'a1', { id });
      await setLocalQsoState(id, state);
    }
    expect((await listUnsyncedQsos()).map((r) => r.id)).toEqual(['a', 'b', 'c']);
    expect(await countUnsyncedQsos()).toBe(3);
    expect((await listLocalQsos('a1')).map((r) => r.id).sort()).toEqual(['a', 'b', 's']);
    expect(await listLocalQsos('ninguna')).toEqual([]);
  });

  it('finds the rows not synchronised through the index on estado_sync, never by reading every row', async () => {
    // A save waits behind these reads, and a big activation's rows are
    // nearly all synchronised: a scan would read every payload on every save.
    const reads: Array<[string, () => Promise<unknown>]> = [
      ['listUnsyncedQsos', listUnsyncedQsos],
      ['countUnsyncedQsos', countUnsyncedQsos],
      ['listQsosToSync', listQsosToSync],
    ];
    for (const [name, read] of reads) {
      sql.statements.length = 0;
      await read();
      const { query } = sql.statements.find((s) => s.query.includes('qsos_local'))!;
      const plan = (sql.db.prepare(`EXPLAIN QUERY PLAN ${query}`).all() as { detail: string }[]).map((r) => r.detail);
      expect(plan, name).toContainEqual(expect.stringContaining('USING INDEX idx_qsos_local_estado'));
      expect(plan, name).not.toContainEqual(expect.stringMatching(/^SCAN qsos_local\b/));
    }
  });

  it('reads an activation whole, then only the rows written after the step it reached, with its row count', async () => {
    expect(await readLocalQsos('a1')).toEqual({ rows: [], total: 0, mark: 0 });
    await upsertLocalQso('q1', 'a1', { n: 1 });
    await upsertLocalQso('q2', 'a1', { n: 2 });
    await upsertLocalQso('x1', 'a2', { n: 3 });
    const whole = await readLocalQsos('a1');
    expect(whole.rows.map((r) => r.id)).toEqual(['q1', 'q2']);
    expect(whole.rows[0]).toEqual(rowOf('q1'));
    expect(whole.total).toBe(2);
    const ids = async (mark: number): Promise<[string[], number]> => {
      const read = await readLocalQsoChanges('a1', mark);
      return [read.rows.map((r) => r.id), read.total];
    };
    expect(await ids(whole.mark)).toEqual([[], 2]);

    // Every kind of write the list shows is seen, in the order the rows were first saved.
    const writes: [string, () => Promise<unknown>, string[]][] = [
      ['a new row', () => upsertLocalQso('q3', 'a1', { n: 4 }), ['q3']],
      ['a new payload', () => upsertLocalQso('q1', 'a1', { n: 5 }), ['q1']],
      ['a state', () => setLocalQsoState('q2', 'error', 'caído'), ['q2']],
      ['an upload', () => markLocalQsoUploaded('q2', rowOf('q2')!.payload_json), ['q2']],
      [
        'a burst',
        () =>
          upsertLocalQsos([
            { id: 'q4', activationId: 'a1', qso: {} },
            { id: 'q1', activationId: 'a1', qso: {} },
          ]),
        ['q1', 'q4'],
      ],
      ['an attempt alone', () => countLocalQsoAttempt('q1'), []],
      ['another activation', () => upsertLocalQso('x1', 'a2', { n: 6 }), []],
      [
        'a statement of its own',
        () =>
          sql.execute(
            "INSERT INTO qsos_local (id, activacion_id, payload_json, creado_en, actualizado_en) VALUES ('q5', 'a1', '{}', 't', 't')",
          ),
        ['q5'],
      ],
    ];
    for (const [what, write, changed] of writes) {
      const before = (await readLocalQsoChanges('a1', 0)).mark;
      await write();
      expect([what, ...(await ids(before))]).toEqual([what, changed, expect.any(Number)]);
    }

    // A deletion shows in the count; the step of the deleted row is never taken again.
    const mark = (await readLocalQsos('a1')).mark;
    await deleteLocalQso('q5');
    expect(await ids(mark)).toEqual([[], 4]);
    await upsertLocalQso('q6', 'a1', {});
    expect(await ids(mark)).toEqual([['q6'], 5]);
  });

  it('lets a failure of the host reach the caller', async () => {
    sql.failWith = 'database is locked';
    await expect(upsertLocalQso('q1', 'a1', {})).rejects.toBe('database is locked');
    await expect(listUnsyncedQsos()).rejects.toBe('database is locked');
  });
});

describe('error_reports', () => {
  it('queues a report as "pendiente"; a second insertion of the id changes nothing', async () => {
    await insertErrorReport('r1', 'cat_error', { mensaje: 'uno' });
    setClock('2024-05-01T12:00:00.000Z');
    await insertErrorReport('r1', 'otra', { mensaje: 'dos' });
    expect(await listPendingReports()).toEqual([
      {
        id: 'r1',
        categoria: 'cat_error',
        payload_json: '{"mensaje":"uno"}',
        estado_envio: 'pendiente',
        creado_en: '2024-05-01T10:00:00.000Z',
      },
    ]);
    // The prune runs after the insert in both calls, with 200 as its value.
    const prunes = sql.statements.filter((s) => s.query.startsWith('DELETE FROM error_reports WHERE id IN'));
    expect(prunes.map((s) => s.values)).toEqual([[200], [200]]);
  });

  it('keeps only the newest 200 by creado_en, sent or not', async () => {
    // Inserted out of time order, the oldest (r0) last, so that a prune by
    // insertion order would keep it; some old and the newest ones are sent.
    const base = Date.parse('2024-05-01T00:00:00.000Z');
    const order = Array.from({ length: 201 }, (_, i) => ((i + 1) * 37) % 201);
    expect(order.at(-1)).toBe(0);
    for (const k of order) {
      vi.setSystemTime(new Date(base + k * 1000));
      await insertErrorReport(`r${k}`, 'cat_error', { k });
      if (k <= 3 || k >= 195) await markReportSent(`r${k}`);
    }
    const ids = (sql.db.prepare('SELECT id FROM error_reports').all() as { id: string }[]).map((r) => r.id);
    expect(ids).toHaveLength(200);
    expect(ids).not.toContain('r0');
    expect(ids).toEqual(expect.arrayContaining(['r1', 'r3', 'r199', 'r200']));
    expect(await countPendingReports()).toBe(191);
  });

  it('lists pending oldest first, gives recent categories newest first, discards only pending', async () => {
    const reports: [string, string, string][] = [
      ['r2', 'cat_connect', '2024-05-01T10:00:02.000Z'],
      ['r1', 'cat_error', '2024-05-01T10:00:01.000Z'],
      ['r3', 'cierre_inesperado', '2024-05-01T10:00:03.000Z'],
      ['r4', 'cat_catalogo', '2024-05-01T10:00:04.000Z'],
      ['r5', 'cat_error', '2024-05-01T10:00:05.000Z'],
      ['r6', 'cat_error', '2024-05-01T10:00:06.000Z'],
    ];
    for (const [id, category, time] of reports) {
      setClock(time);
      await insertErrorReport(id, category, {});
    }
    await markReportSent('r6');
    expect((await listPendingReports()).map((r) => r.id)).toEqual(['r1', 'r2', 'r3', 'r4', 'r5']);
    expect(await recentReportCategories()).toEqual([
      { categoria: 'cat_error', creado_en: '2024-05-01T10:00:06.000Z' },
      { categoria: 'cat_error', creado_en: '2024-05-01T10:00:05.000Z' },
      { categoria: 'cat_catalogo', creado_en: '2024-05-01T10:00:04.000Z' },
      { categoria: 'cierre_inesperado', creado_en: '2024-05-01T10:00:03.000Z' },
      { categoria: 'cat_connect', creado_en: '2024-05-01T10:00:02.000Z' },
    ]);
    expect((await recentReportCategories(2)).map((r) => r.categoria)).toEqual(['cat_error', 'cat_error']);
    expect(await discardPendingReports()).toBe(5);
    expect(await countPendingReports()).toBe(0);
    expect(sql.db.prepare('SELECT id, estado_envio FROM error_reports').all()).toEqual([
      { id: 'r6', estado_envio: 'enviado' },
    ]);
  });
});

describe('app_session', () => {
  it('finds no row on the first start; afterwards says whether the run was left "activa"', async () => {
    expect(await beginAppSession()).toBe(false);
    expect(sessionRow()).toEqual({
      id: 1,
      estado: 'activa',
      iniciado_en: '2024-05-01T10:00:00.000Z',
      cerrado_en: null,
    });
    setClock('2024-05-01T11:00:00.000Z');
    expect(await beginAppSession()).toBe(true);
    await markCleanExit();
    expect(sessionRow()).toEqual({
      id: 1,
      estado: 'cerrada_limpio',
      iniciado_en: '2024-05-01T11:00:00.000Z',
      cerrado_en: '2024-05-01T11:00:00.000Z',
    });
    setClock('2024-05-01T12:00:00.000Z');
    expect(await beginAppSession()).toBe(false);
    expect(sessionRow()).toMatchObject({ estado: 'activa', iniciado_en: '2024-05-01T12:00:00.000Z', cerrado_en: null });
  });

  it('cannot hold a second row', async () => {
    await beginAppSession();
    expect(() =>
      sql.db.prepare("INSERT INTO app_session (id, estado, iniciado_en) VALUES (2, 'activa', 'x')").run(),
    ).toThrow(/CHECK constraint failed/);
    expect(sql.db.prepare('SELECT COUNT(*) AS n FROM app_session').get()).toEqual({ n: 1 });
  });

  it('returns from "actualizando" to "activa" only while an update is marked', async () => {
    await beginAppSession();
    await markUpdating();
    expect(sessionRow()?.estado).toBe('actualizando');
    await revertUpdating();
    expect(sessionRow()?.estado).toBe('activa');
    await markCleanExit();
    await revertUpdating();
    expect(sessionRow()?.estado).toBe('cerrada_limpio');
  });
});

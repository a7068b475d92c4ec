// The local SQLite database "sqlite:varlune.db", reached through the host's SQL
// service: the queue of QSOs saved on this machine (qsos_local), the queue of
// error reports (error_reports) and the one row that tells whether the last
// run ended cleanly (app_session). Every statement is fixed text with $n
// parameters; values are always bound, never spliced into the text.
//
// This module stays free of the bridge (and of the DOM): the page's start-up
// hands it the loader of the host's SQL service with setLocalDatabaseLoader,
// and tests hand it a double over real SQLite.

import { migrateLocalDatabase, type MigrationOutcome } from './migrations';
import { gatedDatabase, type LocalSqlDatabase, type LocalStore } from './statementGate';

export type { LocalSqlDatabase, LocalStore } from './statementGate';

export type LocalDatabaseLoader = (name: string) => Promise<LocalSqlDatabase>;

export const LOCAL_DATABASE_NAME = 'sqlite:varlune.db';

export type QsoSyncState = 'pendiente' | 'sincronizando' | 'sincronizado' | 'error';

/**
 * The rows of qsos_local not synchronised, as the FROM and WHERE of a read.
 * It selects what `estado_sync != 'sincronizado'` selects (the column is NOT
 * NULL), but as two ranges read from the index on estado_sync, which INDEXED
 * BY holds the planner to: the upload loop's reads then cost what is pending,
 * not a scan of every row the machine ever logged (a whole table of payloads
 * at thousands of QSOs, read again on every save while a save waits behind it).
 */
export const UNSYNCED_ROWS =
  "qsos_local INDEXED BY idx_qsos_local_estado WHERE (estado_sync < 'sincronizado' OR estado_sync > 'sincronizado')";
export type ReportSendState = 'pendiente' | 'enviado';
export type AppSessionState = 'activa' | 'cerrada_limpio' | 'actualizando';

/** A row of qsos_local. */
export interface LocalQsoRow {
  id: string;
  activacion_id: string;
  payload_json: string;
  estado_sync: QsoSyncState;
  intento_count: number;
  ultimo_error: string | null;
  creado_en: string;
  actualizado_en: string;
}

/** A row of error_reports. */
export interface ErrorReportRow {
  id: string;
  categoria: string;
  payload_json: string;
  estado_envio: ReportSendState;
  creado_en: string;
}

export interface ReportCategoryRow {
  categoria: string;
  creado_en: string;
}

/** How many error reports survive every insertion, newest by creado_en. */
export const MAX_ERROR_REPORTS = 200;

// ---------------------------------------------------------------------------
// Opening

interface Opened {
  store: LocalStore;
  migration: MigrationOutcome;
}

let loader: LocalDatabaseLoader | null = null;
let opening: Promise<Opened> | null = null;

/**
 * Sets how the database is loaded (the page passes the host's loadDatabase).
 * Also forgets a previous load, so tests can start each case afresh.
 */
export function setLocalDatabaseLoader(next: LocalDatabaseLoader | null): void {
  loader = next;
  opening = null;
}

function open(): Promise<Opened> {
  if (opening === null) {
    if (loader === null) {
      return Promise.reject(new Error('La base local no tiene cargador configurado.'));
    }
    opening = loader(LOCAL_DATABASE_NAME).then(async (raw) => {
      const store = gatedDatabase(raw);
      return { store, migration: await migrateLocalDatabase(store) };
    });
    // The kept promise may be rejected before anyone awaits it; mark it handled
    // here so that a failed load is reported by its callers, not as stray.
    opening.catch(() => undefined);
  }
  return opening;
}

/**
 * The one handle of the run. The first call loads the file and brings its
 * schema up to date; callers that come meanwhile wait for the same load, so
 * no statement ever meets a file that is not migrated yet. A failed load or
 * migration is kept: every later call fails with the same error, without a
 * second attempt.
 */
export async function openLocalDatabase(): Promise<LocalStore> {
  return (await open()).store;
}

/** Client time as ISO-8601 UTC with milliseconds and Z (24 characters). */
function now(): string {
  return new Date().toISOString();
}

// ---------------------------------------------------------------------------
// Schema

/**
 * Opens the database, which creates what is missing and runs the migrations
 * the file has not had (see migrations.ts); gives the versions before and after.
 */
export async function initLocalDatabase(): Promise<MigrationOutcome> {
  return (await open()).migration;
}

// ---------------------------------------------------------------------------
// qsos_local
//
// The writes take an optional `within`: the connection of a transaction under
// way (LocalStore.transaction), for work that must be done together.

/**
 * Stores a QSO. A new id becomes a "pendiente" row; an id that has a row keeps
 * its state, attempt count, last error and creation time, and only its payload
 * and actualizado_en change.
 */
export async function upsertLocalQso(
  id: string,
  activationId: string,
  qso: unknown,
  within?: LocalSqlDatabase,
): Promise<void> {
  const db = within ?? (await openLocalDatabase());
  await db.execute(
    "INSERT INTO qsos_local (id, activacion_id, payload_json, estado_sync, intento_count, ultimo_error, creado_en, actualizado_en) VALUES ($1, $2, $3, 'pendiente', 0, NULL, $4, $4) ON CONFLICT(id) DO UPDATE SET payload_json = $3, actualizado_en = $4",
    [id, activationId, JSON.stringify(qso), now()],
  );
}

/** Rows written by one statement of upsertLocalQsos (3 values each, well within SQLite's limit). */
const ROWS_PER_INSERT = 200;

/**
 * Stores several new QSOs with one statement per ROWS_PER_INSERT, each as
 * upsertLocalQso stores it: a burst of QSOs (a program that logged many at
 * once) costs one round trip to the database instead of one per QSO.
 */
export async function upsertLocalQsos(
  entries: ReadonlyArray<{ id: string; activationId: string; qso: unknown }>,
  within?: LocalSqlDatabase,
): Promise<void> {
  const db = within ?? (await openLocalDatabase());
  const at = now();
  for (let start = 0; start < entries.length; start += ROWS_PER_INSERT) {
    const chunk = entries.slice(start, start + ROWS_PER_INSERT);
    const time = `$${chunk.length * 3 + 1}`;
    const rows = chunk.map(
      (_, i) => `($${i * 3 + 1}, $${i * 3 + 2}, $${i * 3 + 3}, 'pendiente', 0, NULL, ${time}, ${time})`,
    );
    await db.execute(
      `INSERT INTO qsos_local (id, activacion_id, payload_json, estado_sync, intento_count, ultimo_error, creado_en, actualizado_en) VALUES ${rows.join(', ')} ON CONFLICT(id) DO UPDATE SET payload_json = excluded.payload_json, actualizado_en = excluded.actualizado_en`,
      [...chunk.flatMap((e) => [e.id, e.activationId, JSON.stringify(e.qso)]), at],
    );
  }
}

export async function setLocalQsoState(
  id: string,
  state: QsoSyncState,
  error: string | null = null,
  within?: LocalSqlDatabase,
): Promise<void> {
  const db = within ?? (await openLocalDatabase());
  await db.execute('UPDATE qsos_local SET estado_sync = $2, ultimo_error = $3, actualizado_en = $4 WHERE id = $1', [
    id,
    state,
    error,
    now(),
  ]);
}

/**
 * Ends a successful upload of `uploadedPayload`. The row becomes "sincronizado"
 * only when its payload is still the one uploaded; a payload edited while the
 * upload was in flight goes back to "pendiente", so that the edit goes up
 * next instead of the row claiming a cloud copy that is out of date.
 */
export async function markLocalQsoUploaded(
  id: string,
  uploadedPayload: string,
  within?: LocalSqlDatabase,
): Promise<void> {
  const db = within ?? (await openLocalDatabase());
  await db.execute(
    "UPDATE qsos_local SET estado_sync = CASE WHEN payload_json = $2 THEN 'sincronizado' ELSE 'pendiente' END, ultimo_error = NULL, actualizado_en = $3 WHERE id = $1",
    [id, uploadedPayload, now()],
  );
}

export async function countLocalQsoAttempt(id: string, within?: LocalSqlDatabase): Promise<void> {
  const db = within ?? (await openLocalDatabase());
  await db.execute('UPDATE qsos_local SET intento_count = intento_count + 1 WHERE id = $1', [id]);
}

export async function deleteLocalQso(id: string, within?: LocalSqlDatabase): Promise<void> {
  const db = within ?? (await openLocalDatabase());
  await db.execute('DELETE FROM qsos_local WHERE id = $1', [id]);
}

/** Every row of one activation, in the database's natural order. */
export async function listLocalQsos(activationId: string): Promise<LocalQsoRow[]> {
  const db = await openLocalDatabase();
  return db.select<LocalQsoRow>('SELECT * FROM qsos_local WHERE activacion_id = $1', [activationId]);
}

/**
 * Rows of one activation read with the step of the change counter they reach:
 * a later read of the changes after `mark` gives every row written since.
 */
export interface LocalQsoRead {
  /** The rows read, in the order they were first saved. */
  rows: LocalQsoRow[];
  /** The activation's number of rows when read. */
  total: number;
  /** The counter's step when read. */
  mark: number;
}

type MarkedRow = { marca: number; total?: number } & ({ id: null } | LocalQsoRow);

/** The rows of a read that come with the counter's step (one placeholder row when there are none). */
function markedRead(found: readonly MarkedRow[], total: number | null): LocalQsoRead {
  const rows: LocalQsoRow[] = [];
  for (const row of found) {
    if (row.id === null) continue;
    const { marca: _marca, total: _total, ...qso } = row as LocalQsoRow & { marca: number; total?: number };
    rows.push(qso);
  }
  return { rows, total: total ?? rows.length, mark: Number(found[0]?.marca ?? 0) };
}

/** Every row of one activation, in the order first saved, with the counter's step it reaches. */
export async function readLocalQsos(activationId: string): Promise<LocalQsoRead> {
  const db = await openLocalDatabase();
  const found = await db.select<MarkedRow>(
    'SELECT c.marca, q.* FROM (SELECT COALESCE((SELECT n FROM contador_cambios_local WHERE id = 1), 0) AS marca) AS c LEFT JOIN qsos_local AS q ON q.activacion_id = $1 ORDER BY q.rowid',
    [activationId],
  );
  return markedRead(found, null);
}

/**
 * The rows of one activation written after the counter's step `mark` (new
 * ones and changed ones, in the order first saved), with the activation's
 * number of rows: fewer rows than the reader holds means some were deleted.
 * One statement, so the three answers agree with each other.
 */
export async function readLocalQsoChanges(activationId: string, mark: number): Promise<LocalQsoRead> {
  const db = await openLocalDatabase();
  const found = await db.select<MarkedRow>(
    'SELECT c.marca, c.total, q.* FROM (SELECT COALESCE((SELECT n FROM contador_cambios_local WHERE id = 1), 0) AS marca, (SELECT COUNT(*) FROM qsos_local WHERE activacion_id = $1) AS total) AS c LEFT JOIN qsos_local_orden AS o ON o.activacion_id = $1 AND o.orden > $2 LEFT JOIN qsos_local AS q ON q.id = o.qso_id ORDER BY q.rowid',
    [activationId, mark],
  );
  return markedRead(found, Number(found[0]?.total ?? 0));
}

/** Rows in "pendiente", "sincronizando" or "error", oldest first. */
export async function listUnsyncedQsos(): Promise<LocalQsoRow[]> {
  const db = await openLocalDatabase();
  return db.select<LocalQsoRow>(`SELECT * FROM ${UNSYNCED_ROWS} ORDER BY creado_en ASC`, []);
}

/**
 * QSOs the cloud is still missing something of: rows not synchronised, and
 * edits and deletions the cloud has not had yet (qsos_cambios), each QSO once.
 */
export async function countUnsyncedQsos(): Promise<number> {
  const db = await openLocalDatabase();
  const rows = await db.select<{ n: number }>(
    `SELECT COUNT(*) AS n FROM (SELECT id FROM ${UNSYNCED_ROWS} UNION SELECT qso_id FROM qsos_cambios)`,
    [],
  );
  return Number(rows[0]?.n ?? 0);
}

// ---------------------------------------------------------------------------
// error_reports

/**
 * Queues a report (an existing id is left alone), then keeps only the newest
 * MAX_ERROR_REPORTS rows by creado_en, sent or not.
 */
export async function insertErrorReport(id: string, category: string, report: unknown): Promise<void> {
  const db = await openLocalDatabase();
  await db.execute(
    "INSERT INTO error_reports (id, categoria, payload_json, estado_envio, creado_en) VALUES ($1, $2, $3, 'pendiente', $4) ON CONFLICT(id) DO NOTHING",
    [id, category, JSON.stringify(report), now()],
  );
  await db.execute(
    'DELETE FROM error_reports WHERE id IN (SELECT id FROM error_reports ORDER BY creado_en DESC LIMIT -1 OFFSET $1)',
    [MAX_ERROR_REPORTS],
  );
}

export async function markReportSent(id: string): Promise<void> {
  const db = await openLocalDatabase();
  await db.execute("UPDATE error_reports SET estado_envio = 'enviado' WHERE id = $1", [id]);
}

/** Pending reports, oldest first. */
export async function listPendingReports(): Promise<ErrorReportRow[]> {
  const db = await openLocalDatabase();
  return db.select<ErrorReportRow>(
    "SELECT * FROM error_reports WHERE estado_envio = 'pendiente' ORDER BY creado_en ASC",
    [],
  );
}

export async function countPendingReports(): Promise<number> {
  const db = await openLocalDatabase();
  const rows = await db.select<{ n: number }>(
    "SELECT COUNT(*) as n FROM error_reports WHERE estado_envio = 'pendiente'",
    [],
  );
  return Number(rows[0]?.n ?? 0);
}

/** Categories and times of the newest reports, any state, newest first. */
export async function recentReportCategories(limit = 5): Promise<ReportCategoryRow[]> {
  const db = await openLocalDatabase();
  return db.select<ReportCategoryRow>(
    'SELECT categoria, creado_en FROM error_reports ORDER BY creado_en DESC LIMIT $1',
    [limit],
  );
}

/** Deletes every pending report; gives how many were pending before the delete. */
export async function discardPendingReports(): Promise<number> {
  const count = await countPendingReports();
  const db = await openLocalDatabase();
  await db.execute("DELETE FROM error_reports WHERE estado_envio = 'pendiente'", []);
  return count;
}

// ---------------------------------------------------------------------------
// app_session

/**
 * Marks a run as under way (creating the row when missing). True when the row
 * already said "activa", i.e. the previous run never reached its orderly close.
 */
export async function beginAppSession(): Promise<boolean> {
  const db = await openLocalDatabase();
  const rows = await db.select<{ estado: string }>('SELECT estado FROM app_session WHERE id = 1', []);
  const wasActive = rows.length > 0 && rows[0]!.estado === 'activa';
  await db.execute(
    "INSERT INTO app_session (id, estado, iniciado_en, cerrado_en) VALUES (1, 'activa', $1, NULL) ON CONFLICT(id) DO UPDATE SET estado = 'activa', iniciado_en = $1, cerrado_en = NULL",
    [now()],
  );
  return wasActive;
}

export async function markCleanExit(): Promise<void> {
  const db = await openLocalDatabase();
  await db.execute("UPDATE app_session SET estado = 'cerrada_limpio', cerrado_en = $1 WHERE id = 1", [now()]);
}

export async function markUpdating(): Promise<void> {
  const db = await openLocalDatabase();
  await db.execute("UPDATE app_session SET estado = 'actualizando' WHERE id = 1", []);
}

/** Back to "activa", but only while an update is still marked as running. */
export async function revertUpdating(): Promise<void> {
  const db = await openLocalDatabase();
  await db.execute("UPDATE app_session SET estado = 'activa' WHERE id = 1 AND estado = 'actualizando'", []);
}

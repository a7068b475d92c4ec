// The data side of a QSO's way to the cloud. What the cloud still needs for a
// QSO is decided from what is stored, at the moment it matters: the QSO's
// queue row (qsos_local) and its recorded change (qsos_cambios), read and
// written together in one transaction, so that an edit, a deletion and an
// upload finishing at the same time never act on each other's half-done work.
//
// - A row not yet in the cloud ("pendiente", "error") goes up whole.
// - A QSO that is in the cloud, or whose upload is under way, and is edited
//   keeps its new version in its row ("pendiente") and an "edicion" change:
//   the cloud gets the form's fields as an update of the document it has.
// - A deleted QSO that is, or may be, in the cloud loses its row and keeps an
//   "eliminacion" change until the cloud has deleted its document; one that
//   never went up only loses its row.
import {
  countLocalQsoAttempt,
  deleteLocalQso,
  markLocalQsoUploaded,
  openLocalDatabase,
  setLocalQsoState,
  upsertLocalQso,
  type LocalQsoRow,
  type LocalSqlDatabase,
  UNSYNCED_ROWS,
} from './database';
import { type LoggerQso, loggerQsoOf, readPayload, withFormFields } from './loggerQso';

export type ChangeKind = 'edicion' | 'eliminacion';

/** A row of qsos_cambios. */
export interface QsoChangeRow {
  qso_id: string;
  activacion_id: string;
  tipo: ChangeKind;
  intento_count: number;
  ultimo_error: string | null;
  creado_en: string;
  actualizado_en: string;
}

export const CORRUPT_PAYLOAD_TEXT = 'payload_json corrupto';
export const DELETED_QSO_TEXT = 'Este QSO ya fue eliminado.';

function now(): string {
  return new Date().toISOString();
}

type Db = LocalSqlDatabase;

async function storedRow(db: Db, id: string): Promise<LocalQsoRow | null> {
  const rows = await db.select<LocalQsoRow>('SELECT * FROM qsos_local WHERE id = $1', [id]);
  return rows[0] ?? null;
}

async function storedChange(db: Db, id: string): Promise<QsoChangeRow | null> {
  const rows = await db.select<QsoChangeRow>('SELECT * FROM qsos_cambios WHERE qso_id = $1', [id]);
  return rows[0] ?? null;
}

async function recordChange(db: Db, id: string, activationId: string, kind: ChangeKind): Promise<void> {
  // A new kind starts afresh: the attempts of an edit say nothing of a deletion.
  await db.execute(
    'INSERT INTO qsos_cambios (qso_id, activacion_id, tipo, intento_count, ultimo_error, creado_en, actualizado_en) VALUES ($1, $2, $3, 0, NULL, $4, $4) ON CONFLICT(qso_id) DO UPDATE SET tipo = $3, intento_count = CASE WHEN tipo = $3 THEN intento_count ELSE 0 END, ultimo_error = CASE WHEN tipo = $3 THEN ultimo_error ELSE NULL END, actualizado_en = $4',
    [id, activationId, kind, now()],
  );
}

/** Whether the cloud holds, or may soon hold, the QSO's document. */
function maybeInCloud(row: LocalQsoRow | null, change: QsoChangeRow | null): boolean {
  if (row === null) return change?.tipo !== 'eliminacion';
  return row.estado_sync === 'sincronizado' || row.estado_sync === 'sincronizando' || change?.tipo === 'edicion';
}

export interface EditTarget {
  id: string;
  /** The QSO as listed; its fields stand for the stored ones when the QSO has no row (known from the cloud only). */
  listed: Readonly<Record<string, unknown>>;
}

/**
 * Records an edit: the stored QSO with the form's fields of `edited`. A QSO
 * not yet in the cloud only changes its payload (its state stays); one that
 * is in the cloud, or on its way there, becomes "pendiente" with an "edicion"
 * change. Gives whether the cloud needs the change applied. Fails with
 * DELETED_QSO_TEXT for a QSO deleted meanwhile.
 */
export async function recordEdit(target: EditTarget, activationId: string, edited: LoggerQso): Promise<boolean> {
  const store = await openLocalDatabase();
  return store.transaction(async (db) => {
    const row = await storedRow(db, target.id);
    const change = await storedChange(db, target.id);
    if (row === null && change?.tipo === 'eliminacion') throw new Error(DELETED_QSO_TEXT);
    const base = (row ? readPayload(row.payload_json) : null) ?? loggerQsoOf(target.listed);
    const applyInCloud = maybeInCloud(row, change);
    await upsertLocalQso(target.id, row?.activacion_id ?? activationId, withFormFields(base, edited), db);
    // In the cloud already: the row waits for the edit to be applied there.
    if (row !== null && applyInCloud) await setLocalQsoState(target.id, 'pendiente', null, db);
    if (applyInCloud) await recordChange(db, target.id, row?.activacion_id ?? activationId, 'edicion');
    return applyInCloud;
  });
}

/**
 * Records a deletion: the row goes at once; a QSO that is, or may be, in the
 * cloud keeps an "eliminacion" change. Gives whether the cloud needs it.
 */
export async function recordDelete(id: string, activationId: string): Promise<boolean> {
  const store = await openLocalDatabase();
  return store.transaction(async (db) => {
    const row = await storedRow(db, id);
    const change = await storedChange(db, id);
    if (row === null && change?.tipo === 'eliminacion') return true;
    const applyInCloud = maybeInCloud(row, change);
    await deleteLocalQso(id, db);
    if (applyInCloud) {
      await recordChange(db, id, row?.activacion_id ?? activationId, 'eliminacion');
    } else {
      await db.execute('DELETE FROM qsos_cambios WHERE qso_id = $1', [id]);
    }
    return applyInCloud;
  });
}

/** The cloud work one QSO needs now, as decided when it starts. */
export type CloudStep =
  | { kind: 'write' | 'update'; activationId: string; qso: LoggerQso; payloadText: string }
  | { kind: 'delete'; activationId: string };

/**
 * Starts the cloud work of one QSO: marks its row "sincronizando" (clearing
 * its error) when the row needs the cloud, and reads it with its change in the
 * same statement, so that no edit or deletion can come between what is decided
 * and the mark. Without such a row, a recorded deletion is the work. Null when
 * there is nothing to do; an unreadable payload puts the row in "error" with
 * CORRUPT_PAYLOAD_TEXT (no attempt counted) and gives null too.
 */
export async function beginCloudStep(id: string): Promise<CloudStep | null> {
  const store = await openLocalDatabase();
  const [row] = await store.select<{ activacion_id: string; payload_json: string; tipo: ChangeKind | null }>(
    "UPDATE qsos_local SET estado_sync = $2, ultimo_error = NULL, actualizado_en = $3 WHERE id = $1 AND (estado_sync != 'sincronizado' OR EXISTS (SELECT 1 FROM qsos_cambios WHERE qso_id = $1)) RETURNING activacion_id, payload_json, (SELECT tipo FROM qsos_cambios WHERE qso_id = $1) AS tipo",
    [id, 'sincronizando', now()],
  );
  if (row) {
    const qso = readPayload(row.payload_json);
    if (qso === null) {
      await setLocalQsoState(id, 'error', CORRUPT_PAYLOAD_TEXT);
      return null;
    }
    const kind = row.tipo === 'edicion' ? 'update' : 'write';
    return { kind, activationId: row.activacion_id, qso, payloadText: row.payload_json };
  }
  const [deletion] = await store.select<{ activacion_id: string }>(
    "SELECT activacion_id FROM qsos_cambios WHERE qso_id = $1 AND tipo = 'eliminacion'",
    [id],
  );
  return deletion ? { kind: 'delete', activationId: deletion.activacion_id } : null;
}

/**
 * Ends cloud work that succeeded. For a write or an update of `payloadText`,
 * the row becomes "sincronizado" and its edit is done, but only while the row
 * still holds that payload: one edited meanwhile stays "pendiente" with its
 * change, for the next step. For a deletion, the change is done. No
 * transaction is needed: each statement checks the payload itself, so an edit
 * recorded between them is never lost; a crash between them leaves a
 * synchronised row with its edit, which the next step applies again.
 */
export async function finishCloudStep(id: string, step: CloudStep): Promise<void> {
  const store = await openLocalDatabase();
  if (step.kind === 'delete') {
    await store.execute("DELETE FROM qsos_cambios WHERE qso_id = $1 AND tipo = 'eliminacion'", [id]);
    return;
  }
  await markLocalQsoUploaded(id, step.payloadText, store);
  await store.execute(
    "DELETE FROM qsos_cambios WHERE qso_id = $1 AND tipo = 'edicion' AND EXISTS (SELECT 1 FROM qsos_local WHERE id = $1 AND payload_json = $2)",
    [id, step.payloadText],
  );
}

/** Ends cloud work that failed: one more attempt and the failure's text, on the row or on the deletion. */
export async function failCloudStep(id: string, step: CloudStep, errorText: string): Promise<void> {
  const store = await openLocalDatabase();
  await store.transaction(async (db) => {
    if (step.kind === 'delete') {
      await db.execute(
        "UPDATE qsos_cambios SET intento_count = intento_count + 1, ultimo_error = $2, actualizado_en = $3 WHERE qso_id = $1 AND tipo = 'eliminacion'",
        [id, errorText, now()],
      );
      return;
    }
    await countLocalQsoAttempt(id, db);
    await setLocalQsoState(id, 'error', errorText, db);
  });
}

/** A deletion the cloud refused for good (not allowed, or nothing there): it is dropped. */
export async function dropRecordedDelete(id: string): Promise<void> {
  const store = await openLocalDatabase();
  await store.execute("DELETE FROM qsos_cambios WHERE qso_id = $1 AND tipo = 'eliminacion'", [id]);
}

/** Every QSO the cloud is still missing something of, oldest first: unsynchronised rows and recorded changes. */
export async function listQsosToSync(): Promise<string[]> {
  const store = await openLocalDatabase();
  const rows = await store.select<{ id: string }>(
    `SELECT id, MIN(creado_en) AS creado_en FROM (SELECT id, creado_en FROM ${UNSYNCED_ROWS} UNION ALL SELECT qso_id AS id, creado_en FROM qsos_cambios) GROUP BY id ORDER BY creado_en ASC`,
    [],
  );
  return rows.map((r) => r.id);
}

/** The ids of an activation's QSOs deleted here whose deletion the cloud has not had yet. */
export async function listRecordedDeletes(activationId: string): Promise<string[]> {
  const store = await openLocalDatabase();
  const rows = await store.select<{ qso_id: string }>(
    "SELECT qso_id FROM qsos_cambios WHERE activacion_id = $1 AND tipo = 'eliminacion'",
    [activationId],
  );
  return rows.map((r) => r.qso_id);
}

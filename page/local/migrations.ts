// Schema versions of the local database. `PRAGMA user_version` holds the
// version a file is at; at start-up every migration above it runs, in order,
// inside one transaction that also raises the version, so a file is either
// wholly at the new version or untouched.
//
// A file written before versions existed reads 0. Migration 1 is the schema of
// that release, with CREATE … IF NOT EXISTS throughout: on such a file it finds
// every table in place and changes no row; on a new file it creates them.
//
// To change the schema, append a migration with the next number and the
// statements that take a file from the previous version to it. A migration
// that has been released is never edited, reordered or removed: users' files
// already carry its number.
import type { LocalSqlDatabase, LocalStore } from './statementGate';

export interface Migration {
  version: number;
  /** What the migration does, for the log. */
  summary: string;
  statements: readonly string[];
}

export const MIGRATIONS: readonly Migration[] = [
  {
    version: 1,
    summary: 'cola de QSOs, reportes de error y sesión de la aplicación',
    statements: [
      `CREATE TABLE IF NOT EXISTS qsos_local (
        id TEXT PRIMARY KEY,
        activacion_id TEXT NOT NULL,
        payload_json TEXT NOT NULL,
        estado_sync TEXT NOT NULL DEFAULT 'pendiente',
        intento_count INTEGER NOT NULL DEFAULT 0,
        ultimo_error TEXT,
        creado_en TEXT NOT NULL,
        actualizado_en TEXT NOT NULL
      )`,
      'CREATE INDEX IF NOT EXISTS idx_qsos_local_estado ON qsos_local(estado_sync)',
      'CREATE INDEX IF NOT EXISTS idx_qsos_local_activacion ON qsos_local(activacion_id)',
      `CREATE TABLE IF NOT EXISTS error_reports (
        id TEXT PRIMARY KEY,
        categoria TEXT NOT NULL,
        payload_json TEXT NOT NULL,
        estado_envio TEXT NOT NULL DEFAULT 'pendiente',
        creado_en TEXT NOT NULL
      )`,
      'CREATE INDEX IF NOT EXISTS idx_error_reports_estado ON error_reports(estado_envio)',
      `CREATE TABLE IF NOT EXISTS app_session (
        id INTEGER PRIMARY KEY CHECK (id = 1),
        estado TEXT NOT NULL,
        iniciado_en TEXT NOT NULL,
        cerrado_en TEXT
      )`,
    ],
  },
  {
    version: 2,
    summary: 'bandeja de QSOs recibidos de WSJT-X/JTDX en espera',
    statements: [
      // A QSO that a digital-mode program logged while no activation could take
      // it waits here until the operator accepts it into one or discards it.
      `CREATE TABLE IF NOT EXISTS qsos_en_espera (
        id TEXT PRIMARY KEY,
        programa TEXT NOT NULL,
        contacto_json TEXT NOT NULL,
        recibido_en TEXT NOT NULL
      )`,
      'CREATE INDEX IF NOT EXISTS idx_qsos_en_espera_recibido ON qsos_en_espera(recibido_en)',
    ],
  },
  {
    version: 3,
    summary: 'ediciones y eliminaciones de QSOs pendientes de aplicar en la nube',
    statements: [
      // One row per QSO whose edit or deletion the cloud has not had yet; a
      // later edit or deletion of the same QSO replaces it.
      `CREATE TABLE IF NOT EXISTS qsos_cambios (
        qso_id TEXT PRIMARY KEY,
        activacion_id TEXT NOT NULL,
        tipo TEXT NOT NULL CHECK (tipo IN ('edicion', 'eliminacion')),
        intento_count INTEGER NOT NULL DEFAULT 0,
        ultimo_error TEXT,
        creado_en TEXT NOT NULL,
        actualizado_en TEXT NOT NULL
      )`,
      'CREATE INDEX IF NOT EXISTS idx_qsos_cambios_activacion ON qsos_cambios(activacion_id)',
    ],
  },
  {
    version: 4,
    summary: 'orden de los cambios de la cola de QSOs, para leer solo lo cambiado',
    statements: [
      // A counter that only grows, one step per change of a queue row, and the
      // step of each row's last change. The list reads only the rows changed
      // after the step it has seen, instead of the whole activation after each
      // change. The triggers keep both up to date whatever statement writes
      // the row. A change of intento_count alone is not counted: the list does
      // not show it. The counter has its own table because a row's step must
      // never be taken again, also after the row holding the highest one is
      // deleted.
      `CREATE TABLE IF NOT EXISTS contador_cambios_local (
        id INTEGER PRIMARY KEY CHECK (id = 1),
        n INTEGER NOT NULL
      )`,
      'INSERT OR IGNORE INTO contador_cambios_local (id, n) VALUES (1, 0)',
      `CREATE TABLE IF NOT EXISTS qsos_local_orden (
        qso_id TEXT PRIMARY KEY,
        activacion_id TEXT NOT NULL,
        orden INTEGER NOT NULL
      )`,
      'CREATE INDEX IF NOT EXISTS idx_qsos_local_orden_activacion ON qsos_local_orden(activacion_id, orden)',
      `CREATE TRIGGER IF NOT EXISTS qsos_local_orden_alta AFTER INSERT ON qsos_local BEGIN
        UPDATE contador_cambios_local SET n = n + 1 WHERE id = 1;
        INSERT OR REPLACE INTO qsos_local_orden (qso_id, activacion_id, orden)
          VALUES (NEW.id, NEW.activacion_id, COALESCE((SELECT n FROM contador_cambios_local WHERE id = 1), 0));
      END`,
      `CREATE TRIGGER IF NOT EXISTS qsos_local_orden_cambio
        AFTER UPDATE OF id, activacion_id, payload_json, estado_sync, ultimo_error ON qsos_local BEGIN
        UPDATE contador_cambios_local SET n = n + 1 WHERE id = 1;
        DELETE FROM qsos_local_orden WHERE qso_id = OLD.id;
        INSERT OR REPLACE INTO qsos_local_orden (qso_id, activacion_id, orden)
          VALUES (NEW.id, NEW.activacion_id, COALESCE((SELECT n FROM contador_cambios_local WHERE id = 1), 0));
      END`,
      `CREATE TRIGGER IF NOT EXISTS qsos_local_orden_baja AFTER DELETE ON qsos_local BEGIN
        DELETE FROM qsos_local_orden WHERE qso_id = OLD.id;
      END`,
    ],
  },
];

/** The version this release writes: the last migration's. */
export const SCHEMA_VERSION = MIGRATIONS[MIGRATIONS.length - 1]!.version;

export interface MigrationOutcome {
  from: number;
  to: number;
}

export async function schemaVersion(db: LocalSqlDatabase): Promise<number> {
  const rows = await db.select<{ user_version: number }>('PRAGMA user_version', []);
  return Number(rows[0]?.user_version ?? 0);
}

/**
 * Brings a file up to SCHEMA_VERSION. The version is read again inside the
 * transaction, so a second program that migrated the file meanwhile is not
 * repeated. A file of a later release (a higher version) is left as it is:
 * its tables are a superset of these, and refusing it would stop the logging.
 * A failing statement rolls everything back and reaches the caller.
 */
export async function migrateLocalDatabase(
  store: LocalStore,
  migrations: readonly Migration[] = MIGRATIONS,
): Promise<MigrationOutcome> {
  const target = migrations[migrations.length - 1]?.version ?? 0;
  const seen = await schemaVersion(store);
  if (seen >= target) return { from: seen, to: seen };
  return store.transaction(async (tx) => {
    const from = await schemaVersion(tx);
    for (const migration of migrations) {
      if (migration.version <= from) continue;
      for (const statement of migration.statements) {
        await tx.execute(statement, []);
      }
    }
    if (from < target) {
      // A pragma takes no bound values; the number comes from this file.
      await tx.execute(`PRAGMA user_version = ${Math.trunc(target)}`, []);
    }
    return { from, to: Math.max(from, target) };
  });
}

// Shared by the tests of this folder: a QSO as the logger form builds it, and a
// local database on real SQLite through the SQL-service double. The double is
// passed in, so that this file stays free of the bridge's types.
import { initLocalDatabase, setLocalDatabaseLoader, type LocalQsoRow, type LocalSqlDatabase } from './database';
import type { ActivationRecord } from '../cloud/records';
import type { LoggerQso } from './sync';

/** A complete, valid QSO of 2024-05-01 13:45 UTC; fields replaced by `changes`. */
export function loggerQso(changes: Partial<LoggerQso> = {}): LoggerQso {
  return {
    indicativoCazador: 'QZ7KLM',
    indicativoActivador: 'QZ5RT',
    banda: '20m',
    modo: 'SSB',
    registradoPorUid: 'uid-demo',
    creadoPorIndicativo: 'QZ1DEM',
    creadoDesdePerfilTipo: 'personal',
    creadoDesdePerfilId: null,
    creadoDesdePerfilIndicativo: null,
    creadoDesdePerfilNombre: null,
    fecha: new Date('2024-05-01T00:00:00.000Z'),
    hora: '13:45',
    rstEnviado: '59',
    rstRecibido: '57',
    gridsquare: null,
    pais: null,
    localidad: '',
    zonaCQ: null,
    frecuencia: '14.250',
    nombreCazador: '',
    fuenteImportacion: 'logger',
    ...changes,
  };
}

/** An activation from 2024-05-01 12:00 to 2024-05-02 12:00 UTC: `loggerQso()` falls inside it. */
export const DAY_ACTIVATION: ActivationRecord = {
  id: 'act-1',
  fechaInicio: new Date('2024-05-01T00:00:00.000Z'),
  horaInicio: '12:00',
  fechaFin: new Date('2024-05-02T00:00:00.000Z'),
  horaFin: '12:00',
};

interface InspectableDatabase extends LocalSqlDatabase {
  readonly db: { prepare(query: string): { get(...values: unknown[]): unknown } };
  readonly statements: { query: string; values: unknown[] }[];
}

/** Installs a fresh database (an SqlDouble) as the run's database, with the schema. */
export async function freshLocalDatabase<T extends InspectableDatabase>(sql: T): Promise<T> {
  setLocalDatabaseLoader(async () => sql);
  await initLocalDatabase();
  sql.statements.length = 0;
  return sql;
}

export function localRow(sql: InspectableDatabase, id: string): LocalQsoRow | undefined {
  return sql.db.prepare('SELECT * FROM qsos_local WHERE id = ?').get(id) as LocalQsoRow | undefined;
}

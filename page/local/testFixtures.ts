// Shared by the tests of this folder: a QSO as the logger form builds it, and a
// local database on real SQLite through the SQL-service double.
import { SqlDouble } from '../test-support/sqlDouble';
import { initLocalDatabase, setLocalDatabaseLoader, type LocalQsoRow } from './database';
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

/** A fresh in-memory database with the schema, installed as the run's database. */
export async function freshLocalDatabase(): Promise<SqlDouble> {
  const sql = new SqlDouble();
  setLocalDatabaseLoader(async () => sql);
  await initLocalDatabase();
  sql.statements.length = 0;
  return sql;
}

export function localRow(sql: SqlDouble, id: string): LocalQsoRow | undefined {
  return sql.db.prepare('SELECT * FROM qsos_local WHERE id = ?').get(id) as LocalQsoRow | undefined;
}

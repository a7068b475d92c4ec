// Schema versions on real SQLite files: a database written by release 0.1.3
// (before versions existed) is brought up to date keeping every row; a
// migration that fails leaves the file as it was; a file of a later release is
// left alone.
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import Database from 'better-sqlite3';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SqlDouble } from '../test-support/sqlDouble';
import {
  beginAppSession,
  countUnsyncedQsos,
  initLocalDatabase,
  listLocalQsos,
  listPendingReports,
  listUnsyncedQsos,
  setLocalDatabaseLoader,
  upsertLocalQso,
} from './database';
import { MIGRATIONS, migrateLocalDatabase, SCHEMA_VERSION, schemaVersion, type Migration } from './migrations';
import { gatedDatabase } from './statementGate';

const FIXTURE = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  '..',
  '..',
  'tests',
  'fixtures',
  'db',
  'varlune-0.1.3.db',
);

let dir: string;
let file: string;

/** Every row of every table of the file, by table, in a fixed order. */
function contents(dbFile: string): Record<string, unknown[]> {
  const db = new Database(dbFile, { readonly: true });
  try {
    const tables = db
      .prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")
      .all() as { name: string }[];
    return Object.fromEntries(tables.map(({ name }) => [name, db.prepare(`SELECT * FROM ${name} ORDER BY 1`).all()]));
  } finally {
    db.close();
  }
}

function versionOf(dbFile: string): number {
  const db = new Database(dbFile, { readonly: true });
  try {
    return db.pragma('user_version', { simple: true }) as number;
  } finally {
    db.close();
  }
}

beforeEach(() => {
  dir = mkdtempSync(path.join(tmpdir(), 'varlune-migrations-'));
  file = path.join(dir, 'varlune.db');
  copyFileSync(FIXTURE, file);
});

afterEach(() => {
  setLocalDatabaseLoader(null);
  rmSync(dir, { recursive: true, force: true });
});

describe('a database of release 0.1.3', () => {
  it('opens at the current version with every row it held, and the queue works on it', async () => {
    const before = contents(file);
    expect(versionOf(file)).toBe(0);
    expect(before.qsos_local).toHaveLength(6);

    const sql = new SqlDouble(file);
    setLocalDatabaseLoader(async () => sql);
    expect(await initLocalDatabase()).toEqual({ from: 0, to: SCHEMA_VERSION });
    // The rows of the old tables, unchanged.
    const after = contents(file);
    for (const table of Object.keys(before)) {
      expect(after[table]).toEqual(before[table]);
    }
    expect(versionOf(file)).toBe(SCHEMA_VERSION);

    // The queue of that release is still this release's queue.
    expect((await listUnsyncedQsos()).map((r) => [r.id, r.estado_sync])).toEqual([
      ['Fx0000000000Pendient', 'pendiente'],
      ['Fx000000000Sincroniz', 'sincronizando'],
      ['Fx00000000000000Error', 'error'],
      ['Fx000000000Corrupto1', 'pendiente'],
    ]);
    expect(await countUnsyncedQsos()).toBe(4);
    expect((await listLocalQsos('act-faros-costa')).map((r) => r.id)).toEqual(['Fx0000000000OtraAct1']);
    expect((await listPendingReports()).map((r) => r.categoria)).toEqual(['cat_error']);
    // The run that wrote it ended cleanly.
    expect(await beginAppSession()).toBe(false);
    await upsertLocalQso('nuevo', 'act-dia-patagonia', { indicativoCazador: 'QZ7ZZZ' });
    await sql.close();

    // The next start runs nothing.
    const again = new SqlDouble(file);
    setLocalDatabaseLoader(async () => again);
    expect(await initLocalDatabase()).toEqual({ from: SCHEMA_VERSION, to: SCHEMA_VERSION });
    expect(again.statements.map((s) => s.query)).toEqual(['PRAGMA user_version']);
    await again.close();
  });
});

describe('migrateLocalDatabase', () => {
  const next = (statements: string[]): Migration[] => [
    ...MIGRATIONS,
    { version: SCHEMA_VERSION + 1, summary: 'prueba', statements },
  ];

  it('a failing migration rolls back every statement and the version', async () => {
    const before = contents(file);
    const sql = new SqlDouble(file);
    const store = gatedDatabase(sql);
    const broken = next([
      'CREATE TABLE bandeja (id TEXT PRIMARY KEY)',
      "UPDATE qsos_local SET estado_sync = 'pendiente'",
      'INSERT INTO tabla_que_no_existe VALUES (1)',
    ]);
    await expect(migrateLocalDatabase(store, broken)).rejects.toThrow(/tabla_que_no_existe/);
    await sql.close();
    expect(contents(file)).toEqual(before);
    expect(versionOf(file)).toBe(0);
  });

  it('runs only the migrations above the file version, in order', async () => {
    const sql = new SqlDouble(file);
    const store = gatedDatabase(sql);
    await migrateLocalDatabase(store);
    sql.statements.length = 0;
    const added = next(['CREATE TABLE bandeja (id TEXT PRIMARY KEY)', "INSERT INTO bandeja VALUES ('x')"]);
    expect(await migrateLocalDatabase(store, added)).toEqual({ from: SCHEMA_VERSION, to: SCHEMA_VERSION + 1 });
    expect(sql.statements.map((s) => s.query)).toEqual([
      'PRAGMA user_version',
      'BEGIN IMMEDIATE',
      'PRAGMA user_version',
      'CREATE TABLE bandeja (id TEXT PRIMARY KEY)',
      "INSERT INTO bandeja VALUES ('x')",
      `PRAGMA user_version = ${SCHEMA_VERSION + 1}`,
      'COMMIT',
    ]);
    expect(await schemaVersion(store)).toBe(SCHEMA_VERSION + 1);
    await sql.close();
  });

  it('leaves a file of a later release as it is', async () => {
    const raw = new Database(file);
    raw.pragma('user_version = 99');
    raw.close();
    const before = contents(file);
    const sql = new SqlDouble(file);
    setLocalDatabaseLoader(async () => sql);
    expect(await initLocalDatabase()).toEqual({ from: 99, to: 99 });
    await sql.close();
    expect(contents(file)).toEqual(before);
    expect(versionOf(file)).toBe(99);
  });
});

describe('the migrations', () => {
  it('are numbered 1, 2, 3, … without gaps', () => {
    expect(MIGRATIONS.map((m) => m.version)).toEqual(MIGRATIONS.map((_, i) => i + 1));
  });
});

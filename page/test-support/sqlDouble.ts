// A double of the host's SQL service for page tests: real SQLite
// (better-sqlite3) speaking the same protocol, statements with $1, $2, …
// bound from a list of values, so the exact statement texts are what is tested.
import Database from 'better-sqlite3';
import type { ExecuteResult, SqlDatabase } from '../host/sql';

function toSqlite(value: unknown): unknown {
  if (value === undefined) return null;
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (value !== null && typeof value === 'object') return JSON.stringify(value);
  return value;
}

function bindings(query: string, values: unknown[]): Record<string, unknown> {
  const named: Record<string, unknown> = {};
  for (const match of query.matchAll(/\$(\d+)/g)) {
    const n = Number(match[1]);
    named[String(n)] = toSqlite(values[n - 1]);
  }
  return named;
}

export class SqlDouble implements SqlDatabase {
  readonly db: Database.Database;
  /** Every statement run, in order (for tests that check what was sent). */
  readonly statements: { query: string; values: unknown[] }[] = [];
  /** When set, the next calls reject with this text (a host failure). */
  failWith: string | null = null;

  constructor(file = ':memory:') {
    this.db = new Database(file);
  }

  async execute(query: string, values: unknown[] = []): Promise<ExecuteResult> {
    this.statements.push({ query, values });
    if (this.failWith !== null) throw this.failWith;
    const info = this.db.prepare(query).run(bindings(query, values));
    return { rowsAffected: info.changes, lastInsertId: Number(info.lastInsertRowid) };
  }

  async select<T>(query: string, values: unknown[] = []): Promise<T[]> {
    this.statements.push({ query, values });
    if (this.failWith !== null) throw this.failWith;
    return this.db.prepare(query).all(bindings(query, values)) as T[];
  }

  async close(): Promise<void> {
    this.db.close();
  }
}

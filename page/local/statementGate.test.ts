// The shared connection's transactions: a statement of another task neither
// lands inside a transaction nor is undone by its rollback, and statements
// already sent finish before a transaction begins. Real SQLite under a double
// whose answers the test releases one by one, as a busy host would.
import { describe, expect, it } from 'vitest';
import { SqlDouble } from '../test-support/sqlDouble';
import { gatedDatabase, type LocalSqlDatabase } from './statementGate';

/** Real SQLite whose calls are held until the test releases them, in any order. */
class HeldDatabase implements LocalSqlDatabase {
  readonly sql = new SqlDouble();
  readonly held: Array<{ query: string; release(): void }> = [];
  hold = true;

  private async wait(query: string): Promise<void> {
    if (!this.hold) return;
    await new Promise<void>((release) => this.held.push({ query, release }));
  }

  async execute(query: string, values: unknown[] = []): Promise<unknown> {
    await this.wait(query);
    return this.sql.execute(query, values);
  }

  async select<T>(query: string, values: unknown[] = []): Promise<T[]> {
    await this.wait(query);
    return this.sql.select<T>(query, values);
  }

  /** Answers the held call of this query. */
  release(query: string): void {
    const index = this.held.findIndex((h) => h.query === query);
    if (index < 0) throw new Error(`no call of ${query} is held`);
    this.held.splice(index, 1)[0]!.release();
  }
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('gatedDatabase', () => {
  it('a transaction waits for the statements in flight and holds back those asked after it; its rollback undoes only its own', async () => {
    const raw = new HeldDatabase();
    raw.sql.db.exec('CREATE TABLE t (v TEXT)');
    const store = gatedDatabase(raw);

    const early = store.execute("INSERT INTO t VALUES ('antes')");
    let during: Promise<unknown> | null = null;
    const tx = store.transaction(async (db) => {
      await db.execute("INSERT INTO t VALUES ('dentro')");
      // Another task's statement, asked while the transaction runs.
      during = store.execute("INSERT INTO t VALUES ('durante')");
      await tick();
      throw new Error('falla a mitad');
    });
    // Asked while the transaction waits for its turn: it goes after it.
    const meanwhile = store.execute("INSERT INTO t VALUES ('mientras')");
    await tick();
    expect(raw.held.map((h) => h.query)).toEqual(["INSERT INTO t VALUES ('antes')"]);

    raw.hold = false;
    raw.release("INSERT INTO t VALUES ('antes')");
    await Promise.all([early, meanwhile]);
    await expect(tx).rejects.toThrow('falla a mitad');
    await during;
    expect(raw.sql.db.prepare('SELECT v FROM t ORDER BY rowid').all()).toEqual([
      { v: 'antes' },
      { v: 'mientras' },
      { v: 'durante' },
    ]);
    expect(raw.sql.statements.map((s) => s.query).slice(1)).toEqual([
      'BEGIN IMMEDIATE',
      "INSERT INTO t VALUES ('dentro')",
      'ROLLBACK',
      "INSERT INTO t VALUES ('mientras')",
      "INSERT INTO t VALUES ('durante')",
    ]);
  });

  it('runs transactions one after another in the order asked, with plain statements between them', async () => {
    const raw = new HeldDatabase();
    raw.hold = false;
    raw.sql.db.exec('CREATE TABLE t (v INTEGER)');
    const store = gatedDatabase(raw);
    const bump = (n: number) =>
      store.transaction(async (db) => {
        const [row] = await db.select<{ n: number }>('SELECT COUNT(*) AS n FROM t');
        await tick();
        await db.execute('INSERT INTO t VALUES ($1)', [row!.n * 10 + n]);
      });
    await Promise.all([bump(1), bump(2), bump(3), store.select('SELECT 1'), store.select('SELECT 2')]);
    // Each transaction saw every row of the ones before it: none overlapped.
    expect(raw.sql.db.prepare('SELECT v FROM t ORDER BY rowid').all()).toEqual([{ v: 1 }, { v: 12 }, { v: 23 }]);
  });

  it('an urgent statement goes before the plain ones and transactions waiting, which wait while it runs', async () => {
    const raw = new HeldDatabase();
    raw.sql.db.exec('CREATE TABLE t (v TEXT)');
    const store = gatedDatabase(raw);
    const background = store.select('SELECT COUNT(*) AS n FROM t');
    const tx = store.transaction((db) => db.execute("INSERT INTO t VALUES ('tx')"));
    const urgent = store.urgent.execute("INSERT INTO t VALUES ('guardado')");
    const after = store.select('SELECT v FROM t');
    await tick();
    // The read already sent stays; the urgent insert is sent; the rest waits for it.
    expect(raw.held.map((h) => h.query)).toEqual(['SELECT COUNT(*) AS n FROM t', "INSERT INTO t VALUES ('guardado')"]);
    raw.hold = false;
    raw.release("INSERT INTO t VALUES ('guardado')");
    await urgent;
    await tick();
    // The next plain statement waits for the one still at the host.
    expect(raw.sql.statements.map((s) => s.query)).toEqual(["INSERT INTO t VALUES ('guardado')"]);
    raw.release('SELECT COUNT(*) AS n FROM t');
    await Promise.all([background, tx, after]);
    expect(raw.sql.statements.map((s) => s.query).slice(1)).toEqual([
      'SELECT COUNT(*) AS n FROM t',
      'BEGIN IMMEDIATE',
      "INSERT INTO t VALUES ('tx')",
      'COMMIT',
      'SELECT v FROM t',
    ]);
  });
});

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
  it('a transaction waits for statements sent before it and holds back those asked meanwhile', async () => {
    const raw = new HeldDatabase();
    raw.sql.db.exec('CREATE TABLE t (v TEXT)');
    const store = gatedDatabase(raw);

    const early = store.execute("INSERT INTO t VALUES ('antes')");
    const tx = store.transaction(async (db) => {
      await db.execute("INSERT INTO t VALUES ('dentro')");
      throw new Error('falla a mitad');
    });
    const late = store.execute("INSERT INTO t VALUES ('después')");
    await tick();
    // Only the statement sent first is at the host; the transaction has not begun.
    expect(raw.held.map((h) => h.query)).toEqual(["INSERT INTO t VALUES ('antes')"]);

    raw.hold = false;
    raw.release("INSERT INTO t VALUES ('antes')");
    await early;
    await expect(tx).rejects.toThrow('falla a mitad');
    await late;
    // The rollback undid only the transaction's own work.
    expect(raw.sql.db.prepare('SELECT v FROM t ORDER BY rowid').all()).toEqual([{ v: 'antes' }, { v: 'después' }]);
    const order = raw.sql.statements.map((s) => s.query);
    expect(order).toEqual([
      "INSERT INTO t VALUES ('antes')",
      'BEGIN IMMEDIATE',
      "INSERT INTO t VALUES ('dentro')",
      'ROLLBACK',
      "INSERT INTO t VALUES ('después')",
    ]);
  });

  it('runs transactions one after another in the order asked, and plain statements together', async () => {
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
});

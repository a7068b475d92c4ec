// The one connection to the local database, shared by every part of the page,
// with transactions that no other statement can join.
//
// The host runs the statements of one database one at a time, but two calls
// in flight at once may reach it in either order. So a transaction waits until
// the statements already sent have answered, holds back every statement asked
// for meanwhile, and lets them go once it has committed or rolled back: a
// statement of another task never lands inside a transaction (where a rollback
// would undo it), and never sees half of one. Outside transactions, statements
// run as before, several in flight at once.

/** What this folder needs of an SQL connection (the host's SqlDatabase fits it). */
export interface LocalSqlDatabase {
  execute(query: string, values?: unknown[]): Promise<unknown>;
  select<T>(query: string, values?: unknown[]): Promise<T[]>;
}

/** The shared connection: plain statements, and transactions of several. */
export interface LocalStore extends LocalSqlDatabase {
  /**
   * Runs `work` inside BEGIN IMMEDIATE … COMMIT; a failure rolls back and
   * reaches the caller. `work` must use the connection it is given.
   */
  transaction<T>(work: (tx: LocalSqlDatabase) => Promise<T>): Promise<T>;
}

interface Waiter {
  exclusive: boolean;
  start(): void;
}

class GatedDatabase implements LocalStore {
  /** Plain statements sent and not yet answered. */
  private inFlight = 0;
  private inTransaction = false;
  /** Work waiting for its turn, in the order asked. */
  private readonly waiting: Waiter[] = [];

  constructor(private readonly raw: LocalSqlDatabase) {}

  execute(query: string, values: unknown[] = []): Promise<unknown> {
    return this.shared(() => this.raw.execute(query, values));
  }

  select<T>(query: string, values: unknown[] = []): Promise<T[]> {
    return this.shared(() => this.raw.select<T>(query, values));
  }

  async transaction<T>(work: (tx: LocalSqlDatabase) => Promise<T>): Promise<T> {
    if (this.inTransaction || this.inFlight > 0 || this.waiting.length > 0) {
      await new Promise<void>((start) => this.waiting.push({ exclusive: true, start }));
    } else {
      this.inTransaction = true;
    }
    try {
      await this.raw.execute('BEGIN IMMEDIATE', []);
      try {
        const result = await work(this.raw);
        await this.raw.execute('COMMIT', []);
        return result;
      } catch (e) {
        // The failure that matters is the one that made the work stop.
        await this.raw.execute('ROLLBACK', []).catch(() => undefined);
        throw e;
      }
    } finally {
      this.inTransaction = false;
      this.admit();
    }
  }

  private async shared<T>(statement: () => Promise<T>): Promise<T> {
    if (this.inTransaction || this.waiting.length > 0) {
      await new Promise<void>((start) => this.waiting.push({ exclusive: false, start }));
    } else {
      this.inFlight += 1;
    }
    try {
      return await statement();
    } finally {
      this.inFlight -= 1;
      this.admit();
    }
  }

  /** Lets the waiting work in, in order: statements together, a transaction alone. */
  private admit(): void {
    while (this.waiting.length > 0 && !this.inTransaction) {
      const next = this.waiting[0]!;
      if (next.exclusive) {
        if (this.inFlight > 0) return;
        this.waiting.shift();
        this.inTransaction = true;
        next.start();
        return;
      }
      this.waiting.shift();
      this.inFlight += 1;
      next.start();
    }
  }
}

export function gatedDatabase(raw: LocalSqlDatabase): LocalStore {
  return new GatedDatabase(raw);
}

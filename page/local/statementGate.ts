// The one connection to the local database, shared by every part of the page,
// with transactions that no other statement can join, and a lane for the
// statements the operator waits on.
//
// The host runs the statements of one database one at a time, but two calls
// in flight at once may reach it in either order. So a transaction waits until
// the statements already sent have answered, holds back every statement asked
// for while it runs, and lets them go once it has committed or rolled back: a
// statement of another task never lands inside a transaction (where a rollback
// would undo it), and never sees half of one. Transactions and plain
// statements take their turns in the order asked: a plain statement asked
// after a transaction waits for it, so a stream of background reads never
// keeps an edit or a deletion waiting.
//
// Urgent statements (saving the QSO the operator just entered) go first: while
// one waits or runs, plain statements and transactions that have not started
// yet are held back. And plain statements go to the host one at a time (the
// host runs them one at a time anyway): so an urgent statement finds at most
// one of them ahead of it there, whatever the background work (list reads,
// the synchroniser's bookkeeping) has asked for meanwhile.

/** What this folder needs of an SQL connection (the host's SqlDatabase fits it). */
export interface LocalSqlDatabase {
  execute(query: string, values?: unknown[]): Promise<unknown>;
  select<T>(query: string, values?: unknown[]): Promise<T[]>;
}

/** The shared connection: plain statements, urgent ones, and transactions of several. */
export interface LocalStore extends LocalSqlDatabase {
  /**
   * Runs `work` inside BEGIN IMMEDIATE … COMMIT; a failure rolls back and
   * reaches the caller. `work` must use the connection it is given.
   */
  transaction<T>(work: (tx: LocalSqlDatabase) => Promise<T>): Promise<T>;
  /** The same connection for statements the operator waits on. */
  readonly urgent: LocalSqlDatabase;
}

type Lane = 'urgent' | 'plain' | 'transaction';

interface Waiter {
  lane: Lane;
  start(): void;
}

class GatedDatabase implements LocalStore {
  /** Statements sent and not yet answered, of those the plain ones, and the urgent ones waiting or sent. */
  private inFlight = 0;
  private plainInFlight = 0;
  private urgentPending = 0;
  private inTransaction = false;
  /** Work waiting for its turn, in the order asked. */
  private readonly waiting: Waiter[] = [];
  readonly urgent: LocalSqlDatabase;

  constructor(private readonly raw: LocalSqlDatabase) {
    this.urgent = {
      execute: (query, values = []) => this.statement('urgent', () => raw.execute(query, values)),
      select: <T>(query: string, values: unknown[] = []) =>
        this.statement('urgent', () => raw.select<T>(query, values)),
    };
  }

  execute(query: string, values: unknown[] = []): Promise<unknown> {
    return this.statement('plain', () => this.raw.execute(query, values));
  }

  select<T>(query: string, values: unknown[] = []): Promise<T[]> {
    return this.statement('plain', () => this.raw.select<T>(query, values));
  }

  async transaction<T>(work: (tx: LocalSqlDatabase) => Promise<T>): Promise<T> {
    if (!this.mayStart('transaction')) {
      await new Promise<void>((start) => this.waiting.push({ lane: 'transaction', start }));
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

  private waitingIn(lane: Lane): boolean {
    return this.waiting.some((w) => w.lane === lane);
  }

  private mayStart(lane: Lane): boolean {
    if (this.inTransaction) return false;
    if (lane === 'urgent') return true;
    if (this.urgentPending > 0) return false;
    if (lane === 'plain') return this.plainInFlight === 0 && !this.waitingIn('transaction');
    return this.inFlight === 0 && !this.waitingIn('transaction');
  }

  private async statement<T>(lane: 'urgent' | 'plain', run: () => Promise<T>): Promise<T> {
    if (lane === 'urgent') this.urgentPending += 1;
    if (this.mayStart(lane)) {
      this.sent(lane);
    } else {
      await new Promise<void>((start) => this.waiting.push({ lane, start }));
    }
    try {
      return await run();
    } finally {
      this.inFlight -= 1;
      if (lane === 'urgent') this.urgentPending -= 1;
      else this.plainInFlight -= 1;
      this.admit();
    }
  }

  private sent(lane: 'urgent' | 'plain'): void {
    this.inFlight += 1;
    if (lane === 'plain') this.plainInFlight += 1;
  }

  /**
   * Lets waiting work in once nothing holds it back: urgent statements first,
   * then the next plain one asked before any waiting transaction, then, with
   * nothing in flight, the next transaction.
   */
  private admit(): void {
    if (this.inTransaction) return;
    for (const statement of this.waiting.filter((w) => w.lane === 'urgent')) {
      this.waiting.splice(this.waiting.indexOf(statement), 1);
      this.sent('urgent');
      statement.start();
    }
    const plain = this.waiting[0];
    if (plain?.lane === 'plain' && this.urgentPending === 0 && this.plainInFlight === 0) {
      this.waiting.shift();
      this.sent('plain');
      plain.start();
    }
    const next = this.waiting[0];
    if (next?.lane === 'transaction' && this.inFlight === 0 && this.urgentPending === 0) {
      this.waiting.shift();
      this.inTransaction = true;
      next.start();
    }
  }
}

export function gatedDatabase(raw: LocalSqlDatabase): LocalStore {
  return new GatedDatabase(raw);
}

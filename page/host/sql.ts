// The host's SQL service. Statements refer to their values as $1, $2, …; the
// host binds them (never splices them into the text).
import { invoke } from './bridge';

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface SqlDatabase {
  execute(query: string, values?: unknown[]): Promise<ExecuteResult>;
  select<T>(query: string, values?: unknown[]): Promise<T[]>;
  close(): Promise<void>;
}

class HostDatabase implements SqlDatabase {
  constructor(private readonly name: string) {}

  async execute(query: string, values: unknown[] = []): Promise<ExecuteResult> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>('sql.execute', {
      db: this.name,
      query,
      values,
    });
    return { rowsAffected, lastInsertId };
  }

  select<T>(query: string, values: unknown[] = []): Promise<T[]> {
    return invoke<T[]>('sql.select', { db: this.name, query, values });
  }

  async close(): Promise<void> {
    await invoke<null>('sql.close', { db: this.name });
  }
}

/** Opens (creating when missing) a database of the configuration folder, e.g. "sqlite:varlune.db". */
export async function loadDatabase(name: string): Promise<SqlDatabase> {
  const handle = await invoke<string>('sql.load', { db: name });
  return new HostDatabase(handle);
}

import { describe, expect, it } from 'vitest';
import { SqlDouble } from './sqlDouble';

describe('SqlDouble', () => {
  it('binds $n by number, also repeated and out of order', async () => {
    const db = new SqlDouble();
    await db.execute('CREATE TABLE t (a TEXT, b INTEGER)');
    await db.execute('INSERT INTO t (b, a) VALUES ($2, $1)', ['x', 7]);
    const rows = await db.select<{ a: string; b: number; c: number }>(
      'SELECT a, b, $1 + $1 AS c FROM t WHERE b = $1',
      [7],
    );
    expect(rows).toEqual([{ a: 'x', b: 7, c: 14 }]);
  });
});

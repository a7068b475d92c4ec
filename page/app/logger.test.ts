// @vitest-environment happy-dom
// The logger's wiring where it decides what the operator ends with: a
// deletion confirmed while an edit of the same QSO still waits its turn behind
// saves. Real local queue (SQLite through the SQL-service double), no link.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocalDatabaseLoader } from '../local/database';
import { SettableOnlineIndicator } from '../local/online';
import { cloudStepsSettled, saveQso, setOnlineIndicator } from '../local/sync';
import { DAY_ACTIVATION, freshLocalDatabase, localRow, loggerQso } from '../local/testFixtures';
import { SqlDouble } from '../test-support/sqlDouble';
import { inOrder, installQsoSave } from '../ui/qsoForm/qsoSave';
import { qsoFormDeps, qsoListDeps } from './logger';

let sql: SqlDouble;

beforeEach(async () => {
  sql = await freshLocalDatabase(new SqlDouble());
  setOnlineIndicator(new SettableOnlineIndicator(false));
  installQsoSave(qsoFormDeps());
});

afterEach(async () => {
  await cloudStepsSettled();
  setOnlineIndicator(null);
  setLocalDatabaseLoader(null);
});

describe('a deletion and an edit of the same QSO', () => {
  it('a deletion confirmed while the edit waits behind saves runs after it: the QSO stays deleted', async () => {
    await saveQso('act-1', 'q1', loggerQso());
    const listed = { id: 'q1', estadoSync: 'pendiente', ...loggerQso() };

    // A save under way holds the lane; the edit ("Guardar cambios") waits behind it.
    let releaseSave!: () => void;
    const save = inOrder(() => new Promise<void>((resolve) => (releaseSave = resolve)));
    const edited = loggerQso({ indicativoCazador: 'QZ9ABC', hora: '12:00' });
    const edit = inOrder(() => qsoFormDeps().editQso(listed, edited, '20240501', '1200', DAY_ACTIVATION));
    // Meanwhile the operator deletes the same QSO from the list.
    const deletion = qsoListDeps().deleteQso(listed, 'act-1');
    // The operator's dialog takes its time; the save is still under way.
    await new Promise((resolve) => setTimeout(resolve, 50));

    releaseSave();
    await Promise.all([save, edit, deletion]);
    expect(localRow(sql, 'q1')).toBeUndefined();
    expect(sql.db.prepare('SELECT COUNT(*) AS n FROM qsos_cambios').get()).toEqual({ n: 0 });
  });
});

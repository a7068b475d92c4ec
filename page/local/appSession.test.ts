import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SqlDouble } from '../test-support/sqlDouble';
import { setLocalDatabaseLoader } from './database';
import { markCleanExit, markUpdating, revertUpdating, runStartCheck } from './appSession';

/** One machine's database file, opened anew by each simulated run. */
let file: SqlDouble;
let lines: string[];
let faults: { category: string; message: string }[];

/** One run of the program up to the end of its start check. */
async function start(): Promise<boolean> {
  setLocalDatabaseLoader(async () => file);
  return runStartCheck({
    reportFault: async (category, failure) => {
      faults.push({ category, message: (failure as Error).message });
    },
    log: {
      info: (message) => lines.push(`INFO ${message}`),
      error: (message, failure) => lines.push(`ERROR ${message} ${String(failure)}`),
    },
  });
}

function estado(): string | undefined {
  return (file.db.prepare('SELECT estado FROM app_session WHERE id = 1').get() as { estado: string } | undefined)
    ?.estado;
}

beforeEach(() => {
  file = new SqlDouble();
  lines = [];
  faults = [];
});

afterEach(() => setLocalDatabaseLoader(null));

describe('start check', () => {
  it('reports nothing on the very first start, nor after an orderly close', async () => {
    expect(await start()).toBe(false);
    await markCleanExit();
    expect(await start()).toBe(false);
    expect(estado()).toBe('activa');
    expect(lines).toEqual([]);
    expect(faults).toEqual([]);
  });

  it('reports a run left "activa" once, with the Info line and the "cierre_inesperado" fault', async () => {
    await start();
    // Killed: no close mark. The next start reports it...
    expect(await start()).toBe(true);
    expect(lines).toEqual(['INFO Inicio después de cierre inesperado']);
    expect(faults).toEqual([{ category: 'cierre_inesperado', message: 'Inicio después de cierre inesperado' }]);
    // ...and ends cleanly this time, so the one after reports nothing more.
    await markCleanExit();
    expect(await start()).toBe(false);
    expect(faults).toHaveLength(1);
  });

  it.each([
    { name: 'a run that ended during an update download is not reported', steps: [markUpdating], reported: false },
    {
      name: 'a failed update returns the row to "activa", so a crash after it is reported',
      steps: [markUpdating, revertUpdating],
      reported: true,
    },
    { name: 'a finished update install is a clean exit', steps: [markUpdating, markCleanExit], reported: false },
  ])('$name', async ({ steps, reported }) => {
    await start();
    for (const step of steps) await step();
    expect(await start()).toBe(reported);
    expect(faults.length).toBe(reported ? 1 : 0);
    expect(estado()).toBe('activa');
  });

  it('a close asked for while the start check waits on the database is not reported as a crash', async () => {
    // The database answers late (a busy file, a schema upgrade).
    let open!: () => void;
    const opened = new Promise<void>((resolve) => (open = resolve));
    setLocalDatabaseLoader(async () => {
      await opened;
      return file;
    });
    const checking = runStartCheck({ reportFault: async () => undefined, log: { info: () => {}, error: () => {} } });
    const closing = markCleanExit();
    open();
    await Promise.all([checking, closing]);
    expect(estado()).toBe('cerrada_limpio');
    expect(await start()).toBe(false);
    expect(faults).toEqual([]);
  });

  it('logs the failure and makes no check when the database cannot be set up', async () => {
    file.failWith = 'unable to open database file';
    expect(await start()).toBe(false);
    expect(lines).toEqual(['ERROR [Desktop] No se pudo inicializar la base local: unable to open database file']);
    expect(faults).toEqual([]);
  });
});

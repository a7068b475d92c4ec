// The start check wired as the page wires it: its Info line through the
// mirrored console, and the diagnostics' reportFault for the fault line and
// the report, which is queued only with the operator's consent.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SqlDouble } from '../test-support/sqlDouble';
import { CONSENT_KEY } from '../diagnostics/consent';
import { configureDiagnostics } from '../diagnostics/environment';
import { mirrorConsole, reportFault } from '../diagnostics/eventLog';
import { MapStorage, RecordingHostLog, settle } from '../diagnostics/testDoubles';
import { markCleanExit, runStartCheck } from './appSession';
import { setLocalDatabaseLoader } from './database';

// No cloud is involved: a report is only queued here, never sent.
vi.mock('../cloud/store', () => ({ callFunction: () => Promise.reject(new Error('no cloud in this test')) }));
vi.mock('../cloud/session', () => ({ currentUser: () => null, observeSession: () => () => undefined }));

let sql: SqlDouble;
let hostLog: RecordingHostLog;
let storage: MapStorage;

beforeEach(() => {
  sql = new SqlDouble();
  setLocalDatabaseLoader(async () => sql);
  hostLog = new RecordingHostLog();
  storage = new MapStorage();
  configureDiagnostics({
    sendToHostLog: hostLog.send,
    storage: () => storage,
    console: () => globalThis.console,
    pageEvents: () => null,
    appVersion: async () => '0.1.3',
    osFacts: () => ({ platform: 'linux', arch: 'x86_64' }),
    online: () => false,
  });
  // The page's own console, mirrored once for the whole file.
  mirrorConsole();
});

afterEach(() => {
  setLocalDatabaseLoader(null);
});

function queuedReports(): { categoria: string; mensaje: string }[] {
  const rows = sql.db.prepare('SELECT categoria, payload_json FROM error_reports').all() as {
    categoria: string;
    payload_json: string;
  }[];
  return rows.map((r) => ({
    categoria: r.categoria,
    mensaje: (JSON.parse(r.payload_json) as { mensaje: string }).mensaje,
  }));
}

describe('unclean exit through the diagnostics', () => {
  it.each([
    {
      consent: 'granted',
      reports: [{ categoria: 'cierre_inesperado', mensaje: 'Inicio después de cierre inesperado' }],
    },
    { consent: 'denied', reports: [] },
  ])('with consent $consent: both log lines, and a queued report only with consent', async ({ consent, reports }) => {
    storage.setItem(CONSENT_KEY, consent);
    await runStartCheck({ reportFault });
    await markCleanExit();
    await runStartCheck({ reportFault });
    expect(hostLog.messages()).toEqual([]);
    expect(queuedReports()).toEqual([]);

    // The second run ends without its close mark.
    await runStartCheck({ reportFault });
    await settle();
    expect(hostLog.records.map((r) => [r.level, r.message])).toEqual([
      [3, 'Inicio después de cierre inesperado'],
      [5, '[cierre_inesperado] Inicio después de cierre inesperado'],
    ]);
    expect(queuedReports()).toEqual(reports);
  });

  it.each([
    { form: 'a flag', sameRun: (): boolean | (() => boolean) => true },
    // The page's form: asked once, when the check needs it.
    { form: 'a function', sameRun: (): boolean | (() => boolean) => vi.fn(() => true) },
  ])('a page loaded again within the same run is no unclean exit ($form)', async ({ sameRun }) => {
    storage.setItem(CONSENT_KEY, 'granted');
    await runStartCheck({ reportFault });
    // A reload: the row is still "activa", written by this very run.
    const answer = sameRun();
    await expect(runStartCheck({ reportFault, sameRun: answer })).resolves.toBe(true);
    if (typeof answer === 'function') expect(answer).toHaveBeenCalledTimes(1);
    await settle();
    expect(hostLog.messages()).toEqual([]);
    expect(queuedReports()).toEqual([]);
  });
});

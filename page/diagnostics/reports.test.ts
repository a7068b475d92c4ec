import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SqlDouble } from '../test-support/sqlDouble';
import { MapStorage, RecordingConsole, RecordingHostLog, settle, unusableStorage } from './testDoubles';
import type { KeyValueStorage } from './environment';

// The cloud is replaced through configureDiagnostics; keeping the SDK out of
// these module graphs keeps the per-case fresh imports cheap.
vi.mock('../cloud/store', () => ({ callFunction: () => Promise.reject(new Error('no cloud in this test')) }));
vi.mock('../cloud/session', () => ({ currentUser: () => null, observeSession: () => () => undefined }));

type Modules = {
  reports: typeof import('./reports');
  consent: typeof import('./consent');
  env: typeof import('./environment');
  database: typeof import('../local/database');
};

let m: Modules;
let storage: MapStorage;
let sql: SqlDouble;
let consoleDouble: RecordingConsole;
let calls: unknown[];
let callFails: boolean;
let world: { online: boolean | null; signedIn: boolean };
let sessionListeners: ((signedIn: boolean) => void)[];
let onlineListeners: (() => void)[];

const NOW = new Date('2025-03-14T18:05:09.123Z');

beforeEach(async () => {
  vi.resetModules();
  m = {
    reports: await import('./reports'),
    consent: await import('./consent'),
    env: await import('./environment'),
    database: await import('../local/database'),
  };
  storage = new MapStorage();
  sql = new SqlDouble();
  consoleDouble = new RecordingConsole();
  calls = [];
  callFails = false;
  world = { online: true, signedIn: true };
  sessionListeners = [];
  onlineListeners = [];
  m.database.setLocalDatabaseLoader(async () => sql);
  await m.database.initLocalDatabase();
  m.env.configureDiagnostics({
    sendToHostLog: new RecordingHostLog().send,
    storage: () => storage,
    console: () => consoleDouble,
    appVersion: async () => '0.1.3',
    osFacts: () => ({ platform: 'windows', arch: 'x86_64' }),
    online: () => world.online,
    signedIn: () => world.signedIn,
    observeSignedIn: (listener) => sessionListeners.push(listener),
    onOnline: (listener) => onlineListeners.push(listener),
    now: () => NOW,
    callReportFunction: async (payload) => {
      calls.push(payload);
      if (callFails) throw Object.assign(new Error('Servicio no disponible'), { code: 'functions/unavailable' });
      return { ok: true };
    },
  });
});

afterEach(() => {
  vi.useRealTimers();
});

function grant(): void {
  storage.setItem('varlune-desktop-telemetry-consent', 'granted');
}

type Row = { id: string; categoria: string; payload_json: string; estado_envio: string; creado_en: string };

function rows(): Row[] {
  return sql.db.prepare('SELECT * FROM error_reports ORDER BY creado_en').all() as Row[];
}

/** A queued row with a chosen time, so that queue order is known. */
function putRow(id: string, minute: number, payload: unknown, estado = 'pendiente'): void {
  sql.db
    .prepare('INSERT INTO error_reports (id, categoria, payload_json, estado_envio, creado_en) VALUES (?, ?, ?, ?, ?)')
    .run(
      id,
      'cat_error',
      typeof payload === 'string' ? payload : JSON.stringify(payload),
      estado,
      `2025-03-14T18:${String(minute).padStart(2, '0')}:00.000Z`,
    );
}

describe('consent', () => {
  it('reads nothing before the question is answered', () => {
    expect(m.consent.readConsent()).toBeNull();
    expect(m.consent.consentAsked()).toBe(false);
  });

  it.each(['granted', 'denied'] as const)('stores %s and marks the question asked', async (value) => {
    expect(await m.consent.setConsent(value)).toBe(0);
    expect(m.consent.readConsent()).toBe(value);
    expect(m.consent.consentAsked()).toBe(true);
    expect(storage.map.get('varlune-desktop-telemetry-asked')).toBe('true');
  });

  it('withdrawing consent deletes the pending reports and keeps the sent ones', async () => {
    grant();
    putRow('a', 1, {});
    putRow('b', 2, {});
    putRow('c', 3, {});
    putRow('sent', 4, {}, 'enviado');
    expect(await m.consent.setConsent('denied')).toBe(3);
    expect(rows().map((r) => r.id)).toEqual(['sent']);
  });

  it.each([
    ['denied', 'denied'],
    ['never answered', null],
  ])('answering "denied" when consent was %s discards nothing', async (_name, before) => {
    if (before) storage.setItem('varlune-desktop-telemetry-consent', before);
    putRow('a', 1, {});
    expect(await m.consent.setConsent('denied')).toBe(0);
    expect(rows()).toHaveLength(1);
  });

  it('a failed discard is logged and counts 0', async () => {
    grant();
    sql.failWith = 'database is locked';
    expect(await m.consent.setConsent('denied')).toBe(0);
    expect(consoleDouble.written.at(-1)).toEqual({
      output: 'error',
      args: ['[Desktop] No se pudieron eliminar los reportes pendientes:', 'database is locked'],
    });
  });

  it('an unusable storage reads as unanswered and ignores the answer', async () => {
    m.env.configureDiagnostics({ storage: unusableStorage });
    expect(m.consent.readConsent()).toBeNull();
    expect(m.consent.consentAsked()).toBe(false);
    await expect(m.consent.setConsent('granted')).resolves.toBe(0);
  });
});

describe('installId', () => {
  it('makes a UUID at first need and keeps it', () => {
    const id = m.consent.installId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(m.consent.installId()).toBe(id);
    expect(storage.map.get('varlune-desktop-install-id')).toBe(id);
  });

  it.each([
    ['cannot be used at all', unusableStorage],
    [
      'cannot be written',
      (): KeyValueStorage => ({
        getItem: () => null,
        setItem: () => {
          throw new Error('QuotaExceededError');
        },
      }),
    ],
  ])('is "sin-persistir" when the storage %s', (_name, broken) => {
    m.env.configureDiagnostics({ storage: broken });
    expect(m.consent.installId()).toBe('sin-persistir');
  });
});

describe('enqueueReport', () => {
  it('keeps nothing without consent', async () => {
    await m.reports.enqueueReport('frontend_error', { mensaje: 'x', stack: '' });
    storage.setItem('varlune-desktop-telemetry-consent', 'denied');
    await m.reports.enqueueReport('frontend_error', { mensaje: 'x', stack: '' });
    expect(rows()).toEqual([]);
    expect(calls).toEqual([]);
  });

  it('stores the report in its field order, redacted', async () => {
    grant();
    world.signedIn = false;
    const stack = Array.from({ length: 40 }, (_, i) => `at f${i} (a.js:${i}:1)`).join('\n');
    await m.reports.enqueueReport('cat_connect', {
      mensaje: 'rigctld: Bearer abcdefghijkl',
      stack,
      rigModel: '3073',
      baud: 9600,
      comPort: 'COM3',
      indicativo: 'LU1ABC',
      nota: 'n'.repeat(800),
    });
    const [row] = rows();
    expect(row).toMatchObject({ categoria: 'cat_connect', estado_envio: 'pendiente' });
    const stored = JSON.parse(row!.payload_json);
    expect(Object.keys(stored)).toEqual([
      'categoria',
      'instalacionId',
      'timestampUtc',
      'online',
      'versionApp',
      'sistemaOperativo',
      'arquitectura',
      'mensaje',
      'stack',
      'rigModel',
      'baud',
      'comPort',
      'indicativo',
      'nota',
    ]);
    expect(stored).toMatchObject({
      categoria: 'cat_connect',
      instalacionId: m.consent.installId(),
      timestampUtc: '2025-03-14T18:05:09.123Z',
      online: true,
      versionApp: '0.1.3',
      sistemaOperativo: 'windows',
      arquitectura: 'x86_64',
      mensaje: 'rigctld: Bearer [redactado]',
      rigModel: '3073',
      indicativo: '[redactado]',
      nota: 'n'.repeat(500) + '…[truncado]',
    });
    expect(stored.stack.split('\n')).toHaveLength(15);
  });

  it('stores online as null when the platform has no indicator', async () => {
    grant();
    world.online = null;
    world.signedIn = false;
    await m.reports.enqueueReport('frontend_error', {});
    expect(JSON.parse(rows()[0]!.payload_json).online).toBeNull();
  });

  it('carries "sin-persistir" when the install id cannot be stored', async () => {
    world.signedIn = false;
    m.env.configureDiagnostics({
      storage: () => ({
        getItem: (key) => (key === 'varlune-desktop-telemetry-consent' ? 'granted' : null),
        setItem: () => {
          throw new Error('QuotaExceededError');
        },
      }),
    });
    await m.reports.enqueueReport('frontend_error', {});
    await m.reports.enqueueReport('cat_catalogo', {});
    expect(rows().map((r) => JSON.parse(r.payload_json).instalacionId)).toEqual(['sin-persistir', 'sin-persistir']);
  });

  it('logs a failed insert and stops', async () => {
    grant();
    sql.failWith = 'disk I/O error';
    await expect(m.reports.enqueueReport('frontend_error', {})).resolves.toBeUndefined();
    expect(consoleDouble.written.at(-1)).toEqual({
      output: 'error',
      args: ['[Desktop] No se pudo encolar el reporte de error:', 'disk I/O error'],
    });
    expect(calls).toEqual([]);
  });

  it('starts an upload of the queued report', async () => {
    grant();
    await m.reports.enqueueReport('frontend_error', { mensaje: 'x', stack: '' });
    await settle();
    expect(calls).toHaveLength(1);
    expect(rows()[0]!.estado_envio).toBe('enviado');
  });
});

describe('the upload of one report', () => {
  const row = { id: 'r-1', categoria: 'cat_error' };

  it('sends every field, null where nothing is stored', () => {
    expect(m.reports.reportUpload(row, {})).toEqual({
      reportId: 'r-1',
      instalacionId: 'desconocida',
      versionApp: null,
      sistemaOperativo: null,
      arquitectura: null,
      categoria: 'cat_error',
      mensaje: null,
      stack: null,
      timestampCliente: null,
      online: null,
      catFabricante: null,
      catModelo: null,
      catHamlibId: null,
      catPuerto: null,
      hamlibVersion: null,
      qsosPendientes: null,
      contextoTecnico: {},
    });
  });

  it('maps the stored fields to their places', () => {
    const upload = m.reports.reportUpload(row, {
      categoria: 'cat_connect',
      instalacionId: 'id-1',
      timestampUtc: '2025-03-14T18:05:09.123Z',
      online: false,
      versionApp: '0.1.3',
      sistemaOperativo: 'windows',
      arquitectura: 'x86_64',
      mensaje: 'sin respuesta',
      stack: '',
      rigModel: '3073',
      baud: 9600,
      comPort: 'COM3',
    });
    expect(upload).toMatchObject({
      categoria: 'cat_connect',
      instalacionId: 'id-1',
      timestampCliente: '2025-03-14T18:05:09.123Z',
      online: false,
      versionApp: '0.1.3',
      mensaje: 'sin respuesta',
      stack: null,
      catHamlibId: 3073,
      catPuerto: 'COM3',
      contextoTecnico: { baud: 9600 },
    });
  });

  it.each([
    ['3073', 3073],
    ['0', 0],
    [3073, 3073],
    ['', null],
    ['30a73', null],
    [' 3073', null],
    ['-1', null],
    ['3.5', null],
    ['99999999999999999999', null],
    [null, null],
    [{ id: 1 }, null],
  ])('rigModel %j gives catHamlibId %j', (rigModel, expected) => {
    expect(m.reports.reportUpload(row, { rigModel }).catHamlibId).toBe(expected);
  });

  it('takes the first 20 eligible extra fields of 25, skipping lists and objects', () => {
    const stored: Record<string, unknown> = { categoria: 'cat_error', mensaje: 'm' };
    stored.lista = [1, 2];
    stored.objeto = { a: 1 };
    for (let i = 0; i < 25; i++) stored[`f${i}`] = i % 4 === 0 ? null : i % 4 === 1 ? true : i % 4 === 2 ? i : `t${i}`;
    const context = m.reports.reportUpload(row, stored).contextoTecnico;
    expect(Object.keys(context)).toEqual(Array.from({ length: 20 }, (_, i) => `f${i}`));
    expect(context.f0).toBeNull();
    expect(context.f1).toBe(true);
    expect(context.f2).toBe(2);
    expect(context.f3).toBe('t3');
  });

  it('cuts a stored extra text of 800 characters to 500', () => {
    expect(m.reports.reportUpload(row, { detalle: 'd'.repeat(800) }).contextoTecnico.detalle).toBe('d'.repeat(500));
  });
});

describe('uploadPendingReports', () => {
  beforeEach(() => grant());

  it('sends the pending rows oldest first and marks them sent', async () => {
    putRow('second', 2, { categoria: 'cat_error', mensaje: 'dos' });
    putRow('first', 1, { categoria: 'cat_error', mensaje: 'uno' });
    putRow('old', 0, { mensaje: 'ya enviado' }, 'enviado');
    await m.reports.uploadPendingReports();
    expect(calls.map((c) => (c as { reportId: string }).reportId)).toEqual(['first', 'second']);
    expect(rows().every((r) => r.estado_envio === 'enviado')).toBe(true);
  });

  it.each([
    ['consent is not granted', () => storage.setItem('varlune-desktop-telemetry-consent', 'denied')],
    ['the machine is offline', () => (world.online = false)],
    ['nobody is signed in', () => (world.signedIn = false)],
  ])('sends nothing while %s', async (_name, arrange) => {
    putRow('a', 1, { mensaje: 'x' });
    arrange();
    await m.reports.uploadPendingReports();
    expect(calls).toEqual([]);
    expect(rows()[0]!.estado_envio).toBe('pendiente');
  });

  it('sends when the platform has no online indicator', async () => {
    world.online = null;
    putRow('a', 1, { mensaje: 'x' });
    await m.reports.uploadPendingReports();
    expect(calls).toHaveLength(1);
  });

  it.each([
    ['not JSON', '{roto'],
    ['JSON but no object', '"texto"'],
    ['a JSON list', '[1,2]'],
  ])('marks a row whose payload is %s sent without any call', async (_name, payload) => {
    putRow('bad', 1, payload);
    putRow('good', 2, { mensaje: 'ok' });
    await m.reports.uploadPendingReports();
    expect(calls.map((c) => (c as { reportId: string }).reportId)).toEqual(['good']);
    expect(rows().map((r) => [r.id, r.estado_envio])).toEqual([
      ['bad', 'enviado'],
      ['good', 'enviado'],
    ]);
  });

  it('stops at the first failed call, logs it and leaves the rest pending', async () => {
    putRow('a', 1, { mensaje: 'x' });
    putRow('b', 2, { mensaje: 'y' });
    callFails = true;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await m.reports.uploadPendingReports();
    expect(calls).toHaveLength(1);
    expect(rows().map((r) => r.estado_envio)).toEqual(['pendiente', 'pendiente']);
    const line = consoleDouble.written.at(-1)!;
    expect(line.output).toBe('warn');
    expect(line.args).toEqual(['[Desktop] No se pudo enviar el reporte', 'a', ':', 'Servicio no disponible']);
  });

  it('lets a failure to list the queue reach the caller without a retry', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    sql.failWith = 'database disk image is malformed';
    await expect(m.reports.uploadPendingReports()).rejects.toBe('database disk image is malformed');
    expect(vi.getTimerCount()).toBe(0);
    // The pass is over: the next one runs.
    sql.failWith = null;
    putRow('a', 1, { mensaje: 'x' });
    await m.reports.uploadPendingReports();
    expect(calls).toHaveLength(1);
  });

  it('sends nothing more once consent is withdrawn during a pass', async () => {
    for (const [n, id] of ['r1', 'r2', 'r3'].entries()) putRow(id, n, { mensaje: id });
    let release!: () => void;
    m.env.configureDiagnostics({
      callReportFunction: (payload) => {
        calls.push(payload);
        return new Promise<void>((resolve) => (release = resolve));
      },
    });
    const pass = m.reports.uploadPendingReports();
    await settle();
    // The operator unticks the box while the first report is on its way.
    expect(await m.consent.setConsent('denied')).toBe(3);
    release();
    await pass;
    expect(calls.map((c) => (c as { reportId: string }).reportId)).toEqual(['r1']);
  });

  it('drops a pass requested while one runs', async () => {
    putRow('a', 1, { mensaje: 'x' });
    let release!: () => void;
    m.env.configureDiagnostics({
      callReportFunction: (payload) => {
        calls.push(payload);
        return new Promise<void>((resolve) => (release = resolve));
      },
    });
    const first = m.reports.uploadPendingReports();
    await settle();
    await m.reports.uploadPendingReports();
    expect(calls).toHaveLength(1);
    release();
    await first;
    expect(rows()[0]!.estado_envio).toBe('enviado');
  });
});

describe('retry back-off', () => {
  beforeEach(() => {
    grant();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });

  /** Advances to just before the pause and then past it: exactly one attempt must happen at the end. */
  async function expectNextAttemptAfter(ms: number): Promise<void> {
    const before = calls.length;
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(calls.length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(calls.length).toBe(before + 1);
  }

  it('waits 30 s, 2 min, 10 min, 10 min; a successful pass resets the pause to 30 s', async () => {
    putRow('a', 1, { mensaje: 'x' });
    callFails = true;
    await m.reports.uploadPendingReports();
    expect(calls).toHaveLength(1);
    await expectNextAttemptAfter(30_000);
    await expectNextAttemptAfter(120_000);
    await expectNextAttemptAfter(600_000);
    await expectNextAttemptAfter(600_000);
    callFails = false;
    await expectNextAttemptAfter(600_000);
    expect(rows()[0]!.estado_envio).toBe('enviado');
    expect(vi.getTimerCount()).toBe(0);

    putRow('b', 2, { mensaje: 'y' });
    callFails = true;
    await m.reports.uploadPendingReports();
    await expectNextAttemptAfter(30_000);
  });

  it('keeps one waiting retry however many passes fail meanwhile', async () => {
    putRow('a', 1, { mensaje: 'x' });
    callFails = true;
    await m.reports.uploadPendingReports();
    await m.reports.uploadPendingReports();
    await m.reports.uploadPendingReports();
    expect(vi.getTimerCount()).toBe(1);
    // The two extra failures did not raise the step: the retry still comes at 30 s.
    await vi.advanceTimersByTimeAsync(30_000);
    await settle();
    expect(calls).toHaveLength(4);
  });

  it('a pass that returns at once changes nothing', async () => {
    putRow('a', 1, { mensaje: 'x' });
    callFails = true;
    await m.reports.uploadPendingReports();
    await vi.advanceTimersByTimeAsync(30_000);
    await settle();
    world.signedIn = false;
    await m.reports.uploadPendingReports();
    world.signedIn = true;
    await expectNextAttemptAfter(120_000);
  });
});

describe('startReportTriggers', () => {
  beforeEach(() => {
    grant();
    putRow('a', 1, { mensaje: 'x' });
  });

  it('a signed-in user starts a pass; a signed-out notice does not', async () => {
    m.reports.startReportTriggers();
    sessionListeners.forEach((l) => l(false));
    await settle();
    expect(calls).toHaveLength(0);
    sessionListeners.forEach((l) => l(true));
    await settle();
    expect(calls).toHaveLength(1);
  });

  it('coming back online starts a pass', async () => {
    m.reports.startReportTriggers();
    onlineListeners.forEach((l) => l());
    await settle();
    expect(calls).toHaveLength(1);
  });

  it('installs once', () => {
    m.reports.startReportTriggers();
    m.reports.startReportTriggers();
    expect([sessionListeners.length, onlineListeners.length]).toEqual([1, 1]);
  });

  it('a trigger whose pass cannot list the queue logs instead of rejecting', async () => {
    m.reports.startReportTriggers();
    sql.failWith = 'database is locked';
    onlineListeners.forEach((l) => l());
    await settle();
    expect(consoleDouble.written.at(-1)?.output).toBe('warn');
  });
});

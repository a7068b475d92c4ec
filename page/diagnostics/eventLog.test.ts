import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SqlDouble } from '../test-support/sqlDouble';
import { FakePageEvents, MapStorage, RecordingConsole, RecordingHostLog, settle } from './testDoubles';

const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.abcdefghijklmnop';

// The cloud is replaced through configureDiagnostics; keeping the SDK out of
// these module graphs keeps the per-case fresh imports cheap.
vi.mock('../cloud/store', () => ({ callFunction: () => Promise.reject(new Error('no cloud in this test')) }));
vi.mock('../cloud/session', () => ({ currentUser: () => null, observeSession: () => () => undefined }));

type Modules = {
  eventLog: typeof import('./eventLog');
  early: typeof import('./earlyConsole');
  env: typeof import('./environment');
  database: typeof import('../local/database');
};

let m: Modules;
let hostLog: RecordingHostLog;
let consoleDouble: RecordingConsole;
let events: FakePageEvents;
let storage: MapStorage;
let sql: SqlDouble;

// Each case gets fresh module state (installed-once flags, cached device facts).
beforeEach(async () => {
  vi.resetModules();
  m = {
    eventLog: await import('./eventLog'),
    early: await import('./earlyConsole'),
    env: await import('./environment'),
    database: await import('../local/database'),
  };
  hostLog = new RecordingHostLog();
  consoleDouble = new RecordingConsole();
  events = new FakePageEvents();
  storage = new MapStorage();
  sql = new SqlDouble();
  m.database.setLocalDatabaseLoader(async () => sql);
  await m.database.initLocalDatabase();
  m.env.configureDiagnostics({
    sendToHostLog: hostLog.send,
    storage: () => storage,
    console: () => consoleDouble,
    pageEvents: () => events,
    appVersion: async () => '0.1.3',
    osFacts: () => ({ platform: 'linux', arch: 'x86_64' }),
    online: () => false,
  });
});

function pendingRows(): { categoria: string; payload_json: string }[] {
  return sql.db
    .prepare("SELECT categoria, payload_json FROM error_reports WHERE estado_envio = 'pendiente'")
    .all() as never;
}

describe('hostLog', () => {
  it('sends level, message and the calling function with file, line and column', () => {
    function registrarQso(): void {
      m.eventLog.hostLog(3, 'QSO guardado');
    }
    registrarQso();
    const [record] = hostLog.records;
    expect(record).toMatchObject({ level: 3, message: 'QSO guardado' });
    expect(record!.location).toMatch(/^registrarQso@.*eventLog\.test\.ts:\d+:\d+$/);
    expect(record!.file).toMatch(/eventLog\.test\.ts$/);
    expect(record!.line).toEqual(expect.any(Number));
  });

  it('neither throws nor rejects when the host log fails', async () => {
    hostLog.fail = true;
    m.env.configureDiagnostics({
      sendToHostLog: () => {
        throw new Error('bridge gone');
      },
    });
    expect(() => m.eventLog.hostLog(5, 'x')).not.toThrow();
    m.env.configureDiagnostics({ sendToHostLog: hostLog.send });
    m.eventLog.hostLog(5, 'y');
    await settle(); // a rejected send must not surface as an unhandled rejection
    expect(hostLog.messages()).toEqual(['y']);
  });
});

describe('stack frame reading', () => {
  it.each([
    [
      'V8 named',
      '    at guardar (app://localhost/assets/index.js:10:5)',
      { functionName: 'guardar', file: 'app://localhost/assets/index.js', line: 10, column: 5 },
    ],
    [
      'V8 anonymous',
      '    at app://localhost/assets/index.js:3:7',
      { functionName: '<anonymous>', file: 'app://localhost/assets/index.js', line: 3, column: 7 },
    ],
    [
      'V8 async',
      '    at async cargar (app://localhost/a.js:1:2)',
      { functionName: 'cargar', file: 'app://localhost/a.js', line: 1, column: 2 },
    ],
    [
      'WebKit named',
      'guardar@app://localhost/assets/index.js:10:5',
      { functionName: 'guardar', file: 'app://localhost/assets/index.js', line: 10, column: 5 },
    ],
    [
      'WebKit anonymous',
      '@app://localhost/assets/index.js:3:7',
      { functionName: '<anonymous>', file: 'app://localhost/assets/index.js', line: 3, column: 7 },
    ],
    [
      'WebKit bare place',
      'app://localhost/assets/index.js:3:7',
      { functionName: '<anonymous>', file: 'app://localhost/assets/index.js', line: 3, column: 7 },
    ],
    ['WebKit native', 'forEach@[native code]', { functionName: 'forEach', file: '[native code]' }],
  ])('%s', (_name, line, expected) => {
    expect(m.eventLog.parseStackFrames(line)).toEqual([expected]);
  });

  it('skips the V8 header line', () => {
    expect(m.eventLog.parseStackFrames('Error: x\n    at f (a.js:1:1)')).toHaveLength(1);
  });
});

describe('mirrorConsole', () => {
  it('maps the five outputs to their levels and still writes to the console', () => {
    m.eventLog.mirrorConsole();
    consoleDouble.log('l');
    consoleDouble.info('i');
    consoleDouble.warn('w');
    consoleDouble.error('e');
    consoleDouble.debug('d');
    expect(hostLog.records.map((r) => [r.level, r.message])).toEqual([
      [3, 'l'],
      [3, 'i'],
      [4, 'w'],
      [5, 'e'],
      [2, 'd'],
    ]);
    expect(consoleDouble.written.map((w) => [w.output, w.args])).toEqual([
      ['log', ['l']],
      ['info', ['i']],
      ['warn', ['w']],
      ['error', ['e']],
      ['debug', ['d']],
    ]);
  });

  it('installs once: a second call does not send lines twice', () => {
    m.eventLog.mirrorConsole();
    m.eventLog.mirrorConsole();
    consoleDouble.info('una vez');
    expect(hostLog.messages()).toEqual(['una vez']);
    expect(consoleDouble.written).toHaveLength(1);
  });

  it('sends what the console got before it started first, in order, located at its caller', () => {
    m.early.bufferConsole(consoleDouble);
    function configurarNube(): void {
      consoleDouble.error('[Varlune] Firebase no configurado. Faltan las siguientes variables de entorno:\n  · X');
    }
    configurarNube();
    consoleDouble.warn('segunda', { token: 't' });
    // Nothing reaches the host before the mirror, but the console got both at once.
    expect(hostLog.records).toEqual([]);
    expect(consoleDouble.written.map((w) => w.output)).toEqual(['error', 'warn']);
    m.eventLog.mirrorConsole();
    consoleDouble.info('después');
    expect(hostLog.records.map((r) => [r.level, r.message])).toEqual([
      [5, '[Varlune] Firebase no configurado. Faltan las siguientes variables de entorno:\n  · X'],
      [4, 'segunda {"token":"[redactado]"}'],
      [3, 'después'],
    ]);
    expect(hostLog.records[0]!.location).toMatch(/^configurarNube@/);
    // The buffer is gone: the console writes once per call again.
    expect(consoleDouble.written).toHaveLength(3);
  });

  it('keeps at most MAX_BUFFERED_CALLS calls before the mirror', () => {
    m.early.bufferConsole(consoleDouble);
    for (let i = 0; i < m.early.MAX_BUFFERED_CALLS + 5; i++) consoleDouble.log(`l${i}`);
    m.eventLog.mirrorConsole();
    expect(hostLog.records).toHaveLength(m.early.MAX_BUFFERED_CALLS);
  });

  it('locates the line at the code that called the console', () => {
    m.eventLog.mirrorConsole();
    function sincronizar(): void {
      consoleDouble.warn('x');
    }
    sincronizar();
    expect(hostLog.records[0]!.location).toMatch(/^sincronizar@/);
  });

  it('formats each argument and joins them with one blank', () => {
    m.eventLog.mirrorConsole();
    const error = new Error(`rechazado ${JWT}`);
    error.stack = `Error: rechazado\n    at f (a.js:1:1)`;
    const big = 10n;
    consoleDouble.error(
      '[Desktop] Login con Google:',
      error,
      { email: 'demo@varlune.test', intentos: 2 },
      7,
      big,
      'x'.repeat(700),
    );
    expect(hostLog.messages()[0]).toBe(
      '[Desktop] Login con Google: Error: rechazado [jwt-redactado]\nError: rechazado\n    at f (a.js:1:1) {"email":"[redactado]","intentos":2} 7 10 ' +
        'x'.repeat(700),
    );
  });

  it('redacts tokens in text arguments', () => {
    m.eventLog.mirrorConsole();
    consoleDouble.log(`callback https://x.test/?idToken=${JWT}&state=1`);
    expect(hostLog.messages()).toEqual(['callback https://x.test/?idToken=[jwt-redactado]&state=1']);
  });

  it('does not loop when the host log client itself writes to the console', () => {
    m.env.configureDiagnostics({
      sendToHostLog: (record) => {
        consoleDouble.warn('cliente de log:', record.message);
        return hostLog.send(record);
      },
    });
    m.eventLog.mirrorConsole();
    consoleDouble.info('hola');
    expect(hostLog.messages()).toEqual(['hola']);
    expect(consoleDouble.written.map((w) => w.output)).toEqual(['info', 'warn']);
  });

  it('keeps writing to the console when the host log is gone', () => {
    m.env.configureDiagnostics({
      sendToHostLog: () => {
        throw new Error('bridge gone');
      },
    });
    m.eventLog.mirrorConsole();
    expect(() => consoleDouble.error('sigue')).not.toThrow();
    expect(consoleDouble.written).toHaveLength(1);
  });
});

describe('installErrorHooks', () => {
  it('writes the start line with version, platform and architecture', async () => {
    await m.eventLog.installErrorHooks();
    expect(hostLog.records[0]).toMatchObject({
      level: 3,
      message: 'Inicio de aplicación — Varlune Logger 0.1.3 — linux/x86_64',
    });
  });

  it('names unreadable facts "desconocida" / "desconocido"', async () => {
    m.env.configureDiagnostics({
      appVersion: () => Promise.reject('sin host'),
      osFacts: () => ({}),
    });
    await m.eventLog.installErrorHooks();
    expect(hostLog.messages()[0]).toBe('Inicio de aplicación — Varlune Logger desconocida — desconocido/desconocida');
  });

  it('installs the three hooks once', async () => {
    await m.eventLog.installErrorHooks();
    await m.eventLog.installErrorHooks();
    expect(['error', 'unhandledrejection', 'beforeunload'].map((t) => events.count(t))).toEqual([1, 1, 1]);
    expect(hostLog.messages().filter((s) => s.startsWith('Inicio de aplicación'))).toHaveLength(1);
  });

  it.each([
    ['the error message', { error: new Error(`falló ${JWT}`), message: 'Uncaught Error' }, 'falló [jwt-redactado]'],
    ['the event message without error', { error: null, message: 'Script error.' }, 'Script error.'],
    ['neither', {}, 'Error JS desconocido'],
  ])('an uncaught error logs and queues %s', async (_name, event, logged) => {
    storage.setItem('varlune-desktop-telemetry-consent', 'granted');
    await m.eventLog.installErrorHooks();
    events.fire('error', event);
    await settle();
    expect(hostLog.records.at(-1)).toMatchObject({ level: 5, message: `[frontend] ${logged}` });
    const rows = pendingRows();
    expect(rows.map((r) => r.categoria)).toEqual(['frontend_error']);
    expect(JSON.parse(rows[0]!.payload_json).mensaje).toBe(logged);
  });

  it.each([
    ['an error', new TypeError('x is undefined'), 'x is undefined'],
    ['a text', 'cancelado', 'cancelado'],
    ['an object without message', { code: 7 }, '[object Object]'],
    ['nothing', undefined, ''],
  ])('an unhandled rejection of %s logs and queues its message', async (_name, reason, logged) => {
    storage.setItem('varlune-desktop-telemetry-consent', 'granted');
    await m.eventLog.installErrorHooks();
    events.fire('unhandledrejection', { reason });
    await settle();
    expect(hostLog.records.at(-1)).toMatchObject({ level: 5, message: `[frontend] Promise rechazada: ${logged}` });
    expect(pendingRows().map((r) => r.categoria)).toEqual(['frontend_unhandledrejection']);
  });

  it('logs the unload', async () => {
    await m.eventLog.installErrorHooks();
    events.fire('beforeunload');
    expect(hostLog.records.at(-1)).toMatchObject({ level: 3, message: 'Cierre de aplicación (ventana)' });
  });

  it('a hook whose report cannot be queued does not fail', async () => {
    storage.setItem('varlune-desktop-telemetry-consent', 'granted');
    await m.eventLog.installErrorHooks();
    sql.failWith = 'disco lleno';
    events.fire('error', { error: new Error('boom') });
    await settle();
    expect(consoleDouble.written.at(-1)?.args[0]).toBe('[Desktop] No se pudo encolar el reporte de error:');
  });
});

describe('reportFault', () => {
  it('logs "[category] message" and queues the report with its extra fields when consent is granted', async () => {
    storage.setItem('varlune-desktop-telemetry-consent', 'granted');
    const failure = new Error(`rigctld no responde Bearer abcdefghijkl`);
    await m.eventLog.reportFault('cat_connect', failure, { rigModel: '3073', baud: 9600, comPort: '/dev/ttyUSB0' });
    expect(hostLog.records.at(-1)).toMatchObject({
      level: 5,
      message: '[cat_connect] rigctld no responde Bearer [redactado]',
    });
    const rows = pendingRows();
    expect(rows).toHaveLength(1);
    expect(JSON.parse(rows[0]!.payload_json)).toMatchObject({
      categoria: 'cat_connect',
      mensaje: 'rigctld no responde Bearer [redactado]',
      rigModel: '3073',
      baud: 9600,
      comPort: '/dev/ttyUSB0',
    });
  });

  it.each([
    ['denied', 'denied'],
    ['never answered', null],
  ])('with consent %s it logs the fault but keeps no row', async (_name, consent) => {
    if (consent) storage.setItem('varlune-desktop-telemetry-consent', consent);
    await m.eventLog.reportFault('cierre_inesperado', new Error('Inicio después de cierre inesperado'));
    expect(hostLog.messages()).toEqual(['[cierre_inesperado] Inicio después de cierre inesperado']);
    expect(pendingRows()).toEqual([]);
    expect(sql.statements.some((s) => s.query.startsWith('INSERT INTO error_reports'))).toBe(false);
  });

  it('uses the text form of a failure without a message', async () => {
    await m.eventLog.reportFault('cat_catalogo', 'rigctld -l falló');
    expect(hostLog.messages()).toEqual(['[cat_catalogo] rigctld -l falló']);
  });
});

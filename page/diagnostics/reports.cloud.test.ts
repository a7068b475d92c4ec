// Error reports through the real Firebase SDK against a running localcloud:
// the upload record as the function receives it, the back-off under injected
// failures, and a scripted session whose host-log lines must carry no
// credentials or personal data.
import { inMemoryPersistence } from 'firebase/auth';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { configureCloud } from '../cloud/services';
import { currentUser, signInWithPassword, signOutUser } from '../cloud/session';
import { callFunction } from '../cloud/store';
import { controlOf, type Control } from '../cloud/testControl.fixture';
import { initLocalDatabase, setLocalDatabaseLoader } from '../local/database';
import { SqlDouble } from '../test-support/sqlDouble';
import { startLocalcloud, type LocalcloudHandle } from '../test-support/localcloud';
import { configureDiagnostics } from './environment';
import { installErrorHooks, mirrorConsole, reportFault } from './eventLog';
import { enqueueReport, uploadPendingReports } from './reports';
import { MapStorage, RecordingHostLog } from './testDoubles';

const DEMO_EMAIL = 'demo@varlune.test';
const DEMO_PASSWORD = 'varlune-demo';
// A key shaped like a real Google API key, so that any request URL or error text
// that carried it into the log would be caught.
const API_KEY = 'AIzaSyDiagnosticsTestKey0123456789abcde';

let cloud: LocalcloudHandle;
let control: Control;
let sql: SqlDouble;
const storage = new MapStorage();
const hostLog = new RecordingHostLog();
const warnings: unknown[][] = [];

type ServerReport = { uid: string; payload: Record<string, unknown> };

async function serverReports(): Promise<ServerReport[]> {
  return cloud.reports();
}

function pending(): { id: string }[] {
  return sql.db.prepare("SELECT id FROM error_reports WHERE estado_envio = 'pendiente'").all() as { id: string }[];
}

beforeAll(async () => {
  cloud = await startLocalcloud();
  control = controlOf(cloud.origin);
  configureCloud({ emulatorOrigin: cloud.origin, persistence: inMemoryPersistence, settings: { apiKey: API_KEY } });
  sql = new SqlDouble();
  setLocalDatabaseLoader(async () => sql);
  await initLocalDatabase();
  storage.setItem('varlune-desktop-telemetry-consent', 'granted');
  // The real cloud session and function stay in place; only the host and the
  // platform facts are doubles.
  configureDiagnostics({
    sendToHostLog: hostLog.send,
    storage: () => storage,
    appVersion: async () => '0.1.3',
    osFacts: () => ({ platform: 'linux', arch: 'x86_64' }),
    online: () => true,
  });
  await signInWithPassword(DEMO_EMAIL, DEMO_PASSWORD);
});

afterEach(async () => {
  vi.useRealTimers();
  await control.clearFaults();
});

afterAll(async () => {
  await cloud?.stop();
});

describe('uploads to "reportarErrorDesktop"', () => {
  it('sends the queued report with every field and marks it sent', async () => {
    const before = (await serverReports()).length;
    await enqueueReport('cat_connect', {
      mensaje: 'rigctld no responde',
      stack: 'Error: rigctld no responde\n    at conectar (app://localhost/assets/index.js:1:2)',
      rigModel: '3073',
      baud: 9600,
      comPort: 'COM3',
      detalle: 'd'.repeat(800),
    });
    await vi.waitFor(async () => expect((await serverReports()).length).toBe(before + 1));
    const [report] = (await serverReports()).slice(before);
    expect(report!.uid).toBe(currentUser()!.uid);
    expect(report!.payload).toMatchObject({
      instalacionId: storage.getItem('varlune-desktop-install-id'),
      versionApp: '0.1.3',
      sistemaOperativo: 'linux',
      arquitectura: 'x86_64',
      categoria: 'cat_connect',
      mensaje: 'rigctld no responde',
      online: true,
      catFabricante: null,
      catModelo: null,
      catHamlibId: 3073,
      catPuerto: 'COM3',
      hamlibVersion: null,
      qsosPendientes: null,
      contextoTecnico: { baud: 9600, detalle: 'd'.repeat(500) },
    });
    expect(Object.keys(report!.payload)).toHaveLength(17);
    await vi.waitFor(() => expect(pending()).toEqual([]));
  });

  it('retries after 30 s, 2 min and 10 min while the function fails, then sends once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const before = (await serverReports()).length;
    await control.fault('functions', { status: 503, count: 3 });
    warnings.length = 0;
    configureDiagnostics({
      console: () => ({ ...console, warn: (...args: unknown[]) => void warnings.push(args) }),
    });
    await enqueueReport('frontend_error', { mensaje: 'x', stack: '' });
    await vi.waitFor(() => expect(warnings).toHaveLength(1));
    for (const [pause, failures] of [
      [30_000, 2],
      [120_000, 3],
    ] as const) {
      await vi.advanceTimersByTimeAsync(pause);
      await vi.waitFor(() => expect(warnings).toHaveLength(failures));
    }
    expect(warnings[0]![0]).toBe('[Desktop] No se pudo enviar el reporte');
    expect(pending()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(600_000);
    await vi.waitFor(async () => expect((await serverReports()).length).toBe(before + 1));
    await vi.waitFor(() => expect(pending()).toEqual([]));
    configureDiagnostics({ console: () => console });
  });

  it('sends nothing while signed out', async () => {
    await signOutUser();
    try {
      const before = (await serverReports()).length;
      await enqueueReport('cat_catalogo', { mensaje: 'y', stack: '' });
      await uploadPendingReports();
      expect(pending()).toHaveLength(1);
      expect((await serverReports()).length).toBe(before);
    } finally {
      await signInWithPassword(DEMO_EMAIL, DEMO_PASSWORD);
    }
    await uploadPendingReports();
    expect(pending()).toEqual([]);
  });
});

describe('a scripted session leaves no secrets in the host log', () => {
  it('logs the start line and the fault line, and no credentials or personal data', async () => {
    hostLog.records.length = 0;
    configureDiagnostics({ console: () => console });
    mirrorConsole();
    await installErrorHooks();

    // A failed sign-in (the session layer logs it), then the real one.
    await expect(signInWithPassword(DEMO_EMAIL, 'contraseña-equivocada')).rejects.toThrow();
    const user = (await signInWithPassword(DEMO_EMAIL, DEMO_PASSWORD)) as {
      uid: string;
      refreshToken: string;
      getIdToken(): Promise<string>;
    };
    const idToken = await user.getIdToken();
    const refreshToken = user.refreshToken;

    // A call-sign lookup, and careless logging of everything around it.
    const found = await callFunction('qrzLookup', { indicativo: 'QZ7ABC' });
    console.log('[Desktop] QRZ respuesta:', found, { usuario: { email: DEMO_EMAIL, password: DEMO_PASSWORD } });
    console.warn('[Desktop] Sesión:', { idToken, refreshToken, accessToken: idToken }, `Bearer ${idToken}`);
    console.info(`[Desktop] URL de retorno ?idToken=${idToken}&key=${API_KEY}`);

    // A fault whose message carries a bearer credential.
    await reportFault('cat_error', new Error(`rigctld rechazó Bearer ${refreshToken}`), { rigModel: '1', baud: 9600 });

    const log = hostLog.messages().join('\n');
    expect(log).toContain('Inicio de aplicación — Varlune Logger 0.1.3 — linux/x86_64');
    expect(log).toContain('[cat_error] rigctld rechazó Bearer [redactado]');
    for (const secret of [
      DEMO_EMAIL,
      DEMO_PASSWORD,
      'contraseña-equivocada',
      idToken,
      refreshToken,
      API_KEY,
      'cbustos@example.test',
      'Bahía Blanca',
    ]) {
      expect(log).not.toContain(secret);
    }
    // The stored report is redacted the same way.
    const rows = sql.db.prepare('SELECT payload_json FROM error_reports').all() as { payload_json: string }[];
    const stored = rows.map((r) => r.payload_json).join('\n');
    expect(stored).not.toContain(refreshToken);
  });
});

// Nothing entered in the logger is lost when the app is killed while the cloud
// is slow: every saved QSO is in the local queue or already in the cloud, the
// next start reports the unclean exit once, and a sync then leaves exactly one
// cloud document per local row. A killed app leaves no rigctld behind.
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import Database from 'better-sqlite3';
import { beforeEach, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../../page/test-support/localcloud';
import { useCloudAndDriver } from './cloudAndDriver';
import { App, AppHome, lockRigctldPort, processEnded, waitFor } from './harness';
import {
  RUNNING_ACTIVATION,
  answerConsent,
  chooseBandAndMode,
  logLinesWith,
  openActivation,
  readLocalQsos,
  saveQsoWithEnter,
  signIn,
} from './steps';

const UNCLEAN_INFO = 'Inicio después de cierre inesperado';
const UNCLEAN_ERROR = '[cierre_inesperado] Inicio después de cierre inesperado';
const QSOS_PATH = `activaciones/${RUNNING_ACTIVATION.id}/qsos`;
// Call signs not in the seed, so every cloud document with one of them came from this run.
const CALLS = ['QZ2AA', 'QZ2AB', 'QZ2AC', 'QZ2AD', 'QZ2AE', 'QZ2AF', 'QZ2AG', 'QZ2AH', 'QZ2AI', 'QZ2AJ'];
const SHOTS_DIR = process.env.VARLUNE_SCREENSHOTS ?? path.join(tmpdir(), 'varlune-e2e-shots');

const env = useCloudAndDriver();

beforeEach(async () => {
  await env.cloud.reset();
});

/** Kills the app and waits until its process is gone and the driver session is dropped. */
async function killAndWait(app: App): Promise<void> {
  const pid = app.home.pid()!;
  app.kill();
  await waitFor('the killed app to be gone', () => processEnded(pid));
  await app.driver.quit().catch(() => undefined);
}

function sessionState(home: AppHome): string | undefined {
  const db = new Database(home.databaseFile, { readonly: true, fileMustExist: true });
  try {
    return (db.prepare('SELECT estado FROM app_session').get() as { estado: string } | undefined)?.estado;
  } finally {
    db.close();
  }
}

function errorReportRows(home: AppHome): number {
  const db = new Database(home.databaseFile, { readonly: true, fileMustExist: true });
  try {
    return (db.prepare('SELECT COUNT(*) AS n FROM error_reports').get() as { n: number }).n;
  } finally {
    db.close();
  }
}

async function ourCloudQsos() {
  return (await env.cloud.collection(QSOS_PATH)).filter((d) => CALLS.includes(String(d.data.indicativoCazador)));
}

/**
 * The pids of the session rigctld processes (started with "-r", a serial port)
 * whose parent is `parent`; catalogue runs ("-l", "-u") are left out.
 */
function sessionRigctldOf(parent: number): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat: string;
    let args: string[];
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
    } catch {
      continue; // ended meanwhile
    }
    const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (comm === 'rigctld' && ppid === parent && args.includes('-r')) found.push(Number(entry));
  }
  return found;
}

describe('a run that ends without its orderly close', () => {
  it('killed while the cloud is slow, loses no QSO; the next start reports it once and a sync leaves one document per local row', async () => {
    const home = new AppHome();
    const first = await App.launch(env.server, { home });
    try {
      await signIn(first, DEMO_EMAIL, DEMO_PASSWORD);
      await answerConsent(first, true);
      await openActivation(first, RUNNING_ACTIVATION.id);
      await chooseBandAndMode(first, '40m', 'CW');

      // Every cloud request now waits: uploads are still under way when the app dies.
      await env.cloud.inject('firestore', { delayMs: 800, count: Infinity });
      for (const call of CALLS) {
        await saveQsoWithEnter(first, call);
      }
      mkdirSync(SHOTS_DIR, { recursive: true });
      await first.screenshot(path.join(SHOTS_DIR, 'store-kill-logger.png'));
    } finally {
      await killAndWait(first);
    }

    // At the moment of the kill: every QSO is in the local queue; a row already
    // marked synchronised has its cloud document.
    const atKill = readLocalQsos(home);
    const cloudAtKill = await ourCloudQsos();
    expect(atKill.map((r) => r.payload.indicativoCazador).sort()).toEqual([...CALLS].sort());
    for (const row of atKill) {
      expect(row.activacion_id).toBe(RUNNING_ACTIVATION.id);
      if (row.estado_sync === 'sincronizado') {
        expect(cloudAtKill.map((d) => d.id)).toContain(row.id);
      }
    }
    // The kill really came before the uploads finished (else this test shows nothing).
    expect(atKill.some((r) => r.estado_sync !== 'sincronizado')).toBe(true);
    expect(home.readLog()).not.toContain(UNCLEAN_INFO);

    await env.cloud.clearFaults();
    const second = await App.launch(env.server, { home });
    try {
      // The stored session opens the activation list again, without the consent question.
      await second.waitVisible('view-activacion');
      await waitFor('the unclean-exit lines', () => home.readLog().includes(UNCLEAN_ERROR));
      const log = home.readLog();
      expect(
        logLinesWith(log, UNCLEAN_INFO).filter((l) => l.includes('[INFO]') && l.endsWith(UNCLEAN_INFO)),
      ).toHaveLength(1);
      expect(logLinesWith(log, UNCLEAN_ERROR)).toHaveLength(1);
      expect(logLinesWith(log, UNCLEAN_ERROR)[0]).toContain('[ERROR]');
      expect(await second.visible('modal-consentimiento')).toBe(false);

      // Consent was given in the first run: the report reaches the cloud once the session is back.
      const report = await waitFor(
        'the unclean-exit report',
        async () => (await env.cloud.reports()).find((r) => r.payload.categoria === 'cierre_inesperado'),
        30000,
      );
      expect(report.payload).toMatchObject({ mensaje: UNCLEAN_INFO, versionApp: '0.1.3', sistemaOperativo: 'linux' });

      await openActivation(second, RUNNING_ACTIVATION.id);
      const sync = await second.byId('btn-sincronizar');
      const unsynced = atKill.filter((r) => r.estado_sync !== 'sincronizado').length;
      // No pass runs by itself at start: the button counts every row the kill left behind,
      // those caught in "sincronizando" included.
      await waitFor(
        'the pending count on the button',
        async () => (await sync.getText()) === `Sincronizar (${unsynced})`,
      );
      await sync.click();
      await waitFor(
        'the button to say all is synchronised',
        async () => (await sync.getText()) === 'Sincronizado',
        30000,
      );
      expect(await second.text('net-status-text')).toBe('Conectado · 0 pendientes');
    } finally {
      await second.close();
    }
    expect(home.readLog()).toContain('Cierre limpio de la aplicación');

    // One document per local row, same id, same QSO; no duplicates.
    const rows = readLocalQsos(home);
    const docs = await ourCloudQsos();
    expect(rows.map((r) => r.estado_sync)).toEqual(CALLS.map(() => 'sincronizado'));
    expect(docs.map((d) => d.id).sort()).toEqual(rows.map((r) => r.id).sort());
    for (const row of rows) {
      const doc = docs.find((d) => d.id === row.id)!;
      expect(doc.data).toMatchObject({
        indicativoCazador: row.payload.indicativoCazador,
        indicativoActivador: 'QZ1DEM',
        banda: '40m',
        modo: 'CW',
        hora: row.payload.hora,
        fuenteImportacion: 'logger',
        registradoPorUid: row.payload.registradoPorUid,
      });
      // Re-uploaded from the stored payload, the date is still a timestamp.
      expect(doc.data.fecha).toEqual({ $timestamp: expect.stringMatching(/^\d{4}-\d\d-\d\dT00:00:00(\.0+)?Z$/) });
      expect(new Date((doc.data.fecha as { $timestamp: string }).$timestamp).toISOString()).toBe(row.payload.fecha);
    }
    // The log of both runs has the unclean exit once: the relaunch set the row back to "activa".
    expect(logLinesWith(home.readLog(), UNCLEAN_ERROR)).toHaveLength(1);
  }, 300000);

  it('without consent the unclean exit is logged but not kept as a report, and a clean run after it reports nothing', async () => {
    const home = new AppHome();
    const first = await App.launch(env.server, { home });
    try {
      await signIn(first, DEMO_EMAIL, DEMO_PASSWORD);
      await answerConsent(first, false);
      await waitFor('the run marked under way', () => sessionState(home) === 'activa');
    } finally {
      await killAndWait(first);
    }

    const second = await App.launch(env.server, { home });
    try {
      await second.waitVisible('view-activacion');
      await waitFor('the unclean-exit lines', () => home.readLog().includes(UNCLEAN_ERROR));
    } finally {
      await second.close();
    }
    expect(logLinesWith(home.readLog(), UNCLEAN_ERROR)).toHaveLength(1);
    expect(errorReportRows(home)).toBe(0);
    expect((await env.cloud.reports()).filter((r) => r.payload.categoria === 'cierre_inesperado')).toEqual([]);
    expect(sessionState(home)).toBe('cerrada_limpio');

    // The run after a clean close finds nothing to report.
    const third = await App.launch(env.server, { home });
    try {
      await third.waitVisible('view-activacion');
      await waitFor('the run marked under way', () => sessionState(home) === 'activa');
    } finally {
      await third.close();
    }
    const log = home.readLog();
    expect(logLinesWith(log, 'Inicio de aplicación — Varlune Logger')).toHaveLength(3);
    expect(logLinesWith(log, UNCLEAN_ERROR)).toHaveLength(1);
    expect(logLinesWith(log, 'Cierre limpio de la aplicación')).toHaveLength(2);
  });

  it('killed with CAT connected, takes its rigctld with it', async () => {
    const portLock = await lockRigctldPort();
    const app = await App.launch(env.server);
    try {
      // The dummy rig ignores its serial port.
      const connected = await app.invoke('connect', { comPort: '/dev/ttyS0', rigModel: '1', baud: '9600' });
      expect(connected).toEqual({ ok: true, value: null });
      const rigctld = sessionRigctldOf(app.home.pid()!);
      expect(rigctld).toHaveLength(1);
      await killAndWait(app);
      await waitFor('rigctld to end with the app', () => processEnded(rigctld[0]!), 10000);
    } finally {
      if (!processEnded(app.home.pid()!)) await killAndWait(app);
      portLock.stdin.end();
    }
  });
});

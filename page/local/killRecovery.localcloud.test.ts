// A run of the page's queue killed with SIGKILL right after its saves, while
// their uploads are still in flight, then a second run on the same database
// file: every saved QSO is in the cloud or still queued, none is lost, none is
// stored twice, and the second run reports the unclean exit once. The two runs
// are separate Node processes (real SQLite file, real Firebase SDK, running
// localcloud); the real application's own kill test drives the host instead.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import Database from 'better-sqlite3';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_UID, seedActivation, startLocalcloud, type LocalcloudHandle } from '../test-support/localcloud';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, '..', '..');
const ACTIVATION = 'kill-recovery';
const SAVES_BEFORE_KILL = 12;

// One run of the page's local store: the start check, then either a stream of
// saves (each upload started in the background, as the logger does) that waits
// to be killed, or one queue pass. Lines on stdout tell the test what happened.
const RUN_SCRIPT = `
import { inMemoryPersistence } from 'firebase/auth';
import { configureCloud } from '${REPO}/page/cloud/services';
import { signInWithPassword } from '${REPO}/page/cloud/session';
import { SqlDouble } from '${REPO}/page/test-support/sqlDouble';
import { setLocalDatabaseLoader } from '${REPO}/page/local/database';
import { runStartCheck } from '${REPO}/page/local/appSession';
import { saveQso, syncPendingQsos } from '${REPO}/page/local/sync';
import { loggerQso } from '${REPO}/page/local/testFixtures';

const [dbFile, origin, activation, mode] = process.argv.slice(2);
const say = (line) => process.stdout.write(line + '\\n');
configureCloud({ emulatorOrigin: origin, persistence: inMemoryPersistence });
const uid = (await signInWithPassword('demo@varlune.test', 'varlune-demo')).uid;
setLocalDatabaseLoader(async () => new SqlDouble(dbFile));
await runStartCheck({
  reportFault: async (category, failure) => say('FAULT ' + category + ' ' + failure.message),
  log: { info: (m) => say('INFO ' + m), error: (m, e) => say('ERROR ' + m + ' ' + e) },
});
if (mode === 'save') {
  setInterval(() => {}, 1000);
  for (let n = 0; ; n += 1) {
    const id = 'kill' + String(n).padStart(4, '0');
    const hora = String(10 + Math.floor(n / 60) % 10) + ':' + String(n % 60).padStart(2, '0');
    await saveQso(activation, id, loggerQso({ registradoPorUid: uid, hora }));
    say('SAVED ' + id);
  }
} else {
  await syncPendingQsos();
  say('SYNCED');
  process.exit(0);
}
`;

let cloud: LocalcloudHandle;
let dir: string;
let script: string;
const children: ChildProcess[] = [];

/** Starts one run; resolves with its lines so far whenever `until` is satisfied. */
function startRun(mode: 'save' | 'sync', dbFile: string, until: (lines: string[]) => boolean) {
  const child = spawn(
    path.join(REPO, 'node_modules', '.bin', 'vite-node'),
    ['--config', path.join(REPO, 'vitest.config.ts'), script, dbFile, cloud.origin, ACTIVATION, mode],
    { cwd: REPO, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  children.push(child);
  const lines: string[] = [];
  let stderr = '';
  child.stderr!.on('data', (chunk) => (stderr += String(chunk)));
  const reached = new Promise<string[]>((resolve, reject) => {
    let buffered = '';
    child.stdout!.on('data', (chunk) => {
      buffered += String(chunk);
      const parts = buffered.split('\n');
      buffered = parts.pop()!;
      lines.push(...parts);
      if (until(lines)) resolve(lines);
    });
    child.once('exit', (code, signal) => {
      if (until(lines)) resolve(lines);
      else
        reject(
          new Error(`run ended (${code ?? signal}) before it got there:\n${lines.join('\n')}\n${stderr.slice(-2000)}`),
        );
    });
  });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  return { child, reached, exited, lines };
}

beforeAll(async () => {
  cloud = await startLocalcloud();
  dir = mkdtempSync(path.join(tmpdir(), 'kill-recovery-'));
  script = path.join(dir, 'run.ts');
  writeFileSync(script, RUN_SCRIPT);
  // The demo operator operates the fixtures' station there.
  await seedActivation(cloud, ACTIVATION, { nombre: 'Corte abrupto', station: 'QZ5RT', operatorUid: DEMO_UID });
});

afterAll(async () => {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
  await cloud?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('a run killed during its uploads', () => {
  it('loses no QSO, stores none twice, and the next run reports the unclean exit once', async () => {
    const dbFile = path.join(dir, 'varlune.db');

    // First run: uploads are slowed so that several are in flight at the kill.
    await cloud.inject('firestore', { delayMs: 400, count: Infinity });
    const first = startRun(
      'save',
      dbFile,
      (lines) => lines.filter((l) => l.startsWith('SAVED ')).length >= SAVES_BEFORE_KILL,
    );
    const firstLines = await first.reached;
    first.child.kill('SIGKILL');
    await first.exited;
    await cloud.clearFaults();
    expect(firstLines.filter((l) => l.startsWith('INFO') || l.startsWith('FAULT'))).toEqual([]);
    const saved = firstLines.filter((l) => l.startsWith('SAVED ')).map((l) => l.slice('SAVED '.length));

    // Between the runs: every QSO whose save returned is in the cloud or still queued.
    // Opened for writing: the killed run left its write-ahead log, which only a
    // connection that may write can take into the file (as the next run does).
    const db = new Database(dbFile);
    const rows = db.prepare('SELECT id, estado_sync FROM qsos_local ORDER BY id').all() as {
      id: string;
      estado_sync: string;
    }[];
    db.close();
    const inCloud = new Set((await cloud.collection(`activaciones/${ACTIVATION}/qsos`)).map((d) => d.id));
    const queued = new Set(rows.filter((r) => r.estado_sync !== 'sincronizado').map((r) => r.id));
    expect(saved.filter((id) => !inCloud.has(id) && !queued.has(id))).toEqual([]);
    // The kill came while uploads were running: some QSOs were still waiting.
    expect(queued.size).toBeGreaterThan(0);

    // Second run: the start check and one pass.
    const second = startRun('sync', dbFile, (lines) => lines.includes('SYNCED'));
    const secondLines = await second.reached;
    await second.exited;
    expect(secondLines.filter((l) => l.startsWith('INFO') || l.startsWith('FAULT') || l.startsWith('ERROR'))).toEqual([
      'INFO Inicio después de cierre inesperado',
      'FAULT cierre_inesperado Inicio después de cierre inesperado',
    ]);

    const after = new Database(dbFile, { readonly: true });
    const finalRows = after.prepare('SELECT id, estado_sync FROM qsos_local ORDER BY id').all() as {
      id: string;
      estado_sync: string;
    }[];
    after.close();
    const documents = await cloud.collection(`activaciones/${ACTIVATION}/qsos`);
    const documentIds = documents.map((d) => d.id).sort();
    // Every row is up, each exactly once and under its own id, and nothing else is there.
    expect(finalRows.every((r) => r.estado_sync === 'sincronizado')).toBe(true);
    expect(documentIds).toEqual(finalRows.map((r) => r.id));
    expect(documentIds).toEqual(expect.arrayContaining(saved));
    const contacts = documents.map((d) => d.data.hora);
    expect(new Set(contacts).size).toBe(contacts.length);
  }, 60000);
});

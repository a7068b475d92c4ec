// Benchmark of the local queue and its synchroniser (not a test).
//
//   npx vite-node --config vitest.config.ts bench/bench_sync.ts [count]
//
// 1. saveQso while offline, COUNT times: the time from the call to its return
//    (median, p99), beside the floor: the same INSERT statement run directly on
//    SQLite (better-sqlite3, one prepared statement) in the same run.
// 2. syncPendingQsos uploading the COUNT queued QSOs to a running localcloud
//    through the real Firebase SDK: QSOs per second.
//
// Both are run twice: with the queue in a real SQLite file (each statement
// waits for the disk, as on the host) and in memory (what is left is the page's
// and the cloud's share). The SQL-service double stands in for the host, so
// the bridge is not in these figures; on the real host each statement also
// crosses it (about 0.3-0.6 ms per round trip). Figures: save_qso_file and
// save_qso_memory (median, the bare INSERT as floor), sync_rate_file and
// sync_rate_memory (QSOs per second).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import Database from 'better-sqlite3';
import { inMemoryPersistence } from 'firebase/auth';
import { configureCloud } from '../page/cloud/services';
import { signInWithPassword } from '../page/cloud/session';
import { countUnsyncedQsos, initLocalDatabase, setLocalDatabaseLoader } from '../page/local/database';
import { MIGRATIONS } from '../page/local/migrations';
import { SettableOnlineIndicator } from '../page/local/online';
import { loggerQso } from '../page/local/testFixtures';
import { saveQso, setOnlineIndicator, syncPendingQsos, type LoggerQso } from '../page/local/sync';
import { SqlDouble } from '../page/test-support/sqlDouble';
import { seedActivation, startLocalcloud } from '../page/test-support/localcloud';
import { median, recordFigure } from './figures';

const COUNT = Number(process.argv[2] ?? 1000);
const ACTIVATION = 'bench-sync';
const INSERT =
  "INSERT INTO qsos_local (id, activacion_id, payload_json, estado_sync, intento_count, ultimo_error, creado_en, actualizado_en) VALUES ($1, $2, $3, 'pendiente', 0, NULL, $4, $4) ON CONFLICT(id) DO UPDATE SET payload_json = $3, actualizado_en = $4";

function percentile(sorted: number[], p: number): number {
  const index = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.max(0, index)]!;
}

function summary(label: string, samplesMs: number[]): string {
  const sorted = [...samplesMs].sort((a, b) => a - b);
  return `${label}: median ${percentile(sorted, 50).toFixed(3)} ms, p99 ${percentile(sorted, 99).toFixed(3)} ms (n=${sorted.length})`;
}

/** The n-th benchmark QSO: the tests' complete QSO with its own call sign and minute. */
function qso(uid: string, n: number): LoggerQso {
  return loggerQso({
    indicativoCazador: `QZ${n % 10}B${String(n)
      .padStart(4, '0')
      .replace(/\d/g, (d) => 'ABCDEFGHIJ'[Number(d)]!)}`,
    registradoPorUid: uid,
    hora: `${String(Math.floor(n / 60) % 24).padStart(2, '0')}:${String(n % 60).padStart(2, '0')}`,
    rstRecibido: '59',
  });
}

function floorInserts(file: string, uid: string): number[] {
  const db = new Database(file);
  for (const statement of MIGRATIONS.flatMap((m) => m.statements)) db.exec(statement);
  const insert = db.prepare(INSERT);
  const samples: number[] = [];
  for (let n = 0; n < COUNT; n += 1) {
    const started = performance.now();
    insert.run({ 1: `floor-${n}`, 2: ACTIVATION, 3: JSON.stringify(qso(uid, n)), 4: new Date().toISOString() });
    samples.push(performance.now() - started);
  }
  db.close();
  return samples;
}

type Cloud = Awaited<ReturnType<typeof startLocalcloud>>;

async function run(
  cloud: Cloud,
  uid: string,
  sql: SqlDouble,
  label: 'file' | 'memory',
  floor: number[],
): Promise<void> {
  setLocalDatabaseLoader(async () => sql);
  await initLocalDatabase();
  const online = new SettableOnlineIndicator(false);
  setOnlineIndicator(online);
  const prefix = `bench-${label}`;

  const saveSamples: number[] = [];
  for (let n = 0; n < COUNT; n += 1) {
    const started = performance.now();
    await saveQso(ACTIVATION, `${prefix}-${String(n).padStart(6, '0')}`, qso(uid, n));
    saveSamples.push(performance.now() - started);
  }

  online.set(true);
  const started = performance.now();
  await syncPendingQsos();
  const seconds = (performance.now() - started) / 1000;
  const failed = await countUnsyncedQsos();
  // Rows that failed (e.g. a dropped connection) go up with the next pass, as in the app.
  for (let pass = 0; pass < 3 && (await countUnsyncedQsos()) > 0; pass += 1) {
    await syncPendingQsos();
  }
  const left = await countUnsyncedQsos();
  const stored = (await cloud.collection(`activaciones/${ACTIVATION}/qsos`)).filter((d) =>
    d.id.startsWith(prefix),
  ).length;

  console.log(summary(`saveQso (offline, SQLite ${label} through the SQL double)`, saveSamples));
  console.log(
    `syncPendingQsos (SQLite ${label}): ${COUNT} QSOs in ${seconds.toFixed(2)} s = ${(COUNT / seconds).toFixed(1)} QSOs/s; ` +
      `failed in that pass ${failed}, left after retries ${left}, documents stored ${stored}`,
  );
  recordFigure({
    name: `save_qso_${label}`,
    label: `saveQso offline, SQLite ${label} through the SQL double, median of ${COUNT}`,
    value: median(saveSamples),
    unit: 'ms',
    floor: median(floor),
    floorLabel: 'the same INSERT directly on SQLite',
  });
  recordFigure({
    name: `sync_rate_${label}`,
    label: `syncPendingQsos, ${COUNT} QSOs to localcloud, SQLite ${label}`,
    value: COUNT / seconds,
    unit: 'QSOs/s',
    floor: null,
  });
}

async function main(): Promise<void> {
  const dir = mkdtempSync(join(tmpdir(), 'bench-sync-'));
  const cloud = await startLocalcloud();
  try {
    configureCloud({ emulatorOrigin: cloud.origin, persistence: inMemoryPersistence });
    const uid = (await signInWithPassword('demo@varlune.test', 'varlune-demo')).uid;
    // The demo operator operates the fixtures' station there.
    await seedActivation(cloud, ACTIVATION, { nombre: 'Benchmark', station: 'QZ5RT', operatorUid: uid });

    const fileFloor = floorInserts(join(dir, 'floor.db'), uid);
    const memoryFloor = floorInserts(':memory:', uid);
    console.log(summary('floor: the same INSERT directly on SQLite (file)', fileFloor));
    console.log(summary('floor: the same INSERT directly on SQLite (memory)', memoryFloor));
    await run(cloud, uid, new SqlDouble(join(dir, 'varlune.db')), 'file', fileFloor);
    // The same with the queue in memory: what is left is the page's and the cloud's share.
    await run(cloud, uid, new SqlDouble(':memory:'), 'memory', memoryFloor);
  } finally {
    await cloud.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
process.exit(0);

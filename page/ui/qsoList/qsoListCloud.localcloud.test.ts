// What a save costs in billed cloud reads, through the real Firebase SDK
// against a running localcloud (which counts reads as Firestore bills them):
// the save, its upload and the list's read of the cloud's changes afterwards
// read as many documents with 10 QSOs in the activation as with 10 000.
import { inMemoryPersistence } from 'firebase/auth';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { listQsosUpdatedAfter, listStationQsos } from '../../cloud/model';
import { configureCloud } from '../../cloud/services';
import { signInWithPassword } from '../../cloud/session';
import { commitBatch, MAX_BATCH_WRITES, timestampFromDate } from '../../cloud/store';
import { loggerUploadRecord } from '../../local/cloudWrites';
import { SettableOnlineIndicator } from '../../local/online';
import { cloudStepsSettled, saveQso, setOnlineIndicator, setQueueListener } from '../../local/sync';
import { freshLocalDatabase, localRow, loggerQso } from '../../local/testFixtures';
import { SqlDouble } from '../../test-support/sqlDouble';
import { seedActivation, startLocalcloud, type LocalcloudHandle } from '../../test-support/localcloud';
import type { CloudQso } from './qsoList';
import { latestChange, patchCloudQsos } from './qsoListCloud';

const STATION = 'QZ5RT';
const SAVES = 3;

let cloud: LocalcloudHandle;
let uid: string;

beforeAll(async () => {
  cloud = await startLocalcloud();
  configureCloud({ emulatorOrigin: cloud.origin, persistence: inMemoryPersistence });
  uid = (await signInWithPassword('demo@varlune.test', 'varlune-demo')).uid;
  setOnlineIndicator(new SettableOnlineIndicator(true));
  setQueueListener(null);
});

afterAll(async () => {
  setOnlineIndicator(null);
  await cloud?.stop();
});

/** An activation of `size` QSOs of the station, uploaded as the logger uploads them. */
async function activationOf(size: number): Promise<string> {
  const activation = `t-reads-${size}`;
  await seedActivation(cloud, activation, {
    nombre: 'Lecturas por guardado',
    station: STATION,
    operatorUid: uid,
    lastDay: '2024-05-02',
  });
  for (let first = 0; first < size; first += MAX_BATCH_WRITES) {
    const writes = [];
    for (let n = first; n < Math.min(size, first + MAX_BATCH_WRITES); n += 1) {
      const hora = `${String(Math.floor(n / 60) % 24).padStart(2, '0')}:${String(n % 60).padStart(2, '0')}`;
      const record = loggerUploadRecord(loggerQso({ registradoPorUid: uid, indicativoCazador: `QZ1A${n}`, hora }));
      writes.push({ kind: 'set' as const, path: `activaciones/${activation}/qsos/seed-${n}`, data: { ...record } });
    }
    await commitBatch(writes);
  }
  return activation;
}

/** Billed reads per save: the save and upload, then the list's read of the changes. */
async function readsPerSave(size: number): Promise<number> {
  const activation = await activationOf(size);
  const sql = await freshLocalDatabase(new SqlDouble());
  let list = (await listStationQsos(activation, STATION)) as unknown as CloudQso[];
  expect(list).toHaveLength(size);
  let since = latestChange(list, null);

  await cloud.clearReads();
  const saved: string[] = [];
  for (let n = 0; n < SAVES; n += 1) {
    const id = `saved-${n}`;
    await saveQso(activation, id, loggerQso({ registradoPorUid: uid, indicativoCazador: `QZ2B${n}` }));
    await cloudStepsSettled();
    expect(localRow(sql, id)?.estado_sync).toBe('sincronizado');
    saved.push(id);
    const changed = (await listQsosUpdatedAfter(
      activation,
      since ?? timestampFromDate(new Date(0)),
    )) as unknown as CloudQso[];
    list = patchCloudQsos(list, changed, STATION);
    since = latestChange(changed, since);
  }
  const reads = await cloud.reads();

  // The list ends with every QSO once, the saved ones as the cloud stored them.
  expect(list).toHaveLength(size + SAVES);
  expect(
    list
      .filter((qso) => saved.includes(qso.id))
      .map((qso) => qso.indicativoCazador)
      .sort(),
  ).toEqual(['QZ2B0', 'QZ2B1', 'QZ2B2']);
  // No request read the station's QSOs whole.
  expect(Math.max(...reads.kept.map((r) => r.reads))).toBeLessThanOrEqual(SAVES);
  return reads.total / SAVES;
}

it('reads per save stay the same from 10 to 10 000 QSOs in the activation', async () => {
  const small = await readsPerSave(10);
  const large = await readsPerSave(10_000);
  expect(large).toBe(small);
  // The activation's period for the upload's check, and the one changed document.
  expect(small).toBe(2);
}, 120_000);

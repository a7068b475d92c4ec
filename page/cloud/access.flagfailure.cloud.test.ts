// A failed read of the platform flags counts as "no roster required", and that
// answer holds for the rest of the run even once the store answers again.
import { inMemoryPersistence } from 'firebase/auth';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startLocalcloud, type LocalcloudHandle } from '../test-support/localcloud';
import { rosterRequired } from './rules';
import { configureCloud } from './services';
import { signInWithPassword } from './session';
import { controlOf } from './testControl.fixture';

let cloud: LocalcloudHandle;

beforeAll(async () => {
  cloud = await startLocalcloud();
  configureCloud({ emulatorOrigin: cloud.origin, persistence: inMemoryPersistence });
  await signInWithPassword('demo@varlune.test', 'varlune-demo');
});

afterAll(async () => {
  await cloud?.stop();
});

it('a failed flags read gives no, and the answer is kept', async () => {
  const control = controlOf(cloud.origin);
  await control.put('configuracionPlataforma/flags', { exigirRosterOperadores: true });
  await control.fault('firestore', { status: 503, count: 1 });
  expect(await rosterRequired()).toBe(false);
  expect(await rosterRequired()).toBe(false);
});

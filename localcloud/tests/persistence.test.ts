// A data folder keeps the store, the accounts and the token secret across a
// restart, so that a saved session of the app is still valid afterwards.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, expect, it } from 'vitest';
import { onAuthStateChanged, signInWithEmailAndPassword, type User } from 'firebase/auth';
import { doc, getDoc, setDoc } from 'firebase/firestore/lite';
import {
  DEMO_EMAIL,
  DEMO_PASSWORD,
  DEMO_UID,
  startLocalcloud,
  type LocalcloudHandle,
} from '../../page/test-support/localcloud';
import { connectClients, savedSessionPersistence } from './support';

const running: LocalcloudHandle[] = [];
const folders: string[] = [];

afterEach(async () => {
  await Promise.all(running.splice(0).map((c) => c.stop()));
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

it('keeps documents and sessions across a restart on the same data folder', async () => {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'localcloud-data-'));
  folders.push(dataDir);
  const persistence = savedSessionPersistence();

  const first = await startLocalcloud({ dataDir });
  running.push(first);
  const before = connectClients(first, { name: 'persistencia', persistence });
  await signInWithEmailAndPassword(before.auth, DEMO_EMAIL, DEMO_PASSWORD);
  await setDoc(doc(before.db, 'usuarios', DEMO_UID), { indicativo: 'QZ1DEM', nota: 'sigue ahí' });
  await before.close();
  await first.stop();

  const second = await startLocalcloud({ dataDir, port: 0 });
  running.push(second);
  const after = connectClients(second, { name: 'persistencia', persistence });
  try {
    // The saved session names the first port's emulator; the token must still verify.
    const user = await new Promise<User | null>((resolve) => {
      const stop = onAuthStateChanged(after.auth, (u) => {
        stop();
        resolve(u);
      });
    });
    expect(user?.uid).toBe(DEMO_UID);
    expect((await getDoc(doc(after.db, 'usuarios', DEMO_UID))).get('nota')).toBe('sigue ahí');
  } finally {
    await after.close();
  }
});

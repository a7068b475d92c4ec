// Shared set-up of the SDK tests: Firebase apps on a running localcloud, with
// the three clients connected to it as the page connects them.
import { deleteApp, initializeApp, type FirebaseApp } from 'firebase/app';
import { connectAuthEmulator, inMemoryPersistence, initializeAuth, type Auth, type Persistence } from 'firebase/auth';
import { connectFirestoreEmulator, getFirestore, type Firestore } from 'firebase/firestore/lite';
import { connectFunctionsEmulator, getFunctions, type Functions } from 'firebase/functions';
import type { LocalcloudHandle } from '../../page/test-support/localcloud';

export interface Clients {
  app: FirebaseApp;
  auth: Auth;
  db: Firestore;
  functions: Functions;
  close(): Promise<void>;
}

let counter = 0;

export function connectClients(
  cloud: LocalcloudHandle,
  opts: { name?: string; persistence?: Persistence } = {},
): Clients {
  const app = initializeApp(cloud.firebaseConfig, opts.name ?? `localcloud-test-${++counter}`);
  const auth = initializeAuth(app, { persistence: opts.persistence ?? inMemoryPersistence });
  connectAuthEmulator(auth, cloud.origin, { disableWarnings: true });
  const db = getFirestore(app);
  connectFirestoreEmulator(db, '127.0.0.1', cloud.port);
  const functions = getFunctions(app, 'us-central1');
  connectFunctionsEmulator(functions, '127.0.0.1', cloud.port);
  return { app, auth, db, functions, close: () => deleteApp(app) };
}

/**
 * A saved-session store that outlives one app, standing in for the browser's
 * IndexedDB between two runs of the page. Node has no local persistence of
 * its own; the SDK accepts any class with this internal shape.
 */
export function savedSessionPersistence(): Persistence {
  const storage: Record<string, unknown> = {};
  class SavedSession {
    static type = 'LOCAL' as const;
    readonly type = 'LOCAL' as const;
    async _isAvailable() {
      return true;
    }
    async _set(key: string, value: unknown) {
      storage[key] = value;
    }
    async _get(key: string) {
      return storage[key] ?? null;
    }
    async _remove(key: string) {
      delete storage[key];
    }
    _addListener() {}
    _removeListener() {}
  }
  return SavedSession as unknown as Persistence;
}

/** The code of a rejected promise (fails the test when it resolves). */
export async function errorCode(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    return String((error as { code?: unknown }).code);
  }
  throw new Error('expected a failure, got success');
}

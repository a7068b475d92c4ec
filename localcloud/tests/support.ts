// Shared set-up of the SDK tests: one Firebase app per test on a running
// localcloud, with the three clients connected to it as the page connects them.
import { deleteApp, initializeApp, type FirebaseApp } from 'firebase/app';
import { connectAuthEmulator, inMemoryPersistence, initializeAuth, type Auth } from 'firebase/auth';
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

export function connectClients(cloud: LocalcloudHandle): Clients {
  const app = initializeApp(cloud.firebaseConfig, `localcloud-test-${++counter}`);
  const auth = initializeAuth(app, { persistence: inMemoryPersistence });
  connectAuthEmulator(auth, cloud.origin, { disableWarnings: true });
  const db = getFirestore(app);
  connectFirestoreEmulator(db, '127.0.0.1', cloud.port);
  const functions = getFunctions(app, 'us-central1');
  connectFunctionsEmulator(functions, '127.0.0.1', cloud.port);
  return { app, auth, db, functions, close: () => deleteApp(app) };
}

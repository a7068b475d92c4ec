// Shared set-up of the SDK tests: Firebase apps on a running localcloud, with
// the three clients connected to it as the page connects them, and the Google
// tokens the desktop sign-in page hands to the desktop.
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

export interface GoogleCallback {
  url: URL;
  state: string;
  idToken: string;
  accessToken: string | null;
}

/**
 * Walks the desktop sign-in page as a browser would: opens it with a port and
 * a state, follows the link of one Google test account and returns where the
 * page sends the browser back to.
 */
export async function googleSignInCallback(
  cloud: LocalcloudHandle,
  sub: string,
  opts: { withoutAccessToken?: boolean; port?: number; state?: string } = {},
): Promise<GoogleCallback> {
  const port = opts.port ?? 45123;
  const state = opts.state ?? '6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b';
  const page = await fetch(`${cloud.origin}/desktop-auth?port=${port}&state=${encodeURIComponent(state)}`);
  if (!page.ok) throw new Error(`desktop-auth answered ${page.status}`);
  const html = await page.text();
  const attribute = opts.withoutAccessToken ? 'data-cuenta-sin-access' : 'data-cuenta';
  const match = new RegExp(`${attribute}="${sub}" href="([^"]+)"`).exec(html);
  if (!match) throw new Error(`account ${sub} not offered`);
  const href = match[1]!.replaceAll('&amp;', '&');
  const answer = await fetch(new URL(href, cloud.origin), { redirect: 'manual' });
  const location = answer.headers.get('location');
  if (answer.status !== 302 || !location) throw new Error(`no redirect (${answer.status})`);
  const url = new URL(location);
  return {
    url,
    state: url.searchParams.get('state') ?? '',
    idToken: url.searchParams.get('idToken') ?? '',
    accessToken: url.searchParams.get('accessToken'),
  };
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

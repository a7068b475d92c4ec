// The one set of cloud clients of the run: the Firebase app, Authentication
// with local persistence, Firestore lite and Functions in "us-central1". In the
// local profile all three are pointed at localcloud before their first use.
import { initializeApp, type FirebaseApp } from 'firebase/app';
import {
  browserLocalPersistence,
  connectAuthEmulator,
  indexedDBLocalPersistence,
  initializeAuth,
  type Auth,
  type Persistence,
} from 'firebase/auth';
import { connectFirestoreEmulator, getFirestore, type Firestore } from 'firebase/firestore/lite';
import { connectFunctionsEmulator, getFunctions, type Functions } from 'firebase/functions';
import {
  emulatorOriginForProfile,
  missingSettings,
  missingSettingsMessage,
  settingsForProfile,
  type CloudProfile,
  type FirebaseSettings,
} from './config';
import { pageConsole, persistentStoreAvailable } from '../platform';
import { installRequestDeadline } from './requestDeadline';

export const FUNCTIONS_REGION = 'us-central1';
const MISSING_SETTING_PLACEHOLDER = 'no-configurado';

export interface CloudServices {
  app: FirebaseApp;
  auth: Auth;
  db: Firestore;
  functions: Functions;
}

export interface CloudOverrides {
  /** Build profile whose settings to use; the build's own profile by default. */
  profile?: CloudProfile;
  /** localcloud origin such as "http://127.0.0.1:8787"; null talks to Google. */
  emulatorOrigin?: string | null;
  /** Replaces single settings of the profile. */
  settings?: Partial<FirebaseSettings>;
  /**
   * Where Authentication keeps the session. The page keeps it on this machine
   * (IndexedDB, else local storage); Node tests pass inMemoryPersistence.
   */
  persistence?: Persistence | Persistence[];
  /** How long a document-store request may go without progress (tests shorten it). */
  requestIdleMs?: number;
}

let overrides: CloudOverrides = {};
let services: CloudServices | null = null;

/** Adjusts how the clients will be made. Only allowed before their first use. */
export function configureCloud(next: CloudOverrides): void {
  if (services) {
    throw new Error('configureCloud must be called before the cloud services are first used');
  }
  overrides = {
    ...overrides,
    ...next,
    settings: { ...overrides.settings, ...next.settings },
  };
}

function splitOrigin(origin: string): { host: string; port: number } {
  const match = /^https?:\/\/(\[[^\]]+\]|[^/:]+):(\d+)\/?$/.exec(origin.trim());
  if (!match) {
    throw new Error(`Invalid emulator origin: ${origin}`);
  }
  return { host: match[1] as string, port: Number(match[2]) };
}

function createServices(): CloudServices {
  const profile: CloudProfile = overrides.profile ?? __VARLUNE_PROFILE__;
  const settings: FirebaseSettings = { ...settingsForProfile(profile), ...overrides.settings };
  const missing = missingSettings(settings);
  if (missing.length > 0) {
    pageConsole().error(missingSettingsMessage(missing));
  }

  // The SDK refuses to build its clients without an API key or project id.
  // Start-up goes on regardless: a placeholder stands in for each missing
  // setting, and the cloud calls then fail with the service's own errors.
  const usable = Object.fromEntries(
    Object.entries(settings).map(([key, value]) => [key, value.trim() === '' ? MISSING_SETTING_PLACEHOLDER : value]),
  ) as unknown as FirebaseSettings;
  const app = initializeApp(usable);
  const persistence = overrides.persistence ?? [indexedDBLocalPersistence, browserLocalPersistence];
  if (!overrides.persistence && !persistentStoreAvailable()) {
    // initializeAuth then falls back to memory by itself: the user stays
    // signed in for this run only. Not a reason to stop start-up.
    pageConsole().error('[Auth] No se puede guardar la sesión en este equipo; durará solo esta ejecución.');
  }
  const auth = initializeAuth(app, { persistence });
  const origin = overrides.emulatorOrigin !== undefined ? overrides.emulatorOrigin : emulatorOriginForProfile(profile);
  const emulator = origin ? splitOrigin(origin) : null;
  if (origin) {
    connectAuthEmulator(auth, origin.replace(/\/$/, ''), { disableWarnings: true });
  }

  // Authentication is needed at once (the stored session decides the first
  // view); Firestore and Functions are made on their first use, pointed at
  // localcloud before it, so the sign-in screen does not wait for them.
  let db: Firestore | null = null;
  let functions: Functions | null = null;
  return {
    app,
    auth,
    get db(): Firestore {
      if (db === null) {
        installRequestDeadline(overrides.requestIdleMs);
        db = getFirestore(app);
        if (emulator) connectFirestoreEmulator(db, emulator.host, emulator.port);
      }
      return db;
    },
    get functions(): Functions {
      if (functions === null) {
        functions = getFunctions(app, FUNCTIONS_REGION);
        if (emulator) connectFunctionsEmulator(functions, emulator.host, emulator.port);
      }
      return functions;
    },
  };
}

/** The run's cloud clients, made on first use. */
export function cloudServices(): CloudServices {
  services ??= createServices();
  return services;
}

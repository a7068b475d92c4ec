// The six Firebase settings of each build profile, and the start-up message
// that names the ones a production build is missing.

export interface FirebaseSettings {
  apiKey: string;
  authDomain: string;
  projectId: string;
  storageBucket: string;
  messagingSenderId: string;
  appId: string;
}

export type CloudProfile = 'local' | 'production';

/** Where the local profile finds localcloud, the stand-in for all three services. */
export const LOCAL_EMULATOR_ORIGIN = 'http://127.0.0.1:8787';

/** The local profile's demo project; localcloud accepts any API key. */
export const LOCAL_SETTINGS: Readonly<FirebaseSettings> = Object.freeze({
  apiKey: 'varlune-local-api-key',
  authDomain: 'varlune-local.firebaseapp.com',
  projectId: 'varlune-local',
  storageBucket: 'varlune-local.appspot.com',
  messagingSenderId: '000000000000',
  appId: '1:000000000000:web:varlunelocal',
});

/** The build environment variable that carries each setting. */
export const SETTING_VARIABLES: Readonly<Record<keyof FirebaseSettings, string>> = Object.freeze({
  apiKey: 'VITE_FIREBASE_API_KEY',
  authDomain: 'VITE_FIREBASE_AUTH_DOMAIN',
  projectId: 'VITE_FIREBASE_PROJECT_ID',
  storageBucket: 'VITE_FIREBASE_STORAGE_BUCKET',
  messagingSenderId: 'VITE_FIREBASE_MESSAGING_SENDER_ID',
  appId: 'VITE_FIREBASE_APP_ID',
});

/** The production settings as the build put them in (empty text when unset). */
export function productionSettings(): FirebaseSettings {
  // Each variable is named in full so that the bundler can replace it.
  return {
    apiKey: import.meta.env.VITE_FIREBASE_API_KEY ?? '',
    authDomain: import.meta.env.VITE_FIREBASE_AUTH_DOMAIN ?? '',
    projectId: import.meta.env.VITE_FIREBASE_PROJECT_ID ?? '',
    storageBucket: import.meta.env.VITE_FIREBASE_STORAGE_BUCKET ?? '',
    messagingSenderId: import.meta.env.VITE_FIREBASE_MESSAGING_SENDER_ID ?? '',
    appId: import.meta.env.VITE_FIREBASE_APP_ID ?? '',
  };
}

export function settingsForProfile(profile: CloudProfile): FirebaseSettings {
  return profile === 'production' ? productionSettings() : { ...LOCAL_SETTINGS };
}

/** The localcloud origin for the local profile; production talks to Google directly. */
export function emulatorOriginForProfile(profile: CloudProfile): string | null {
  // The build's own profile is a compile-time constant, so a production
  // bundle carries no trace of the stand-in's address.
  return __VARLUNE_PROFILE__ === 'local' && profile === 'local' ? LOCAL_EMULATOR_ORIGIN : null;
}

/** The variable names of the settings that are empty, in the fixed order above. */
export function missingSettings(settings: FirebaseSettings): string[] {
  return (Object.keys(SETTING_VARIABLES) as (keyof FirebaseSettings)[])
    .filter((key) => (settings[key] ?? '').trim() === '')
    .map((key) => SETTING_VARIABLES[key]);
}

/** The log message for missing settings (one line per missing setting). */
export function missingSettingsMessage(missing: readonly string[]): string {
  return [
    '[Varlune] Firebase no configurado. Faltan las siguientes variables de entorno:',
    ...missing.map((name) => `  · ${name}`),
    '→ Copia .env.example como .env y completa las credenciales de Firebase Console.',
  ].join('\n');
}

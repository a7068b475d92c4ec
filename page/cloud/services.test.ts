// A production build without its Firebase settings and without a place to
// keep the session: both are logged and the clients are still made, so the
// rest of start-up goes on.
import { afterEach, expect, it, vi } from 'vitest';
import { cloudServices, configureCloud } from './services';

afterEach(() => vi.restoreAllMocks());

it('logs the missing settings and still makes the clients', () => {
  const log = vi.spyOn(console, 'error').mockImplementation(() => {});
  configureCloud({
    profile: 'production',
    settings: {
      apiKey: '',
      authDomain: 'x.firebaseapp.com',
      projectId: '',
      storageBucket: '',
      messagingSenderId: '1',
      appId: '',
    },
  });
  const services = cloudServices();
  expect(services.auth.currentUser).toBeNull();
  expect(services.db.type).toBe('firestore-lite');
  expect(log).toHaveBeenCalledWith(
    [
      '[Varlune] Firebase no configurado. Faltan las siguientes variables de entorno:',
      '  · VITE_FIREBASE_API_KEY',
      '  · VITE_FIREBASE_PROJECT_ID',
      '  · VITE_FIREBASE_STORAGE_BUCKET',
      '  · VITE_FIREBASE_APP_ID',
      '→ Copia .env.example como .env y completa las credenciales de Firebase Console.',
    ].join('\n'),
  );
  // Node has neither IndexedDB nor local storage: the session cannot be kept.
  expect(log).toHaveBeenCalledWith('[Auth] No se puede guardar la sesión en este equipo; durará solo esta ejecución.');
  expect(cloudServices()).toBe(services);
  expect(() => configureCloud({ emulatorOrigin: null })).toThrow();
});

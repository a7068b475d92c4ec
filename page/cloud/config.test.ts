import { describe, expect, it } from 'vitest';
import { LOCAL_SETTINGS, missingSettings, missingSettingsMessage } from './config';

describe('missing Firebase settings', () => {
  it('names nothing for the local settings', () => {
    expect(missingSettings({ ...LOCAL_SETTINGS })).toEqual([]);
  });

  it('names each empty or blank setting by its variable, in order, in the start-up message', () => {
    const missing = missingSettings({ ...LOCAL_SETTINGS, apiKey: '', appId: '  ' });
    expect(missing).toEqual(['VITE_FIREBASE_API_KEY', 'VITE_FIREBASE_APP_ID']);
    expect(missingSettingsMessage(missing)).toBe(
      '[Varlune] Firebase no configurado. Faltan las siguientes variables de entorno:\n' +
        '  · VITE_FIREBASE_API_KEY\n' +
        '  · VITE_FIREBASE_APP_ID\n' +
        '→ Copia .env.example como .env y completa las credenciales de Firebase Console.',
    );
  });
});

// The log file and the error reports carry no secrets: a session with a failed
// and a good sign-in, a call-sign lookup that returns personal data and two
// page faults, then the file is searched for every credential and personal
// datum the run handled.
import { describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../../page/test-support/localcloud';
import { useCloudAndDriver } from './cloudAndDriver';
import { App, waitFor } from './harness';
import { RUNNING_ACTIVATION, answerConsent, logLinesWith, openActivation, signIn } from './steps';

const WRONG_PASSWORD = 'clave-equivocada-123';

const env = useCloudAndDriver();

interface StoredTokens {
  accessToken: string;
  refreshToken: string;
}

/** The Firebase session the page keeps in IndexedDB (its tokens). */
async function storedTokens(app: App): Promise<StoredTokens | null> {
  return app.evalAsync<StoredTokens | null>(`
    const db = await new Promise((resolve, reject) => {
      const req = indexedDB.open('firebaseLocalStorageDb');
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    try {
      if (!db.objectStoreNames.contains('firebaseLocalStorage')) return null;
      const entries = await new Promise((resolve, reject) => {
        const req = db.transaction('firebaseLocalStorage', 'readonly').objectStore('firebaseLocalStorage').getAll();
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error);
      });
      const user = entries.map((e) => e.value).find((v) => v && v.stsTokenManager);
      return user ? { accessToken: user.stsTokenManager.accessToken, refreshToken: user.stsTokenManager.refreshToken } : null;
    } finally {
      db.close();
    }`);
}

/** Patterns of credentials that must never reach the log or a report. */
const CREDENTIAL_PATTERNS = [/eyJ[\w-]{5,}\.[\w-]{5,}\.[\w-]{5,}/, /AIza[\w-]{35}/];

function expectNoneOf(text: string, secrets: string[]): void {
  for (const secret of secrets) {
    expect(text, `leaks ${secret}`).not.toContain(secret);
  }
  for (const pattern of CREDENTIAL_PATTERNS) {
    expect(text).not.toMatch(pattern);
  }
}

describe('the event log of a working session', () => {
  it('has the start, fault and close lines, and no address, password, token or looked-up personal data', async () => {
    const app = await App.launch(env.server);
    const home = app.home;
    let tokens: StoredTokens;
    try {
      await signIn(app, DEMO_EMAIL, WRONG_PASSWORD);
      await waitFor('the login error', async () => (await app.text('login-error')) !== '');
      await signIn(app, DEMO_EMAIL, DEMO_PASSWORD);
      await answerConsent(app, true);
      tokens = await waitFor('the stored session', () => storedTokens(app));
      expect(tokens.accessToken.length).toBeGreaterThan(20);
      expect(tokens.refreshToken.length).toBeGreaterThan(10);

      // A lookup that brings back an e-mail address and a town.
      await openActivation(app, RUNNING_ACTIVATION.id);
      await (await app.byId('qso-cazador')).sendKeys('QZ7ABC');
      await waitFor(
        'the looked-up town',
        async () => (await (await app.byId('qso-localidad')).getAttribute('value')) === 'Bahía Blanca',
      );

      // A fault nobody catches and a rejection nobody waits for.
      await app.driver.executeScript(`
        setTimeout(() => { throw new Error('fallo e2e Bearer abcdefgh12345678'); });
        Promise.reject(new Error('rechazo e2e'));`);
      await waitFor('both fault lines', () => {
        const log = home.readLog();
        return log.includes('[frontend] fallo e2e') && log.includes('[frontend] Promise rechazada: rechazo e2e');
      });
      // Consent was given: both faults go out as reports, redacted as the log is.
      await waitFor(
        'the two fault reports',
        async () => {
          const categories = (await env.cloud.reports()).map((r) => r.payload.categoria);
          return categories.includes('frontend_error') && categories.includes('frontend_unhandledrejection');
        },
        30000,
      );
    } finally {
      await app.close();
    }

    const log = home.readLog();
    const endsWithOnce = (text: string) => expect(log.split('\n').filter((l) => l.endsWith(text))).toHaveLength(1);
    endsWithOnce('Inicio de aplicación — Varlune Logger 0.1.3 — linux/x86_64');
    endsWithOnce('[frontend] fallo e2e Bearer [redactado]');
    endsWithOnce('[frontend] Promise rechazada: rechazo e2e');
    endsWithOnce('Cierre limpio de la aplicación');
    expect(logLinesWith(log, '[frontend] fallo e2e')[0]).toContain('[ERROR]');

    const secrets = [
      DEMO_EMAIL,
      DEMO_PASSWORD,
      WRONG_PASSWORD,
      tokens!.accessToken,
      tokens!.refreshToken,
      'abcdefgh12345678',
      'cbustos@example.test',
      'Bahía Blanca',
    ];
    expectNoneOf(log, secrets);

    const reports = await env.cloud.reports();
    const fault = reports.find((r) => r.payload.categoria === 'frontend_error')!;
    expect(fault.payload.mensaje).toBe('fallo e2e Bearer [redactado]');
    expect(reports.find((r) => r.payload.categoria === 'frontend_unhandledrejection')!.payload.mensaje).toBe(
      'rechazo e2e',
    );
    expectNoneOf(JSON.stringify(reports.map((r) => r.payload)), secrets);
  });
});

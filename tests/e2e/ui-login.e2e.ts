// Sign-in, the session observer, the consent dialog and the window's close,
// on the real app with localcloud on the local profile's port.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import Database from 'better-sqlite3';
import { beforeEach, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../../page/test-support/localcloud';
import { useCloudAndDriver } from './cloudAndDriver';
import { App, AppHome, waitFor } from './harness';
import { expectAccessible } from './axe';
import { signIn } from './steps';

const SHOTS = process.env.VARLUNE_SCREENSHOTS;

const env = useCloudAndDriver();

beforeEach(async () => {
  await env.cloud.reset();
});

/** With VARLUNE_SCREENSHOTS set, a picture of the virtual display for checking the look by eye. */
async function shot(app: App, name: string): Promise<void> {
  if (!SHOTS) return;
  await app.driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
  execFileSync('import', ['-window', 'root', path.join(SHOTS, `${name}.png`)]);
}

function sessionRow(home: AppHome): { estado: string } | undefined {
  const db = new Database(home.databaseFile, { readonly: true });
  try {
    return db.prepare('SELECT estado FROM app_session').get() as { estado: string } | undefined;
  } finally {
    db.close();
  }
}

describe('e-mail sign-in and the session', () => {
  it('a wrong password keeps the e-mail; the demo account reaches "Mis activaciones"; the session and the consent answer survive a restart', async () => {
    const home = new AppHome();
    const first = await App.launch(env.server, { home });
    try {
      await first.waitVisible('view-login');
      await shot(first, 'login');
      await expectAccessible(first, 'the login view');
      await signIn(first, DEMO_EMAIL, 'no-es-esta');
      await waitFor('the login error', async () => (await first.text('login-error')) !== '');
      expect(await first.text('login-error')).toBe('Correo o contraseña incorrectos.');
      expect(await (await first.byId('login-email')).getAttribute('value')).toBe(DEMO_EMAIL);
      expect(await (await first.byId('btn-login')).isEnabled()).toBe(true);
      await expectAccessible(first, 'the login view with its error');

      await signIn(first, DEMO_EMAIL, DEMO_PASSWORD);
      await first.waitVisible('view-activacion');
      expect(await first.visible('view-login')).toBe(false);
      expect(await first.text('sesion-email')).toBe(DEMO_EMAIL);
      await first.waitVisible('modal-consentimiento');
      await shot(first, 'consent');
      await expectAccessible(first, 'the consent dialog');
      await (await first.byId('btn-consentimiento-no')).click();
      await waitFor('the consent dialog to close', async () => !(await first.visible('modal-consentimiento')));
    } finally {
      await first.close();
    }
    expect(home.readLog()).toContain('Cierre limpio de la aplicación');
    expect(sessionRow(home)?.estado).toBe('cerrada_limpio');

    // Same data folders: the stored session skips the login view and the consent question is not asked again.
    const second = await App.launch(env.server, { home });
    try {
      await second.waitVisible('view-activacion');
      expect(await second.text('sesion-email')).toBe(DEMO_EMAIL);
      // Give the observer's consent check its turn before asserting it stayed closed.
      await waitFor('the activation list', async () => (await second.text('activaciones-lista')) !== 'Cargando…');
      expect(await second.visible('modal-consentimiento')).toBe(false);

      // Sign-out returns to the login view.
      await (await second.byId('btn-logout')).click();
      await second.waitVisible('view-login');
    } finally {
      await second.close();
    }
  });

  it('closing the window while the local database cannot be written still closes it', async () => {
    const home = new AppHome();
    const app = await App.launch(env.server, { home });
    await waitFor('the app_session row', () => {
      try {
        return sessionRow(home)?.estado === 'activa';
      } catch {
        return false;
      }
    });
    // Another connection holds the write lock: the clean-exit mark fails with "database is locked".
    const locker = new Database(home.databaseFile);
    locker.exec('BEGIN EXCLUSIVE');
    try {
      await app.close(60000);
    } finally {
      locker.exec('ROLLBACK');
      locker.close();
    }
    const log = home.readLog();
    expect(log).toContain('[Desktop] No se pudo marcar el cierre limpio:');
    expect(log).not.toContain('Cierre limpio de la aplicación');
    expect(sessionRow(home)?.estado).toBe('activa');
  });
});

describe('Google sign-in through the system browser', () => {
  /** A "browser" that picks an account on /desktop-auth and follows the redirect to the loopback callback. */
  function testBrowser(home: AppHome, account: string): string {
    const file = path.join(home.root, 'browser.sh');
    writeFileSync(
      file,
      `#!/bin/sh
url="$1"
origin=$(printf '%s' "$url" | sed -E 's#^(https?://[^/]+).*#\\1#')
href=$(curl -s "$url" | grep -o 'href="/desktop-auth/continuar[^"]*cuenta=${account}"' | head -1 | sed -e 's/^href="//' -e 's/"$//' -e 's/&amp;/\\&/g')
curl -s -L "$origin$href" > "${home.root}/callback.txt" 2>&1 &
`,
    );
    chmodSync(file, 0o755);
    return file;
  }

  it('creates the profile of a new Google user once and never overwrites it', async () => {
    const account = 'google-tomas-2002';
    const home = new AppHome();
    const app = await App.launch(env.server, { home, env: { BROWSER: testBrowser(home, account) } });
    try {
      await (await app.byId('btn-google-login')).click();
      await app.waitVisible('view-activacion', 30000);
    } finally {
      await app.close();
    }
    const users = (await env.cloud.collection('usuarios')).filter((d) => d.data.email === 'tomas.aguirre@varlune.test');
    expect(users).toHaveLength(1);
    const profile = users[0]!;
    expect(profile.data).toMatchObject({
      indicativo: '',
      estado: 'activo',
      nombre_completo: 'Tomás Aguirre',
      roles: ['cazador'],
    });

    // The operator fills in a call sign on the platform; a later Google sign-in leaves it alone.
    await env.cloud.put(profile.path, { ...profile.data, indicativo: 'QZ3TOM', estado: 'pendiente' });
    const again = await App.launch(env.server, { env: { BROWSER: testBrowser(new AppHome(), account) } });
    try {
      await (await again.byId('btn-google-login')).click();
      await again.waitVisible('view-activacion', 30000);
    } finally {
      await again.close();
    }
    const after = await env.cloud.written(profile.path);
    expect(after?.data).toMatchObject({ indicativo: 'QZ3TOM', estado: 'pendiente' });
  });

  /** A "browser" that only writes down the address it was asked to open. */
  function recordingBrowser(home: AppHome): { script: string; opened: () => { port: number; state: string } | null } {
    const file = path.join(home.root, 'recording-browser.sh');
    const record = path.join(home.root, 'opened.txt');
    writeFileSync(file, `#!/bin/sh\nprintf '%s' "$1" > '${record}'\n`);
    chmodSync(file, 0o755);
    return {
      script: file,
      opened: () => {
        if (!existsSync(record)) return null;
        const url = new URL(readFileSync(record, 'utf8'));
        return { port: Number(url.searchParams.get('port')), state: url.searchParams.get('state') ?? '' };
      },
    };
  }

  it("a request without the attempt's state ends nothing: the right callback still signs in", async () => {
    const home = new AppHome();
    const browser = recordingBrowser(home);
    const app = await App.launch(env.server, { home, env: { BROWSER: browser.script } });
    try {
      await (await app.byId('btn-google-login')).click();
      const opened = await waitFor('the browser to be opened', async () => browser.opened());
      // Another program, or a page in the browser, knocks at the loopback port.
      for (const stray of ['/favicon.ico', '/?state=adivinado&idToken=falso', `/?idToken=falso`]) {
        const answer = await fetch(`http://127.0.0.1:${opened.port}${stray}`);
        expect(await answer.text()).toContain('Login inválido (verificación de seguridad fallida).');
      }
      // The page still waits: no error reached it.
      expect(await app.text('google-login-status')).toBe('Completá el login en el navegador que se abrió…');
      expect(await (await app.byId('btn-google-login')).isEnabled()).toBe(false);

      const callback = await env.cloud.googleCallback('google-sofia-1001', opened);
      expect(await (await fetch(callback.url)).text()).toContain('Ya podés volver a Varlune Logger.');
      await app.waitVisible('view-activacion', 30000);
      expect(await app.text('sesion-email')).toBe('sofia.gomez@varlune.test');
    } finally {
      await app.close();
    }
  });

  it('a Google result that arrives after an e-mail sign-in is ignored: the e-mail account stays', async () => {
    const home = new AppHome();
    const browser = recordingBrowser(home);
    const app = await App.launch(env.server, { home, env: { BROWSER: browser.script } });
    try {
      await (await app.byId('btn-google-login')).click();
      const opened = await waitFor('the browser to be opened', async () => browser.opened());
      // The operator gives up on the browser and signs in with e-mail and password.
      await signIn(app, DEMO_EMAIL, DEMO_PASSWORD);
      await app.waitVisible('view-activacion');

      // The browser tab completes the Google sign-in of a new account later.
      const callback = await env.cloud.googleCallback('google-tomas-2002', opened);
      expect(await (await fetch(callback.url)).text()).toContain('Ya podés volver a Varlune Logger.');
      await waitFor('the ignored result', async () =>
        home.readLog().includes('Login con Google: resultado ignorado, ya hay una sesión iniciada'),
      );
      expect(await app.text('sesion-email')).toBe(DEMO_EMAIL);
      expect(await app.visible('view-activacion')).toBe(true);
      // That account never signed in: it has no profile.
      const users = await env.cloud.collection('usuarios');
      expect(users.filter((d) => d.data.email === 'tomas.aguirre@varlune.test')).toHaveLength(0);
    } finally {
      await app.close();
    }
  });

  it('"google-auth-error" with an empty payload shows the fallback text and gives the button back', async () => {
    // A browser that opens nothing: the page waits; the error event then arrives through the
    // host's own event path with an empty text.
    const home = new AppHome();
    const idle = path.join(home.root, 'idle.sh');
    writeFileSync(idle, '#!/bin/sh\nexit 0\n');
    chmodSync(idle, 0o755);
    const app = await App.launch(env.server, { home, env: { BROWSER: idle } });
    try {
      await (await app.byId('btn-google-login')).click();
      await waitFor('the waiting text', async () =>
        (await app.text('google-login-status')).startsWith('Completá el login'),
      );
      expect(await (await app.byId('btn-google-login')).isEnabled()).toBe(false);
      await app.driver.executeScript(`window.__varluneHostEmit('google-auth-error', '')`);
      await waitFor(
        'the fallback text',
        async () => (await app.text('google-login-status')) === 'No se pudo completar el login con Google.',
      );
      expect(await (await app.byId('btn-google-login')).isEnabled()).toBe(true);
      expect(await app.visible('view-login')).toBe(true);
    } finally {
      await app.close();
    }
  });
});

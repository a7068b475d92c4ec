// The account session through the real Firebase SDK against localcloud:
// e-mail and Google sign-in, sign-out, the observer and profile creation.
import { inMemoryPersistence } from 'firebase/auth';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startLocalcloud, type LocalcloudHandle } from '../test-support/localcloud';
import { readDocument } from './model';
import { configureCloud } from './services';
import {
  currentUser,
  ensureProfile,
  observeSession,
  signInWithGoogleTokens,
  signInWithPassword,
  signOutUser,
  type AuthUser,
} from './session';
import { controlOf, type Control } from './testControl.fixture';

let cloud: LocalcloudHandle;
let control: Control;

/** The Google test accounts the stand-in's sign-in page offers, with what they lack. */
interface GoogleAccount {
  sub: string;
  hasName: boolean;
  hasEmail: boolean;
}
let googleAccounts: GoogleAccount[] = [];

async function offeredGoogleAccounts(origin: string): Promise<GoogleAccount[]> {
  const page = await (await fetch(`${origin}/desktop-auth?port=9&state=test-state`)).text();
  return [...page.matchAll(/data-cuenta="([^"]+)"[^>]*><strong>([^<]*)<\/strong><br>([^<]*)<\/a>/g)].map((m) => ({
    sub: m[1] as string,
    hasName: m[2] !== '(sin nombre)',
    hasEmail: m[3] !== '(sin correo)',
  }));
}

beforeAll(async () => {
  cloud = await startLocalcloud();
  control = controlOf(cloud.origin);
  configureCloud({ emulatorOrigin: cloud.origin, persistence: inMemoryPersistence });
  googleAccounts = await offeredGoogleAccounts(cloud.origin);
});

afterAll(async () => {
  await cloud?.stop();
});

afterEach(() => {
  vi.restoreAllMocks();
});

beforeEach(async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  if (currentUser()) {
    await signOutUser();
  }
  await cloud.reset();
});

/** Resolves with the next user the observer reports after `action`. */
async function nextSessionChange(action: () => Promise<unknown>): Promise<AuthUser | null> {
  const seen: (AuthUser | null)[] = [];
  const stop = observeSession((user) => seen.push(user));
  await vi.waitFor(() => expect(seen.length).toBeGreaterThan(0)); // the initial report
  const before = seen.length;
  await action();
  await vi.waitFor(() => expect(seen.length).toBeGreaterThan(before));
  stop();
  return seen[seen.length - 1] ?? null;
}

describe('e-mail and password', () => {
  it('signs the demo operator in, tells the observers, and reads the profile call sign', async () => {
    const user = await nextSessionChange(() => signInWithPassword('demo@varlune.test', 'varlune-demo'));
    expect(user?.email).toBe('demo@varlune.test');
    expect(currentUser()?.uid).toBe(user?.uid);
    const profile = await readDocument<{ indicativo: string }>('usuarios', user?.uid ?? '');
    expect(profile?.indicativo).toBe('QZ1DEM');
  });

  it('never creates a profile', async () => {
    const { uid } = await signInWithPassword('sinperfil@varlune.test', 'varlune-demo');
    expect(await control.read(`usuarios/${uid}`)).toBeNull();
  });

  it.each([
    ['a wrong password', 'demo@varlune.test', 'nope', ['Correo o contraseña incorrectos.', 'Contraseña incorrecta.']],
    [
      'an unknown address',
      'nadie@varlune.test',
      'x',
      ['Correo o contraseña incorrectos.', 'No existe una cuenta con ese correo.'],
    ],
    ['a malformed address', 'no-es-correo', 'x', ['El correo no es válido.']],
  ])('refuses %s with the login form text and stays signed out', async (_name, email, password, texts) => {
    const failure = await signInWithPassword(email, password).catch((e: unknown) => e);
    expect(texts).toContain((failure as Error).message);
    expect((failure as { code: string }).code).toMatch(/^auth\//);
    expect(currentUser()).toBeNull();
  });

  it('refuses a disabled account with its text and logs the failure under [loginUser]', async () => {
    await control.setUserDisabled('demo@varlune.test', true);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(signInWithPassword('demo@varlune.test', 'varlune-demo')).rejects.toThrow(
      'Esta cuenta está deshabilitada. Contacta al administrador.',
    );
    expect(log).toHaveBeenCalledWith('[loginUser]', expect.objectContaining({ code: 'auth/user-disabled' }));
  });

  it('maps a lost connection to the network text', async () => {
    await control.fault('auth', { refuse: true, count: 1 });
    await expect(signInWithPassword('demo@varlune.test', 'varlune-demo')).rejects.toThrow(
      'Error de red. Verifica tu conexión a internet.',
    );
  });
});

describe('sign-out', () => {
  it('tells the observers and leaves the store closed to the signed-out client', async () => {
    await signInWithPassword('demo@varlune.test', 'varlune-demo');
    expect(await nextSessionChange(() => signOutUser())).toBeNull();
    await expect(readDocument('activaciones', 'any')).rejects.toMatchObject({ code: 'unauthenticated' });
  });
});

describe('Google sign-in', () => {
  const googleAccount = () => {
    const found = googleAccounts.find((a) => a.hasEmail && a.hasName);
    if (!found) {
      throw new Error('the seed offers no Google test account with e-mail and name');
    }
    return found.sub;
  };
  const signInWithGoogle = async (withAccessToken = true) => {
    const tokens = await control.googleTokens(googleAccount(), withAccessToken);
    return signInWithGoogleTokens(tokens.idToken, tokens.accessToken);
  };

  it('creates a missing profile as an active hunter without call sign, and never overwrites it', async () => {
    const { uid } = await signInWithGoogle();
    await control.remove(`usuarios/${uid}`);
    await signOutUser();

    const user = await signInWithGoogle();
    const created = await control.read(`usuarios/${uid}`);
    expect(created).toEqual({
      uid,
      indicativo: '',
      email: (user.email ?? '').toLowerCase(),
      nombre_completo: user.displayName,
      pais: null,
      grid: null,
      zona_cq: null,
      zona_itu: null,
      telefono: null,
      descripcion: null,
      roles: ['cazador'],
      estado: 'activo',
      estado_organizador: 'sin_solicitud',
      avatar_url: null,
      avatar_qrz_url: null,
      cupos: null,
      planId: null,
      creadoEn: { $timestamp: expect.stringMatching(/Z$/) },
      actualizadoEn: null,
    });
    expect(user.email).toBeTruthy();
    expect(user.displayName).toBeTruthy();

    await control.put(`usuarios/${uid}`, { ...created, indicativo: 'LU9ZZZ' });
    await signOutUser();
    await signInWithGoogle();
    expect(await control.read(`usuarios/${uid}`)).toMatchObject({ indicativo: 'LU9ZZZ', creadoEn: created?.creadoEn });
  });

  it('leaves an existing profile untouched, even a pending one', async () => {
    const { uid } = await signInWithGoogle();
    const pending = { ...(await control.read(`usuarios/${uid}`)), estado: 'pendiente' };
    await control.put(`usuarios/${uid}`, pending);
    await signOutUser();

    await signInWithGoogle();
    expect(await control.read(`usuarios/${uid}`)).toEqual(pending);
  });

  it('signs in without an access token', async () => {
    const user = await nextSessionChange(() => signInWithGoogle(false));
    expect(user?.providerData.map((p) => p.providerId)).toContain('google.com');
  });

  it('keeps the user signed in when the profile cannot be read, and passes the store failure on', async () => {
    const tokens = await control.googleTokens(googleAccount());
    await control.fault('firestore', { status: 503, count: 1 });
    await expect(signInWithGoogleTokens(tokens.idToken, tokens.accessToken)).rejects.toMatchObject({
      code: 'unavailable',
    });
    expect(currentUser()).not.toBeNull();
  });

  it("passes a refused token on with the service's own code and message", async () => {
    const failure = await signInWithGoogleTokens('not-a-token', null).catch((e: unknown) => e);
    expect((failure as { code: string }).code).toMatch(/^auth\//);
    expect(currentUser()).toBeNull();
  });
});

describe('ensureProfile', () => {
  it('returns the stored profile of a user who has one', async () => {
    const user = await signInWithPassword('demo@varlune.test', 'varlune-demo');
    expect(await ensureProfile(user)).toMatchObject({ id: user.uid, indicativo: 'QZ1DEM' });
  });

  it('gives an account without e-mail an empty e-mail, and one without name a null name', async () => {
    // Accounts lacking both come from Google; the profile depends only on the
    // identity handed in, so the signed-in user's own document stands in.
    const { uid } = await signInWithPassword('sinperfil@varlune.test', 'varlune-demo');
    expect(await control.read(`usuarios/${uid}`)).toBeNull();
    const profile = await ensureProfile({ uid, email: null, displayName: '' });
    expect(profile).toMatchObject({ id: uid, email: '', nombre_completo: null, estado: 'activo' });
    expect(await control.read(`usuarios/${uid}`)).toMatchObject({ uid, email: '', nombre_completo: null });
  });

  it('two first sign-ins at the same time write the profile once and both get the stored one', async () => {
    const { uid } = await signInWithPassword('sinperfil@varlune.test', 'varlune-demo');
    // Each answer waits, so that both read "no profile" before either writes.
    await cloud.inject('firestore', { delayMs: 150, count: 12 });
    const [first, second] = await Promise.all([
      ensureProfile({ uid, email: 'a@varlune.test', displayName: 'Primera' }),
      ensureProfile({ uid, email: 'b@varlune.test', displayName: 'Segunda' }),
    ]);
    const stored = await control.read(`usuarios/${uid}`);
    expect(['Primera', 'Segunda']).toContain(stored?.nombre_completo);
    expect(first.nombre_completo).toBe(stored?.nombre_completo);
    expect(second.nombre_completo).toBe(stored?.nombre_completo);
  });
});

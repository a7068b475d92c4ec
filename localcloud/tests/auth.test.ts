// Firebase Authentication against localcloud with the real SDK: e-mail and
// Google sign-in, the error codes the page maps, token refresh, disabled
// accounts and the restore of a saved session.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  GoogleAuthProvider,
  getAdditionalUserInfo,
  onAuthStateChanged,
  signInWithCredential,
  signInWithEmailAndPassword,
  signOut,
  type Auth,
  type User,
} from 'firebase/auth';
import { doc, getDoc } from 'firebase/firestore/lite';
import {
  DEMO_EMAIL,
  DEMO_PASSWORD,
  DEMO_UID,
  startLocalcloud,
  type LocalcloudHandle,
} from '../../page/test-support/localcloud';
import { connectClients, errorCode, savedSessionPersistence, type Clients } from './support';

let cloud: LocalcloudHandle;
const open: Clients[] = [];

function clients(opts?: Parameters<typeof connectClients>[1]): Clients {
  const c = connectClients(cloud, opts);
  open.push(c);
  return c;
}

/** The first user the session observer reports (the restored one, or null). */
function firstObservedUser(auth: Auth): Promise<User | null> {
  return new Promise((resolve) => {
    const stop = onAuthStateChanged(auth, (user) => {
      stop();
      resolve(user);
    });
  });
}

beforeAll(async () => {
  cloud = await startLocalcloud();
});
afterAll(async () => {
  await cloud.stop();
});
beforeEach(async () => {
  await cloud.reset();
});
afterEach(async () => {
  await Promise.all(open.splice(0).map((c) => c.close()));
});

describe('e-mail and password', () => {
  it('signs in with the e-mail, name and claims the page reads', async () => {
    const { auth } = clients();
    const { user } = await signInWithEmailAndPassword(auth, DEMO_EMAIL, DEMO_PASSWORD);
    expect(user).toMatchObject({ uid: DEMO_UID, email: DEMO_EMAIL, displayName: 'Martina Quiroga' });
    expect(user.providerData.map((p) => p.providerId)).toEqual(['password']);
    expect(Number.isNaN(Date.parse(user.metadata.creationTime ?? ''))).toBe(false);
    const { claims, signInProvider } = await user.getIdTokenResult();
    expect(signInProvider).toBe('password');
    expect(claims).toMatchObject({ user_id: DEMO_UID, email: DEMO_EMAIL, aud: 'varlune-local' });
  });

  it.each([
    ['a wrong password', DEMO_EMAIL, 'otra-clave', 'auth/invalid-credential'],
    [
      'an unknown address (same answer, nothing revealed)',
      'nadie@varlune.test',
      DEMO_PASSWORD,
      'auth/invalid-credential',
    ],
    ['a disabled account', 'deshabilitado@varlune.test', DEMO_PASSWORD, 'auth/user-disabled'],
    ['a malformed address', 'sin-arroba', DEMO_PASSWORD, 'auth/invalid-email'],
  ])('refuses %s', async (_what, email, password, code) => {
    const { auth } = clients();
    expect(await errorCode(signInWithEmailAndPassword(auth, email, password))).toBe(code);
    expect(auth.currentUser).toBeNull();
  });

  it.each([
    ['INVALID_PASSWORD', 'auth/wrong-password'],
    ['EMAIL_NOT_FOUND', 'auth/user-not-found'],
    ['TOO_MANY_ATTEMPTS_TRY_LATER', 'auth/too-many-requests'],
    ['USER_DISABLED', 'auth/user-disabled'],
    ['SOMETHING_NEW', 'auth/something-new'],
  ])('the service message %s reaches the page as %s', async (message, code) => {
    const { auth } = clients();
    await cloud.inject('auth', { status: 400, message });
    expect(await errorCode(signInWithEmailAndPassword(auth, DEMO_EMAIL, DEMO_PASSWORD))).toBe(code);
  });

  it('reports an unreachable service as a network failure', async () => {
    const { auth } = clients();
    await cloud.inject('auth', { refuse: true });
    expect(await errorCode(signInWithEmailAndPassword(auth, DEMO_EMAIL, DEMO_PASSWORD))).toBe(
      'auth/network-request-failed',
    );
    // Only the next request was affected.
    await expect(signInWithEmailAndPassword(auth, DEMO_EMAIL, DEMO_PASSWORD)).resolves.toBeTruthy();
  });

  it('locks the account after ten wrong passwords in a row', async () => {
    const { auth } = clients();
    for (let i = 0; i < 10; i++) {
      expect(await errorCode(signInWithEmailAndPassword(auth, DEMO_EMAIL, `mal-${i}`))).toBe('auth/invalid-credential');
    }
    expect(await errorCode(signInWithEmailAndPassword(auth, DEMO_EMAIL, DEMO_PASSWORD))).toBe('auth/too-many-requests');
  });
});

describe('Google through the desktop sign-in page', () => {
  it('sends the browser back to the loopback port with state, idToken and accessToken', async () => {
    const back = await cloud.googleCallback('google-tomas-2002', { port: 50001, state: 'estado-1' });
    expect(back.url.origin).toBe('http://127.0.0.1:50001');
    expect(back.url.pathname).toBe('/');
    expect([...back.url.searchParams.keys()]).toEqual(['state', 'idToken', 'accessToken']);
    expect(back.state).toBe('estado-1');
    expect(back.idToken).not.toBe('');
    const bare = await cloud.googleCallback('google-tomas-2002', { withoutAccessToken: true });
    expect(bare.accessToken).toBeNull();
  });

  it('creates a new account on the first sign-in only', async () => {
    const { auth } = clients();
    const tokens = await cloud.googleCallback('google-tomas-2002');
    const first = await signInWithCredential(auth, GoogleAuthProvider.credential(tokens.idToken, tokens.accessToken));
    expect(getAdditionalUserInfo(first)?.isNewUser).toBe(true);
    expect(first.user).toMatchObject({ email: 'tomas.aguirre@varlune.test', displayName: 'Tomás Aguirre' });
    expect(first.user.providerData.map((p) => p.providerId)).toEqual(['google.com']);
    await signOut(auth);

    const again = await cloud.googleCallback('google-tomas-2002', { withoutAccessToken: true });
    const second = await signInWithCredential(auth, GoogleAuthProvider.credential(again.idToken));
    expect(getAdditionalUserInfo(second)?.isNewUser).toBe(false);
    expect(second.user.uid).toBe(first.user.uid);
  });

  it('signs in the account already linked to the Google account', async () => {
    const { auth } = clients();
    const tokens = await cloud.googleCallback('google-sofia-1001');
    const { user } = await signInWithCredential(
      auth,
      GoogleAuthProvider.credential(tokens.idToken, tokens.accessToken),
    );
    expect(user.uid).toBe('u-google-sofia');
  });

  it('leaves e-mail and name absent for a Google account without them', async () => {
    const { auth } = clients();
    const tokens = await cloud.googleCallback('google-anonima-3003');
    const { user } = await signInWithCredential(
      auth,
      GoogleAuthProvider.credential(tokens.idToken, tokens.accessToken),
    );
    expect(user.email).toBeNull();
    expect(user.displayName).toBeNull();
  });

  it('refuses an ID token the sign-in page did not issue', async () => {
    const { auth } = clients();
    const tokens = await cloud.googleCallback('google-sofia-1001');
    const [head, body] = tokens.idToken.split('.');
    const forged = `${head}.${body}.${'A'.repeat(43)}`;
    expect(await errorCode(signInWithCredential(auth, GoogleAuthProvider.credential(forged)))).toBe(
      'auth/invalid-credential',
    );
  });
});

describe('tokens', () => {
  it('refreshes a token close to its expiry, and signs out an account disabled meanwhile', async () => {
    const c = clients();
    await cloud.setTokenLifetime(10); // always within the SDK's 30 s refresh margin
    await signInWithEmailAndPassword(c.auth, DEMO_EMAIL, DEMO_PASSWORD);
    // A refused refresh shows that using the token needs the refresh endpoint.
    await cloud.inject('auth', { refuse: true });
    expect(await errorCode(c.auth.currentUser!.getIdToken())).toBe('auth/network-request-failed');
    expect(c.auth.currentUser).not.toBeNull();
    // A refreshed token is accepted by the store.
    const profile = await getDoc(doc(c.db, 'usuarios', DEMO_UID));
    expect(profile.get('indicativo')).toBe('QZ1DEM');

    await cloud.setUserDisabled(DEMO_EMAIL, true);
    expect(await errorCode(c.auth.currentUser!.getIdToken())).toBe('auth/user-disabled');
    expect(c.auth.currentUser).toBeNull();
  });
});

describe('saved session at the next start', () => {
  const signInDemo = (auth: Auth) => signInWithEmailAndPassword(auth, DEMO_EMAIL, DEMO_PASSWORD);
  // An account made by a first Google sign-in disappears with a reset.
  const signInNewGoogleUser = async (auth: Auth) => {
    const tokens = await cloud.googleCallback('google-tomas-2002');
    return signInWithCredential(auth, GoogleAuthProvider.credential(tokens.idToken, tokens.accessToken));
  };
  async function saveSession(
    persistence: ReturnType<typeof savedSessionPersistence>,
    signIn: (auth: Auth) => Promise<unknown>,
  ) {
    const first = connectClients(cloud, { name: 'restart', persistence });
    await signIn(first.auth);
    await first.close();
  }

  it('is restored, and its token works against the store', async () => {
    const persistence = savedSessionPersistence();
    await saveSession(persistence, signInDemo);
    const next = clients({ name: 'restart', persistence });
    const user = await firstObservedUser(next.auth);
    expect(user).toMatchObject({ uid: DEMO_UID, email: DEMO_EMAIL, displayName: 'Martina Quiroga' });
    await expect(getDoc(doc(next.db, 'usuarios', DEMO_UID))).resolves.toBeTruthy();
  });

  it('is kept when the service cannot be reached at start', async () => {
    const persistence = savedSessionPersistence();
    await saveSession(persistence, signInDemo);
    await cloud.inject('auth', { refuse: true, count: Infinity });
    const next = clients({ name: 'restart', persistence });
    expect((await firstObservedUser(next.auth))?.uid).toBe(DEMO_UID);
  });

  it.each([
    ['whose account is disabled', signInDemo, () => cloud.setUserDisabled(DEMO_EMAIL, true)],
    ['whose account no longer exists', signInNewGoogleUser, () => cloud.reset()],
  ])('is dropped %s', async (_what, signIn, change) => {
    const persistence = savedSessionPersistence();
    await saveSession(persistence, signIn);
    await change();
    const next = clients({ name: 'restart', persistence });
    expect(await firstObservedUser(next.auth)).toBeNull();
  });
});

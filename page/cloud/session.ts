// The account session: e-mail and Google sign-in, sign-out, the session
// observer, and the profile a Google user gets on first sign-in.
import {
  GoogleAuthProvider,
  onAuthStateChanged,
  signInWithCredential,
  signInWithEmailAndPassword,
  signOut,
  type User,
} from 'firebase/auth';
import { CloudError, cloudErrorText } from './errors';
import { buildUserProfile, createDocumentIfAbsent, loadProfile, USERS } from './model';
import type { UserProfile, UserProfileData } from './records';
import { cloudServices } from './services';

export type { SessionUser } from './records';

/** The signed-in account as Authentication gives it (uid, email, providers, …); the views read it as a SessionUser. */
export type AuthUser = User;

/** What a profile needs from an account. */
export interface AccountIdentity {
  uid: string;
  email: string | null;
  displayName: string | null;
}

export type Unsubscribe = () => void;

/** Signs in with e-mail and password; failures carry the login screen's text. */
export async function signInWithPassword(email: string, password: string): Promise<AuthUser> {
  try {
    const credential = await signInWithEmailAndPassword(cloudServices().auth, email, password);
    return credential.user;
  } catch (error) {
    throw new CloudError(cloudErrorText(error, 'loginUser'), error);
  }
}

/**
 * Signs in with the Google tokens the host obtained in the system browser,
 * then makes sure the user has a profile. Failures reach the caller with the
 * service's own message; a failed profile step leaves the user signed in.
 */
export async function signInWithGoogleTokens(idToken: string, accessToken?: string | null): Promise<AuthUser> {
  const credential = GoogleAuthProvider.credential(idToken, accessToken ?? null);
  const { user } = await signInWithCredential(cloudServices().auth, credential);
  await ensureProfile(user);
  return user;
}

/** Signs out; a failure leaves the session as it was and carries the mapped text. */
export async function signOutUser(): Promise<void> {
  try {
    await signOut(cloudServices().auth);
  } catch (error) {
    throw new CloudError(cloudErrorText(error, 'logoutUser'), error);
  }
}

/**
 * Calls back with the current user or null: once the stored session has been
 * restored or found absent, then at every sign-in and sign-out.
 */
export function observeSession(callback: (user: AuthUser | null) => void): Unsubscribe {
  return onAuthStateChanged(cloudServices().auth, callback);
}

export function currentUser(): AuthUser | null {
  return cloudServices().auth.currentUser;
}

/**
 * The user's profile; a missing one is created (once) as an active hunter
 * without call sign. The creation is a transaction, so that two first
 * sign-ins at the same time never both write the profile.
 */
export async function ensureProfile(user: AccountIdentity): Promise<UserProfile> {
  const existing = await loadProfile(user.uid);
  if (existing) {
    return existing;
  }
  const profile = buildUserProfile(user.uid, user.email ?? '', '', {
    nombre_completo: user.displayName ? user.displayName : null,
    roles: ['cazador'],
    estado: 'activo',
  });
  const written = await createDocumentIfAbsent<UserProfileData>(USERS, { ...profile }, user.uid);
  return written ?? { ...profile, id: user.uid };
}

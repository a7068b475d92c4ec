// The login view (e-mail and password, or Google through the system browser),
// the session observer that switches between login and activation views, and
// sign-out.
import { errorMessage } from '../../cloud/errors';
import { elements } from '../ids';
import { state } from '../state';
import type { SessionUser, UserProfile } from '../../cloud/records';
import { showView } from '../views';

export const GOOGLE_OPENING = 'Abriendo el navegador…';
export const GOOGLE_WAITING = 'Completá el login en el navegador que se abrió…';
export const GOOGLE_COMPLETING = 'Completando el inicio de sesión…';
export const GOOGLE_EMPTY_ERROR = 'No se pudo completar el login con Google.';
export const LOGIN_FALLBACK_ERROR = 'No se pudo iniciar sesión.';

export interface GoogleTokens {
  idToken: string;
  accessToken?: string | null;
}

export interface LoginDeps {
  signInWithPassword(email: string, password: string): Promise<unknown>;
  signInWithGoogleTokens(idToken: string, accessToken: string | null): Promise<unknown>;
  /** Whether an account is signed in right now. */
  signedIn(): boolean;
  /** Asks the host to open the browser for Google sign-in ("iniciar_login_google"). */
  startGoogleLogin(): Promise<unknown>;
  /** Registers the handlers of "google-auth-result" and "google-auth-error". */
  listenGoogleEvents(onResult: (tokens: GoogleTokens) => void, onError: (message: unknown) => void): Promise<unknown>;
  signOutUser(): Promise<unknown>;
  disconnectCat(motivo: string): Promise<unknown>;
}

export interface SessionDeps {
  observeSession(callback: (user: SessionUser | null) => void): unknown;
  loadProfile(uid: string): Promise<UserProfile | null>;
  loadActivationList(): Promise<unknown>;
  consentAsked(): boolean | Promise<boolean>;
  showConsent(): void;
}

/** The Google failure step: the message goes to the status line and the button comes back. */
export function googleFailure(error: unknown): void {
  const el = elements();
  const message = errorMessage(error, String(error));
  console.error('[Desktop] Login con Google:', error);
  el['google-login-status'].textContent = message;
  el['google-login-status'].hidden = false;
  el['btn-google-login'].disabled = false;
}

function googleStatus(text: string): void {
  const status = elements()['google-login-status'];
  status.textContent = text;
  status.hidden = false;
}

/** The Google controls as before any attempt: no status line, the button usable. */
function resetGoogle(): void {
  const el = elements();
  el['google-login-status'].textContent = '';
  el['google-login-status'].hidden = true;
  el['btn-google-login'].disabled = false;
}

export async function onGoogleResult(deps: LoginDeps, tokens: GoogleTokens): Promise<void> {
  // A browser attempt left behind when the operator signed in another way
  // must not replace that session with its account.
  if (deps.signedIn()) {
    console.warn('[Desktop] Login con Google: resultado ignorado, ya hay una sesión iniciada');
    resetGoogle();
    return;
  }
  googleStatus(GOOGLE_COMPLETING);
  try {
    await deps.signInWithGoogleTokens(tokens.idToken, tokens.accessToken ?? null);
  } catch (e) {
    googleFailure(e);
  }
}

export function onGoogleError(payload: unknown): void {
  const text = typeof payload === 'string' ? payload : '';
  googleFailure(new Error(text !== '' ? text : GOOGLE_EMPTY_ERROR));
}

async function submitLogin(deps: LoginDeps): Promise<void> {
  const el = elements();
  const email = el['login-email'].value.trim();
  const password = el['login-password'].value;
  el['login-error'].textContent = '';
  el['btn-login'].disabled = true;
  try {
    await deps.signInWithPassword(email, password);
  } catch (e) {
    el['login-error'].textContent = errorMessage(e, LOGIN_FALLBACK_ERROR);
  } finally {
    el['btn-login'].disabled = false;
  }
}

async function startGoogle(deps: LoginDeps): Promise<void> {
  const el = elements();
  el['btn-google-login'].disabled = true;
  googleStatus(GOOGLE_OPENING);
  try {
    await deps.startGoogleLogin();
    googleStatus(GOOGLE_WAITING);
  } catch (e) {
    googleFailure(e);
  }
}

async function signOut(deps: LoginDeps): Promise<void> {
  await deps.disconnectCat('logout');
  await deps.signOutUser();
}

/** Installs the login form, the two Google events (in the background), the Google button and sign-out. */
export function installLogin(deps: LoginDeps): void {
  const el = elements();
  el['form-login'].addEventListener('submit', (event) => {
    event.preventDefault();
    void submitLogin(deps);
  });
  deps
    .listenGoogleEvents(
      (tokens) => void onGoogleResult(deps, tokens),
      (message) => onGoogleError(message),
    )
    .catch((e: unknown) => {
      console.error('[Desktop] No se pudieron registrar los listeners de login con Google:', e);
    });
  el['btn-google-login'].addEventListener('click', () => void startGoogle(deps));
  el['btn-logout'].addEventListener('click', (event) => {
    event.preventDefault();
    // A failing sign-out is left to the page's handler of unhandled failures.
    void signOut(deps);
  });
}

// Numbers the observer's calls: a profile read that finishes after a later
// sign-in or sign-out must not switch the view back.
let sessionSeq = 0;
/** Whether the observer's last call had a user: a sign-out is a call without one after one with. */
let hadUser = false;

/** The session observer: a user opens the activation view, none the login view. */
export async function onSessionChange(deps: SessionDeps, user: SessionUser | null): Promise<void> {
  const el = elements();
  const seq = ++sessionSeq;
  const signedOut = hadUser && !user;
  hadUser = user !== null;
  if (!user) {
    state.currentProfile = null;
    state.selectedActivation = null;
    // A Google sign-in left its controls busy ("Completando el inicio de
    // sesión…"): after a sign-out the button must work again. (The first
    // call, without a user, may come while an attempt already waits.)
    if (signedOut) resetGoogle();
    showView('login');
    return;
  }
  let profile: UserProfile | null;
  try {
    profile = await deps.loadProfile(user.uid);
  } catch {
    profile = null;
  }
  // A read that finishes after a later sign-in or sign-out is not this session's.
  if (seq !== sessionSeq) {
    return;
  }
  state.currentProfile = profile;
  el['sesion-email'].textContent = user.email ?? '';
  showView('activacion');
  void deps.loadActivationList();
  let asked = true;
  try {
    asked = await deps.consentAsked();
  } catch {
    asked = false;
  }
  if (!asked) {
    deps.showConsent();
  }
}

export function installSessionObserver(deps: SessionDeps): void {
  deps.observeSession((user) => void onSessionChange(deps, user));
}

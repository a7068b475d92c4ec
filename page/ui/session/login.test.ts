// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CLEAN_EXIT_TEXT,
  handleCloseRequest,
  MARK_CLEAN_EXIT_LIMIT_MS,
  installCloseRequest,
  resetCloseRequest,
  type CloseDeps,
} from '../closeRequest';
import { installConsent, showConsentDialog } from '../consent';
import { elements, type Elements } from '../ids';
import {
  GOOGLE_COMPLETING,
  GOOGLE_OPENING,
  GOOGLE_WAITING,
  installLogin,
  onSessionChange,
  type GoogleTokens,
  type LoginDeps,
  type SessionDeps,
} from './login';
import { state } from '../state';
import { loadPageMarkup } from '../testPage';

let el: Elements;
let login: LoginDeps & { [K in keyof LoginDeps]: ReturnType<typeof vi.fn> };
let googleResult: (tokens: GoogleTokens) => void;
let googleError: (message: unknown) => void;
let errors: unknown[][];

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) {
    await Promise.resolve();
  }
}

beforeEach(() => {
  loadPageMarkup();
  el = elements();
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
  login = {
    signInWithPassword: vi.fn(async () => undefined),
    signInWithGoogleTokens: vi.fn(async () => undefined),
    signedIn: vi.fn(() => false),
    startGoogleLogin: vi.fn(async () => null),
    listenGoogleEvents: vi.fn(async (onResult, onError) => {
      googleResult = onResult;
      googleError = onError;
    }),
    signOutUser: vi.fn(async () => undefined),
    disconnectCat: vi.fn(async () => undefined),
  } as never;
  installLogin(login);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('e-mail login', () => {
  function submit(email: string, password: string): void {
    el['login-email'].value = email;
    el['login-password'].value = password;
    el['form-login'].dispatchEvent(new Event('submit', { cancelable: true }));
  }

  it('sends the e-mail trimmed and the password as typed, with the button disabled meanwhile', async () => {
    let release!: () => void;
    login.signInWithPassword.mockReturnValueOnce(new Promise<void>((r) => (release = r)));
    submit('  demo@varlune.test ', ' secreto ');
    expect(login.signInWithPassword).toHaveBeenCalledWith('demo@varlune.test', ' secreto ');
    expect(el['btn-login'].disabled).toBe(true);
    release();
    await settle();
    expect(el['btn-login'].disabled).toBe(false);
  });

  it.each([
    {
      why: 'the error message',
      error: new Error('Correo o contraseña incorrectos.'),
      shown: 'Correo o contraseña incorrectos.',
    },
    { why: 'the fallback without one', error: {}, shown: 'No se pudo iniciar sesión.' },
  ])('a failure shows $why and keeps the e-mail', async ({ error, shown }) => {
    login.signInWithPassword.mockRejectedValueOnce(error);
    submit('demo@varlune.test', 'mala');
    await settle();
    expect(el['login-error'].textContent).toBe(shown);
    expect(el['login-email'].value).toBe('demo@varlune.test');
    expect(el['btn-login'].disabled).toBe(false);
    submit('demo@varlune.test', 'buena');
    expect(el['login-error'].textContent).toBe('');
  });
});

describe('Google login', () => {
  const status = (): string => el['google-login-status'].textContent ?? '';

  it('opens the browser, then waits for the browser with the button disabled', async () => {
    expect(el['google-login-status'].hidden).toBe(true);
    el['btn-google-login'].click();
    expect(status()).toBe(GOOGLE_OPENING);
    expect(el['btn-google-login'].disabled).toBe(true);
    await settle();
    expect(status()).toBe(GOOGLE_WAITING);
    expect(el['btn-google-login'].disabled).toBe(true);
  });

  it('a browser that cannot be opened shows the message and gives the button back', async () => {
    login.startGoogleLogin.mockRejectedValueOnce('No se pudo abrir el navegador');
    el['btn-google-login'].click();
    await settle();
    expect(status()).toBe('No se pudo abrir el navegador');
    expect(el['btn-google-login'].disabled).toBe(false);
    expect(errors[0]?.[0]).toBe('[Desktop] Login con Google:');
  });

  it('the result event signs in with both tokens, or without an access token', async () => {
    googleResult({ idToken: 'id-1', accessToken: 'acc-1' });
    expect(status()).toBe(GOOGLE_COMPLETING);
    googleResult({ idToken: 'id-2' });
    await settle();
    expect(login.signInWithGoogleTokens.mock.calls).toEqual([
      ['id-1', 'acc-1'],
      ['id-2', null],
    ]);
  });

  it('a result that arrives while an account is signed in is dropped and the button comes back', async () => {
    const warnings: unknown[][] = [];
    vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args));
    el['btn-google-login'].click();
    await settle();
    login.signedIn.mockReturnValue(true);
    googleResult({ idToken: 'id-tarde', accessToken: 'acc' });
    await settle();
    expect(login.signInWithGoogleTokens).not.toHaveBeenCalled();
    expect(el['google-login-status'].hidden).toBe(true);
    expect(el['btn-google-login'].disabled).toBe(false);
    expect(warnings).toEqual([['[Desktop] Login con Google: resultado ignorado, ya hay una sesión iniciada']]);
  });

  it('a refused credential shows its message', async () => {
    el['btn-google-login'].click();
    await settle();
    login.signInWithGoogleTokens.mockRejectedValueOnce(new Error('Credencial rechazada'));
    googleResult({ idToken: 'id-1' });
    await settle();
    expect(status()).toBe('Credencial rechazada');
    expect(el['btn-google-login'].disabled).toBe(false);
  });

  it.each([
    { payload: '', shown: 'No se pudo completar el login con Google.' },
    { payload: null, shown: 'No se pudo completar el login con Google.' },
    { payload: 'Tiempo de espera agotado', shown: 'Tiempo de espera agotado' },
  ])('the error event with $payload shows "$shown"', ({ payload, shown }) => {
    el['btn-google-login'].disabled = true;
    googleError(payload);
    expect(status()).toBe(shown);
    expect(el['google-login-status'].hidden).toBe(false);
    expect(el['btn-google-login'].disabled).toBe(false);
  });

  it('logs when the events cannot be registered and goes on', async () => {
    loadPageMarkup();
    el = elements();
    login.listenGoogleEvents.mockRejectedValueOnce(new Error('sin puente'));
    installLogin(login);
    await settle();
    expect(errors.some((e) => e[0] === '[Desktop] No se pudieron registrar los listeners de login con Google:')).toBe(
      true,
    );
  });
});

describe('sign-out', () => {
  it('closes CAT with "logout" before signing out', async () => {
    const order: string[] = [];
    login.disconnectCat.mockImplementation(async (m: string) => void order.push(`cat:${m}`));
    login.signOutUser.mockImplementation(async () => void order.push('signOut'));
    const click = new MouseEvent('click', { cancelable: true });
    el['btn-logout'].dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await settle();
    expect(order).toEqual(['cat:logout', 'signOut']);
  });
});

describe('session observer', () => {
  let session: SessionDeps & { [K in keyof SessionDeps]: ReturnType<typeof vi.fn> };

  beforeEach(() => {
    session = {
      observeSession: vi.fn(),
      loadProfile: vi.fn(async () => ({ indicativo: 'QZ1DEM' })),
      loadActivationList: vi.fn(() => new Promise(() => undefined)),
      consentAsked: vi.fn(() => true),
      showConsent: vi.fn(showConsentDialog),
    } as never;
  });

  it('a user reaches the activation view with the e-mail and the list loading, without waiting for it', async () => {
    await onSessionChange(session, { uid: 'u1', email: 'demo@varlune.test' });
    expect(state.currentProfile).toEqual({ indicativo: 'QZ1DEM' });
    expect(el['sesion-email'].textContent).toBe('demo@varlune.test');
    expect(el['view-activacion'].hidden).toBe(false);
    expect(el['view-login'].hidden).toBe(true);
    expect(session.loadActivationList).toHaveBeenCalledTimes(1);
    expect(session.showConsent).not.toHaveBeenCalled();
  });

  it('a failed profile read reaches the activation view all the same, without a message', async () => {
    session.loadProfile.mockRejectedValueOnce(new Error('permission-denied'));
    state.currentProfile = { indicativo: 'VIEJO' };
    await onSessionChange(session, { uid: 'u1', email: null });
    expect(state.currentProfile).toBeNull();
    expect(el['sesion-email'].textContent).toBe('');
    expect(el['view-activacion'].hidden).toBe(false);
    expect(errors).toEqual([]);
  });

  it('no user clears the profile and the activation and shows the login view', async () => {
    state.currentProfile = { indicativo: 'QZ1DEM' };
    state.selectedActivation = { id: 'a' } as never;
    state.selectedStation = 'QZ1DEM';
    await onSessionChange(session, null);
    expect(state.currentProfile).toBeNull();
    expect(state.selectedActivation).toBeNull();
    expect(state.selectedStation).toBe('QZ1DEM');
    expect(el['view-login'].hidden).toBe(false);
  });

  it('a sign-out during the profile read is not undone by the read finishing later', async () => {
    let finish!: (p: { indicativo: string }) => void;
    session.loadProfile.mockReturnValueOnce(new Promise((r) => (finish = r)));
    const signingIn = onSessionChange(session, { uid: 'u1', email: 'a@b.c' });
    await onSessionChange(session, null);
    finish({ indicativo: 'QZ1DEM' });
    await signingIn;
    expect(el['view-login'].hidden).toBe(false);
    expect(el['view-activacion'].hidden).toBe(true);
  });

  it('a slow profile read of an earlier account does not become the profile of the account signed in after it', async () => {
    let finishA!: (p: { indicativo: string }) => void;
    session.loadProfile.mockReturnValueOnce(new Promise((r) => (finishA = r)));
    session.loadProfile.mockResolvedValueOnce({ indicativo: 'QZ2BBB' });
    const signingInA = onSessionChange(session, { uid: 'uA', email: 'a@b.c' });
    await onSessionChange(session, null);
    await onSessionChange(session, { uid: 'uB', email: 'b@b.c' });
    finishA({ indicativo: 'QZ1AAA' });
    await signingInA;
    expect(state.currentProfile).toEqual({ indicativo: 'QZ2BBB' });
    expect(el['sesion-email'].textContent).toBe('b@b.c');
  });

  it('the first call without a user leaves a Google attempt under way alone', async () => {
    await onSessionChange(session, null);
    // The operator clicked before the next call came (the stored session looked at late).
    el['btn-google-login'].click();
    await settle();
    await onSessionChange(session, null);
    expect(el['btn-google-login'].disabled).toBe(true);
    expect(el['google-login-status'].hidden).toBe(false);
  });

  it('after a Google sign-in, signing out gives the Google button back', async () => {
    el['btn-google-login'].click();
    await settle();
    googleResult({ idToken: 'id-1', accessToken: 'acc-1' });
    await settle();
    await onSessionChange(session, { uid: 'u1', email: 'a@b.c' });
    await onSessionChange(session, null);
    expect(el['btn-google-login'].disabled).toBe(false);
    expect(el['google-login-status'].hidden).toBe(true);
  });

  it('shows the consent dialog when the question was never asked; either answer closes it', async () => {
    const setConsent = vi.fn(async () => 0);
    installConsent({ setConsent });
    session.consentAsked.mockReturnValue(false);
    await onSessionChange(session, { uid: 'u1', email: 'a@b.c' });
    expect(el['modal-consentimiento'].hidden).toBe(false);

    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    el['modal-consentimiento'].click();
    expect(el['modal-consentimiento'].hidden).toBe(false);
    expect(el['modal-consentimiento'].querySelector('[aria-label="Cerrar"], .modal__close')).toBeNull();

    el['btn-consentimiento-no'].click();
    await settle();
    expect(setConsent).toHaveBeenCalledWith('denied');
    expect(el['modal-consentimiento'].hidden).toBe(true);

    showConsentDialog();
    el['btn-consentimiento-si'].click();
    await settle();
    expect(setConsent).toHaveBeenLastCalledWith('granted');
    expect(el['modal-consentimiento'].hidden).toBe(true);
  });
});

describe('close request', () => {
  let order: string[];
  let close: CloseDeps;

  beforeEach(() => {
    resetCloseRequest();
    order = [];
    close = {
      onCloseRequested: vi.fn(async () => () => undefined),
      markCleanExit: vi.fn(async () => void order.push('mark')),
      logInfo: vi.fn((m: string) => void order.push(`log:${m}`)),
      destroyWindow: vi.fn(async () => void order.push('destroy')),
    };
  });

  it('marks the clean exit, logs it, then destroys the window', async () => {
    await handleCloseRequest(close);
    expect(order).toEqual(['mark', `log:${CLEAN_EXIT_TEXT}`, 'destroy']);
  });

  it('destroys the window also when the mark fails, and logs why', async () => {
    vi.mocked(close.markCleanExit).mockRejectedValueOnce(new Error('database is locked'));
    await handleCloseRequest(close);
    expect(order).toEqual(['destroy']);
    expect(errors[0]?.[0]).toBe('[Desktop] No se pudo marcar el cierre limpio:');
  });

  it('gives up waiting for a mark that does not answer, and destroys the window', async () => {
    vi.useFakeTimers();
    try {
      vi.mocked(close.markCleanExit).mockReturnValueOnce(new Promise(() => undefined));
      const closing = handleCloseRequest(close);
      await vi.advanceTimersByTimeAsync(MARK_CLEAN_EXIT_LIMIT_MS - 1);
      expect(order).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      await closing;
      expect(order).toEqual(['destroy']);
      expect(errors[0]?.[0]).toBe('[Desktop] No se pudo marcar el cierre limpio:');
    } finally {
      vi.useRealTimers();
    }
  });

  it('logs when the handler cannot be registered', async () => {
    vi.mocked(close.onCloseRequested).mockRejectedValueOnce(new Error('sin ventana'));
    installCloseRequest(close);
    await settle();
    expect(errors[0]?.[0]).toBe('[Desktop] No se pudo registrar onCloseRequested:');
  });
});

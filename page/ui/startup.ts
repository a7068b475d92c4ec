// What the page's start-up calls in the other subsystems, gathered in one place.
// Each view gets these functions injected, so the views stay testable without
// a host or a cloud. A subsystem whose module is not part of the page yet is
// reached through a small named function here that says so in the log.
import { hostAvailable, invoke, listen } from '../host/bridge';
import { loadDatabase } from '../host/sql';
import { destroyWindow, logToHost, onCloseRequested } from '../host/services';
import { runStartCheck } from '../local/appSession';
import { markCleanExit, setLocalDatabaseLoader } from '../local/database';
import type { ActivationListDeps } from './activationList';
import type { CloseDeps } from './closeRequest';
import type { ConsentDeps } from './consent';
import type { LoggerHeaderDeps } from './loggerHeader';
import type { GoogleTokens, LoginDeps, SessionDeps } from './login';
import type { QsoFormDeps } from './qsoForm';
import { state } from './state';
import type { SessionUser } from './types';

const notYet = (what: string) => (): Promise<never> => Promise.reject(new Error(`${what} todavía no está disponible.`));

/** Logs one information line to the host log, fire and forget. */
export function logInfo(message: string): void {
  if (hostAvailable()) {
    logToHost({ level: 3, message }).catch(() => undefined);
  }
}

// ---------------------------------------------------------------------------
// Steps 1 to 5: cloud, console mirror, local database, error hooks, report triggers.

export function setUpCloud(): void {
  // The cloud layer restores the stored session when its clients are created.
}

export function mirrorConsoleToHost(): void {
  // Console mirroring into the host log (diagnostics) is wired here once it exists.
}

export function startLocalDatabase(): void {
  if (!hostAvailable()) {
    return;
  }
  setLocalDatabaseLoader(loadDatabase);
  void runStartCheck({ reportFault: (category, failure) => console.error(`[${category}]`, failure) });
}

export function installPageErrorHooks(): void {
  logInfo('[Desktop] Inicio de la página');
}

export function startErrorReportTriggers(): void {
  // The error-report upload triggers (diagnostics) are wired here once they exist.
}

// ---------------------------------------------------------------------------
// The functions the views call.

function currentUser(): SessionUser | null {
  return null;
}

function disconnectCat(motivo: string): Promise<unknown> {
  if (state.catController) {
    return state.catController.disconnect(motivo);
  }
  return hostAvailable() ? invoke('disconnect', { motivo }).catch(() => null) : Promise.resolve(null);
}

export function loginDeps(): LoginDeps {
  return {
    signInWithPassword: notYet('El inicio de sesión'),
    signInWithGoogleTokens: notYet('El inicio de sesión con Google'),
    startGoogleLogin: () => invoke('iniciar_login_google'),
    listenGoogleEvents: async (onResult, onError) => {
      await listen<GoogleTokens>('google-auth-result', (event) => onResult(event.payload));
      await listen<unknown>('google-auth-error', (event) => onError(event.payload));
    },
    signOutUser: notYet('El cierre de sesión'),
    disconnectCat,
  };
}

export function sessionDeps(loadActivationList: () => Promise<unknown>, showConsent: () => void): SessionDeps {
  return {
    observeSession: (callback) => callback(null),
    loadProfile: () => Promise.resolve(null),
    loadActivationList,
    consentAsked: () => true,
    showConsent,
  };
}

export function consentDeps(): ConsentDeps {
  return { setConsent: () => undefined };
}

export function closeDeps(): CloseDeps {
  return {
    onCloseRequested: (handler) =>
      hostAvailable() ? onCloseRequested(handler) : Promise.reject(new Error('sin ventana anfitriona')),
    markCleanExit,
    logInfo,
    destroyWindow,
  };
}

export function activationListDeps(openLogger: () => void): ActivationListDeps {
  return {
    currentUser,
    listAdministeredEntities: notYet('La lista de entidades'),
    listPersonalActivations: notYet('La lista de activaciones'),
    listCollaboratedActivations: notYet('La lista de colaboraciones'),
    listEntityActivations: notYet('La lista de activaciones de la entidad'),
    listCoorganisedActivations: notYet('La lista de activaciones coorganizadas'),
    listCollaborators: notYet('La lista de colaboradores'),
    loadEntity: notYet('La entidad'),
    authorisedStations: () => Promise.resolve(new Set<string>()),
    displayStateAt: (act) => String(act.estado ?? ''),
    organiserName: () => '',
    now: () => new Date(),
    openLogger,
  };
}

/** The QSO list's load (the QSO list view registers itself here). */
let qsoListLoader: () => Promise<unknown> = () => Promise.resolve();

export function setQsoListLoader(loader: () => Promise<unknown>): void {
  qsoListLoader = loader;
}

const loadQsoList = (): Promise<unknown> => qsoListLoader();

export function loggerHeaderDeps(loadActivationList: () => Promise<unknown>): LoggerHeaderDeps {
  return {
    loadQsoList,
    disconnectCat,
    resetCatPanel: () => undefined,
    loadActivationList,
  };
}

export function qsoFormDeps(): QsoFormDeps {
  return {
    currentUser,
    newQsoId: () => {
      throw new Error('El identificador de QSO todavía no está disponible.');
    },
    saveQso: notYet('El guardado local'),
    editQso: notYet('La edición de QSOs'),
    loadQsoList,
    qrzLookup: notYet('La búsqueda QRZ'),
  };
}

// ---------------------------------------------------------------------------
// Steps 11, 13 to 17: views of the QSO list, the CAT panel, "Acerca de" and updates.

export function startSyncDisplay(): void {
  // Queue listener, online/offline handlers, "Sincronizar", the 45 s retry and the network chip (QSO list view).
}

export function installCatPanel(): void {
  // CAT panel handlers and the model catalogue load (CAT panel view).
}

export function installQsoListHandlers(): void {
  // QSO list and ADIF buttons (QSO list view).
}

export function installAboutDialog(): void {
  // "Acerca de" dialog, version label and links (diagnostics view).
}

export function installUpdateHandlers(): void {
  // Update banner handlers and the automatic check 4 s later (update view).
}

export function loadPortList(): void {
  // Serial port list (CAT panel view).
}

// What the page's start-up calls in the other subsystems, gathered in one place.
// Each view gets these functions injected, so the views stay testable without
// a host or a cloud. A subsystem whose module is not part of the page yet is
// reached through a small named function here that says so in the log.
import { hostAvailable, invoke, listen } from '../host/bridge';
import { HOST_EVENTS } from '../host/events';
import { loadDatabase } from '../host/sql';
import { destroyWindow, onCloseRequested } from '../host/services';
import {
  listAdministeredEntities,
  listCollaboratedActivations,
  listCollaborators,
  listCoorganisedActivations,
  listEntityActivations,
  listPersonalActivations,
  loadEntity,
  loadProfile,
  newQsoId,
  organiserName,
} from '../cloud/model';
import { activityPhase, authorisedStations, displayState } from '../cloud/rules';
import { cloudServices } from '../cloud/services';
import { currentUser, observeSession, signInWithGoogleTokens, signInWithPassword, signOutUser } from '../cloud/session';
import { callFunction } from '../cloud/store';
import { consentAsked, setConsent } from '../diagnostics/consent';
import { configureDiagnostics } from '../diagnostics/environment';
import { hostLog, installErrorHooks, LogLevel, mirrorConsole, reportFault } from '../diagnostics/eventLog';
import { REPORT_FUNCTION, startReportTriggers } from '../diagnostics/reports';
import { runStartCheck } from '../local/appSession';
import { markCleanExit, setLocalDatabaseLoader } from '../local/database';
import { editQso, saveQso, saveQsos, type LoggerQso as QueuedQso } from '../local/sync';
import type { ActivationListDeps } from './activationList';
import type { CloseDeps } from './closeRequest';
import type { ConsentDeps } from './consent';
import type { LoggerHeaderDeps } from './loggerHeader';
import type { GoogleTokens, LoginDeps, SessionDeps } from './login';
import type { QsoFormDeps } from './qsoForm';
import { state } from './state';
import * as panels from './startupPanels';
import type { ActivationLike, SessionUser } from './types';

/** Logs one information line to the host log, fire and forget. */
export function logInfo(message: string): void {
  hostLog(LogLevel.Info, message);
}

// ---------------------------------------------------------------------------
// Steps 1 to 5: cloud, console mirror, local database, error hooks, report triggers.

/** Creates the cloud clients (which restore a stored session) and lets diagnostics use them. */
export function setUpCloud(): void {
  const { auth } = cloudServices();
  configureDiagnostics({
    callReportFunction: (payload) => callFunction(REPORT_FUNCTION, payload),
    signedIn: () => auth.currentUser !== null,
    observeSignedIn: (listener) => {
      observeSession((user) => listener(user !== null));
    },
  });
}

export function mirrorConsoleToHost(): void {
  if (hostAvailable()) {
    mirrorConsole();
  }
}

/** The page-session key that marks a page already loaded in this run of the app. */
export const PAGE_LOADED_KEY = 'varlune-desktop-page-loaded';

/**
 * Whether the page was loaded before in this run (a reload, a restarted web
 * process). Session storage lives as long as the window's web view, not
 * across runs, so a new run always starts without the mark.
 */
export function pageLoadedBeforeInThisRun(): boolean {
  try {
    const storage = (globalThis as { sessionStorage?: Storage }).sessionStorage;
    if (!storage) return false;
    const before = storage.getItem(PAGE_LOADED_KEY) === '1';
    storage.setItem(PAGE_LOADED_KEY, '1');
    return before;
  } catch {
    return false;
  }
}

/** Opens the local database, creates its tables and runs the unclean-exit check, in the background. */
export function startLocalDatabase(): void {
  if (!hostAvailable()) {
    return;
  }
  setLocalDatabaseLoader(loadDatabase);
  void runStartCheck({ reportFault, sameRun: pageLoadedBeforeInThisRun });
}

export function installPageErrorHooks(): void {
  void installErrorHooks();
}

export function startErrorReportTriggers(): void {
  startReportTriggers();
}

// ---------------------------------------------------------------------------
// The functions the views call.

function sessionUser(): SessionUser | null {
  const user = currentUser();
  return user ? { uid: user.uid, email: user.email } : null;
}

function disconnectCat(motivo: string): Promise<unknown> {
  if (state.catController) {
    return state.catController.disconnect(motivo);
  }
  // Until the CAT panel owns the connection object, close through the host command (it never fails).
  return hostAvailable() ? invoke('disconnect', { motivo }).catch(() => null) : Promise.resolve(null);
}

export function loginDeps(): LoginDeps {
  return {
    signInWithPassword,
    signInWithGoogleTokens,
    signedIn: () => currentUser() !== null,
    startGoogleLogin: () => invoke('iniciar_login_google'),
    listenGoogleEvents: async (onResult, onError) => {
      await listen<GoogleTokens>(HOST_EVENTS.googleAuthResult, (event) => onResult(event.payload));
      await listen<unknown>(HOST_EVENTS.googleAuthError, (event) => onError(event.payload));
    },
    signOutUser,
    disconnectCat,
  };
}

export function sessionDeps(loadActivationList: () => Promise<unknown>, showConsent: () => void): SessionDeps {
  return {
    observeSession: (callback) =>
      observeSession((user) => callback(user ? { uid: user.uid, email: user.email } : null)),
    loadProfile,
    loadActivationList,
    consentAsked,
    showConsent,
  };
}

export function consentDeps(): ConsentDeps {
  return { setConsent };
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

type CloudActivation = Parameters<typeof organiserName>[0];
type CloudCollaborators = Parameters<typeof authorisedStations>[1];

export function activationListDeps(openLogger: () => void): ActivationListDeps {
  return {
    currentUser: sessionUser,
    listAdministeredEntities,
    listPersonalActivations: (uid) => listPersonalActivations(uid) as Promise<ActivationLike[]>,
    listCollaboratedActivations: () => listCollaboratedActivations() as Promise<ActivationLike[]>,
    listEntityActivations: (id) => listEntityActivations(id) as Promise<ActivationLike[]>,
    listCoorganisedActivations: (id) => listCoorganisedActivations(id) as Promise<ActivationLike[]>,
    listCollaborators,
    loadEntity,
    authorisedStations: (act, collaborators, adminIds, entity) =>
      authorisedStations(
        act as CloudActivation & Parameters<typeof authorisedStations>[0],
        collaborators as unknown as CloudCollaborators,
        [...adminIds],
        entity as Parameters<typeof authorisedStations>[3],
        // The profile the session observer loaded: the operator's own call sign.
        { uid: currentUser()?.uid ?? null, indicativo: String(state.currentProfile?.indicativo ?? '') },
      ),
    displayStateAt: (act, now) => {
      const source = act as Parameters<typeof activityPhase>[0];
      return displayState(source, activityPhase(source, now));
    },
    organiserName: (act, entity) =>
      organiserName(act as CloudActivation, entity as Parameters<typeof organiserName>[1]),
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
    resetCatPanel: panels.resetCatPanel,
    loadActivationList,
  };
}

export function qsoFormDeps(): QsoFormDeps {
  return {
    currentUser: sessionUser,
    newQsoId,
    saveQso: (activationId, qsoId, qso) => saveQso(activationId, qsoId, qso as QueuedQso),
    editQso: (item, qso, compactDate, compactTime, activation) =>
      editQso(item, qso as QueuedQso, compactDate, compactTime, activation as Parameters<typeof editQso>[4]),
    showSavedQso: panels.showSavedQso,
    saveQsos: (activationId, entries) =>
      saveQsos(
        activationId,
        entries.map((e) => ({ qsoId: e.qsoId, qso: e.qso as QueuedQso })),
      ),
    showSavedQsos: panels.showSavedQsos,
    qrzLookup: (indicativo) => callFunction('qrzLookup', { indicativo }),
  };
}

// ---------------------------------------------------------------------------
// Steps 11, 13 to 17: views of the QSO list, the CAT panel, "Acerca de" and updates.

export function startSyncDisplay(): void {
  // Queue listener, online/offline handlers, "Sincronizar", the 45 s retry and the network chip.
  setQsoListLoader(panels.loadQsoList);
  panels.startQsoSyncDisplay();
}

export function installCatPanel(): void {
  // CAT panel handlers and the model catalogue load.
  panels.installCatPanel();
}

export function installQsoListHandlers(): void {
  // QSO list filter, delete dialog and ADIF buttons.
  panels.installQsoListView();
}

export function installAboutDialog(): void {
  panels.installAbout();
}

export function installUpdateHandlers(): void {
  // Update banner handlers and the automatic check 4 s later.
  panels.installUpdates();
}

export function loadPortList(): void {
  panels.loadPortList();
}

export function installWsjtx(): void {
  // The WSJT-X/JTDX listener with the saved settings, its chip, inbox and dialog.
  panels.installWsjtx();
}

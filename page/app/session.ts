// The session's lifetime, wired from the cloud and the host into the views:
// signing in (password or Google in the system browser), the session observer
// that loads the profile and then the activation list, opening the logger for
// the chosen activation and station, "Cambiar activación" back to the list,
// and signing out (which closes the CAT connection first). The views get
// these functions injected, so they stay testable without a host or a cloud.
import { hostAvailable, invoke, listen } from '../host/bridge';
import { HOST_EVENTS } from '../host/events';
import {
  listAdministeredEntities,
  listCollaboratedActivations,
  listCollaborators,
  listCoorganisedActivations,
  listEntityActivations,
  listPersonalActivations,
  loadEntity,
  loadProfile,
  organiserName,
} from '../cloud/model';
import { activityPhase, authorisedStations, displayState } from '../cloud/rules';
import { cloudServices } from '../cloud/services';
import { currentUser, observeSession, signInWithGoogleTokens, signInWithPassword, signOutUser } from '../cloud/session';
import { callFunction } from '../cloud/store';
import { consentAsked, setConsent } from '../diagnostics/consent';
import { configureDiagnostics } from '../diagnostics/environment';
import { REPORT_FUNCTION } from '../diagnostics/reports';
import type { ActivationListDeps } from '../ui/session/activationList';
import type { ConsentDeps } from '../ui/consent';
import type { LoggerHeaderDeps } from '../ui/session/loggerHeader';
import type { GoogleTokens, LoginDeps, SessionDeps } from '../ui/session/login';
import { state } from '../ui/state';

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

/** Closes the CAT connection with a reason (on sign-out, "Cambiar activación"); never fails. */
export function disconnectCat(motivo: string): Promise<unknown> {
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
    observeSession,
    loadProfile,
    loadActivationList,
    consentAsked,
    showConsent,
  };
}

export function consentDeps(): ConsentDeps {
  return { setConsent };
}

export function activationListDeps(openLogger: () => void): ActivationListDeps {
  return {
    currentUser,
    listAdministeredEntities,
    listPersonalActivations,
    listCollaboratedActivations,
    listEntityActivations,
    listCoorganisedActivations,
    listCollaborators,
    loadEntity,
    authorisedStations: (act, collaborators, adminIds, entity) =>
      authorisedStations(act, collaborators, [...adminIds], entity, {
        // The profile the session observer loaded: the operator's own call sign.
        uid: currentUser()?.uid ?? null,
        indicativo: String(state.currentProfile?.indicativo ?? ''),
      }),
    displayStateAt: (act, now) => displayState(act, activityPhase(act, now)),
    organiserName,
    now: () => new Date(),
    openLogger,
  };
}

export function loggerHeaderDeps(
  loadActivationList: () => Promise<unknown>,
  loadQsoList: () => Promise<unknown>,
  resetCatPanel: () => void,
): LoggerHeaderDeps {
  return { loadQsoList, disconnectCat, resetCatPanel, loadActivationList };
}

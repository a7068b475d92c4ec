// The page's composition root: builds the services and the views in their
// fixed order, wires the session's lifetime (sign-in → activation list →
// logger → sign-out) and marks the page ready. A step that waits on the host
// or the cloud runs on in the background while the next steps are set up;
// work the sign-in screen does not need is queued with afterReady and runs
// once the page is ready.
import { installAboutDialog } from '../ui/aboutAndUpdates/about';
import { loadActivationList } from '../ui/session/activationList';
import { loadPorts, installCatPanel, resetCatPanel } from '../ui/cat/catPanel';
import { installClockHandlers, startUtcClock } from '../ui/qsoForm/clock';
import { installCloseRequest } from '../ui/closeRequest';
import { installConsent, showConsentDialog } from '../ui/consent';
import { elements } from '../ui/ids';
import { installLoggerHeader, openLogger } from '../ui/session/loggerHeader';
import { installLogin, installSessionObserver } from '../ui/session/login';
import { installQsoForm } from '../ui/qsoForm/qsoForm';
import { installQsoList, loadQsoList, startSyncDisplay } from '../ui/qsoList/qsoList';
import { installShortcuts } from '../ui/shortcuts';
import { installUpdateHandlers } from '../ui/aboutAndUpdates/updateBanner';
import { showView } from '../ui/views';
import { installWsjtxPanel } from '../ui/wsjtx/wsjtxPanel';
import { warmUpLayoutAfterNextFrame } from '../ui/layoutWarmUp';
import { hostAvailable } from '../host/bridge';
import { aboutDeps, updateDeps } from './aboutAndUpdates';
import { afterReady, releaseAfterReady } from './afterReady';
import {
  catPanelDeps,
  createCatController,
  qsoFormDeps,
  qsoListDeps,
  syncDisplayDeps,
  wireCloudSteps,
  wsjtxDeps,
} from './logger';
import { activationListDeps, consentDeps, loggerHeaderDeps, loginDeps, sessionDeps, setUpCloud } from './session';
import {
  closeDeps,
  installPageErrorHooks,
  mirrorConsoleToHost,
  startErrorReportTriggers,
  startLocalDatabase,
} from './services';

function markReady(): void {
  document.documentElement.dataset.appReady = 'true';
  // The same instant on the page's own clock, for the start-up benchmark's timeline.
  performance.mark('app-ready');
}

/** Starts the page: called once, by the page's entry script. */
export function startApp(): void {
  // For the start-up benchmark's timeline: the bundle has been evaluated.
  performance.mark('start-app');
  // Every element the views use must be there before anything is installed.
  elements();
  const cat = createCatController();
  const listDeps = activationListDeps(openLogger);
  const reloadActivations = async (): Promise<void> => {
    await loadActivationList(listDeps);
    // The logger's first layout is readied while the operator reads the list.
    warmUpLayoutAfterNextFrame(elements()['view-logger']);
  };

  // Services: the cloud clients (which restore a stored session), the page's
  // console in the host log, the local database and its unclean-exit check
  // (background), the error hooks and the error-report uploads.
  setUpCloud();
  mirrorConsoleToHost();
  startLocalDatabase();
  installPageErrorHooks();
  startErrorReportTriggers();

  // The session: the login form and the Google sign-in events (background),
  // the session observer (profile, then the activation list), consent, the
  // window's close request (background), and the logger's header (station
  // selector, "Cambiar activación").
  installLogin(loginDeps());
  installSessionObserver(sessionDeps(reloadActivations, showConsentDialog));
  installConsent(consentDeps());
  installCloseRequest(closeDeps());
  installLoggerHeader(loggerHeaderDeps(reloadActivations, loadQsoList, resetCatPanel));

  // The logger view: the queue's cloud steps (signed in only; refused
  // deletions shown), the synchronisation display and its 45 s retry, the
  // form's 1-second UTC clock, the CAT panel (its catalogue read when the
  // logger is first shown), the QSO form, the QSO list with its ADIF buttons,
  // and the keyboard shortcuts.
  wireCloudSteps();
  startSyncDisplay(syncDisplayDeps());
  installClockHandlers();
  startUtcClock();
  installCatPanel(catPanelDeps(cat));
  installQsoForm(qsoFormDeps());
  installQsoList(qsoListDeps());
  installShortcuts();

  // "Acerca de", the update banner and its automatic check 4 s later.
  void installAboutDialog(aboutDeps(cat));
  if (hostAvailable()) installUpdateHandlers(updateDeps(cat));
  // The serial port list once the first screen is ready (the CAT dialog reads it again when opened).
  afterReady(() => void loadPorts());
  // WSJT-X/JTDX: the listener with the saved settings, its status, inbox and dialog.
  installWsjtxPanel(wsjtxDeps(cat));

  // The login view; the session observer replaces it when a session was restored.
  showView('login');
  markReady();
  releaseAfterReady();
}

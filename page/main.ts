// Page start-up: sets the page up in its fixed order, then marks it ready.
// A step that waits on the host or the cloud runs on in the background while
// the next steps are set up.
// First: console output from here on is kept until the host log mirror starts.
import './diagnostics/bufferEarlyConsole';
import './assets/style.css';
import { loadActivationList, type ActivationListDeps } from './ui/activationList';
import { startUtcClock, installClockHandlers } from './ui/clock';
import { installCloseRequest } from './ui/closeRequest';
import { installConsent, showConsentDialog } from './ui/consent';
import { elements } from './ui/ids';
import { installLoggerHeader, openLogger } from './ui/loggerHeader';
import { installLogin, installSessionObserver } from './ui/login';
import { afterReady, releaseAfterReady } from './ui/afterReady';
import { installQsoForm } from './ui/qsoForm';
import { installShortcuts } from './ui/shortcuts';
import * as startup from './ui/startup';
import { showView } from './ui/views';

function markReady(): void {
  document.documentElement.dataset.appReady = 'true';
  // The same instant on the page's own clock, for the start-up benchmark's timeline.
  performance.mark('app-ready');
}

function start(): void {
  // Every element the views use must be there before anything is installed.
  elements();
  const listDeps: ActivationListDeps = startup.activationListDeps(openLogger);
  const reloadActivations = (): Promise<void> => loadActivationList(listDeps);

  // 1. Cloud clients and the restored session.
  startup.setUpCloud();
  // 2. The page's console mirrored into the host log.
  startup.mirrorConsoleToHost();
  // 3. Local database, its tables and the unclean-exit check (background).
  startup.startLocalDatabase();
  // 4. Start-up log line and page-wide error hooks.
  startup.installPageErrorHooks();
  // 5. Error-report upload triggers.
  startup.startErrorReportTriggers();
  // 6. Login form, the two Google sign-in events (background), Google button, sign-out.
  installLogin(startup.loginDeps());
  // 7. Session observer.
  installSessionObserver(startup.sessionDeps(reloadActivations, showConsentDialog));
  // 8. Consent buttons.
  installConsent(startup.consentDeps());
  // 9. Close request of the window (background).
  installCloseRequest(startup.closeDeps());
  // 10. Activation list handlers: the station selector and "Cambiar activación".
  installLoggerHeader(startup.loggerHeaderDeps(reloadActivations));
  // 11. Synchronisation display and its 45 s retry.
  startup.startSyncDisplay();
  // 12. The 1-second UTC clock of the form.
  installClockHandlers();
  startUtcClock();
  // 13. CAT panel handlers and the model catalogue load.
  startup.installCatPanel();
  // 14. QSO form handlers, then the QSO list and ADIF handlers.
  installQsoForm(startup.qsoFormDeps());
  startup.installQsoListHandlers();
  installShortcuts();
  // 15. "Acerca de".
  startup.installAboutDialog();
  // 16. Update handlers and the automatic check 4 s later.
  startup.installUpdateHandlers();
  // 17. Serial port list, once the first screen is ready (the CAT dialog reads it again when opened).
  afterReady(startup.loadPortList);
  // 18. WSJT-X/JTDX: the listener with the saved settings, its status, inbox and dialog.
  startup.installWsjtx();
  // 19. The login view; the session observer replaces it when a session was restored.
  showView('login');
}

start();
markReady();
releaseAfterReady();

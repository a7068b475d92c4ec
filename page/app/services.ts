// The page's services that run whatever view is shown: the console mirrored
// into the host log, the page's error hooks and the error-report uploads, the
// local database with its unclean-exit check, and the window's close request.
import { hostAvailable } from '../host/bridge';
import { sessionStorageOf } from '../platform';
import { loadDatabase } from '../host/sql';
import { destroyWindow, onCloseRequested } from '../host/services';
import { hostLog, installErrorHooks, LogLevel, mirrorConsole, reportFault } from '../diagnostics/eventLog';
import { startReportTriggers } from '../diagnostics/reports';
import { markCleanExit, runStartCheck } from '../local/appSession';
import { setLocalDatabaseLoader } from '../local/database';
import type { CloseDeps } from '../ui/closeRequest';

/** Logs one information line to the host log, fire and forget. */
export function logInfo(message: string): void {
  hostLog(LogLevel.Info, message);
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
    const storage = sessionStorageOf();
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

export function closeDeps(): CloseDeps {
  return {
    onCloseRequested: (handler) =>
      hostAvailable() ? onCloseRequested(handler) : Promise.reject(new Error('sin ventana anfitriona')),
    markCleanExit,
    logInfo,
    destroyWindow,
  };
}

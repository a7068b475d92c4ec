// What diagnostics needs from its surroundings: the host log, the key-value
// storage, host and OS facts, the local report table, the cloud function and
// session, the online indicator, the console and the page's event target.
// The defaults are the real page facilities; tests replace whatever they need
// with configureDiagnostics.
import { callFunction } from '../cloud/store';
import { currentUser, observeSession } from '../cloud/session';
import { osInfo, hostAvailable } from '../host/bridge';
import {
  localStorageOf,
  navigatorOnline,
  pageConsole,
  pageEvents,
  type ConsoleLike,
  type KeyValueStorage,
  type PageEvents,
} from '../platform';
import { appVersion, logToHost, type HostLogRecord } from '../host/services';
import {
  discardPendingReports,
  insertErrorReport,
  listPendingReports,
  markReportSent,
  type ErrorReportRow,
} from '../local/database';

export type { ConsoleLike, KeyValueStorage };

/** The error_reports operations of the local database. */
export interface ReportStore {
  insertErrorReport(id: string, category: string, report: unknown): Promise<void>;
  listPendingReports(): Promise<ErrorReportRow[]>;
  markReportSent(id: string): Promise<void>;
  discardPendingReports(): Promise<number>;
}

/** Where page-wide events ("error", "unhandledrejection", "beforeunload") arrive. */
export type EventSource = PageEvents;

export interface DiagnosticsEnvironment {
  /** Sends one record to the host log; may reject. */
  sendToHostLog(record: HostLogRecord): Promise<unknown>;
  /** The page's key-value storage; throws when it cannot be used at all. */
  storage(): KeyValueStorage;
  /** The program's version as the host reports it. */
  appVersion(): Promise<string>;
  /** The OS platform name and processor architecture; a fact that cannot be read is absent. */
  osFacts(): { platform?: string; arch?: string };
  reports: ReportStore;
  /** Calls the cloud function "reportarErrorDesktop". */
  callReportFunction(payload: unknown): Promise<unknown>;
  /** True while a user is signed in. */
  signedIn(): boolean;
  /** Registers a listener of the session: called with true when a user is (or becomes) signed in. */
  observeSignedIn(listener: (signedIn: boolean) => void): void;
  /** The online indicator now; null when the platform has none. */
  online(): boolean | null;
  /** Registers a listener called whenever the online indicator changes to online. */
  onOnline(listener: () => void): void;
  console(): ConsoleLike;
  /** The page's event target for the fault hooks; null when there is none. */
  pageEvents(): EventSource | null;
  now(): Date;
}

function defaultStorage(): KeyValueStorage {
  // Reading localStorage itself throws when the page's storage is disabled.
  const storage = localStorageOf();
  if (!storage) throw new Error('No hay almacenamiento local');
  return storage;
}

function defaultOsFacts(): { platform?: string; arch?: string } {
  if (!hostAvailable()) return {};
  const os = osInfo();
  return { platform: os.platform, arch: os.arch };
}

export const REPORT_FUNCTION = 'reportarErrorDesktop';

function defaults(): DiagnosticsEnvironment {
  return {
    sendToHostLog: logToHost,
    storage: defaultStorage,
    appVersion,
    osFacts: defaultOsFacts,
    reports: { insertErrorReport, listPendingReports, markReportSent, discardPendingReports },
    callReportFunction: (payload) => callFunction(REPORT_FUNCTION, payload),
    signedIn: () => currentUser() !== null,
    observeSignedIn: (listener) => {
      observeSession((user) => listener(user !== null));
    },
    online: navigatorOnline,
    onOnline: (listener) => pageEvents()?.addEventListener('online', () => listener()),
    console: pageConsole,
    pageEvents,
    now: () => new Date(),
  };
}

let current: DiagnosticsEnvironment = defaults();

/** Replaces some of the facilities (the page's start-up binds the cloud ones; tests use fakes). */
export function configureDiagnostics(overrides: Partial<DiagnosticsEnvironment>): void {
  current = { ...current, ...overrides };
}

export function diagnosticsEnv(): DiagnosticsEnvironment {
  return current;
}

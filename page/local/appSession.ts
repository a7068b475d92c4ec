// Unclean-exit detection. The one app_session row says whether a run is under
// way ("activa"), ended through the orderly close ("cerrada_limpio") or is being
// replaced by an update ("actualizando"). A start that finds "activa" knows the
// previous run never reached its close: crash, kill or power loss.
import { pageConsole } from '../platform';
import * as database from './database';

// The start check's mark of this run as "activa", once made (or failed). The
// run's later marks wait for it: a close or an update asked for while the
// start check still waits on the database would otherwise be marked first and
// then overwritten with "activa", and the next start would report a crash.
let runMarked: Promise<unknown> = Promise.resolve();

/** A mark of the run's state, made after the start check's own mark. */
function afterRunMarked(mark: () => Promise<void>): () => Promise<void> {
  return async () => {
    await runMarked;
    await mark();
  };
}

/** Marks the orderly close ("cerrada_limpio"). */
export const markCleanExit = afterRunMarked(database.markCleanExit);
/** Marks the run as being replaced by an update. */
export const markUpdating = afterRunMarked(database.markUpdating);
/** Takes the update's mark back. */
export const revertUpdating = afterRunMarked(database.revertUpdating);

export const UNCLEAN_EXIT_CATEGORY = 'cierre_inesperado';
export const UNCLEAN_EXIT_MESSAGE = 'Inicio después de cierre inesperado';
export const LOCAL_INIT_FAILED = '[Desktop] No se pudo inicializar la base local:';

/** The log line of a file brought up from an earlier schema version. */
export function schemaUpgradedText(from: number, to: number): string {
  return `[Desktop] Base local actualizada del esquema ${from} al ${to}.`;
}

/** Files a fault: logs "[category] message" at Error and queues a report when consent allows. */
export type ReportFault = (category: string, failure: unknown, extra?: Record<string, unknown>) => unknown;

/** Where the check writes its lines (the page's console, mirrored into the host log). */
export interface StartCheckLog {
  info(message: string): void;
  error(message: string, failure: unknown): void;
}

export interface StartCheckOptions {
  reportFault: ReportFault;
  log?: StartCheckLog;
  /**
   * The page loaded again within the same run (a reload, or a new web process
   * after a crash): the "activa" row is this run's own, not an unclean exit.
   * A function is asked once, after the schema is set up and before this load
   * marks the run "activa": the page's answer reads session storage, whose
   * first use waits on the web engine, so it stays off the start-up's path.
   */
  sameRun?: boolean | (() => boolean);
}

// The page's console; the diagnostics mirror forwards its lines to the host log.
const consoleLog: StartCheckLog = {
  info: (message) => pageConsole().info(message),
  error: (message, failure) => pageConsole().error(message, failure),
};

/**
 * The start check: brings the schema up to date, marks this run "activa", and when the
 * previous run was still "activa" logs and reports the unclean exit once.
 * A failure to set the database up is logged and ends the check without a
 * report. Resolves to whether an unclean exit was found.
 */
export async function runStartCheck(options: StartCheckOptions): Promise<boolean> {
  const log = options.log ?? consoleLog;
  let previousRunActive: boolean;
  let sameRun = false;
  const marking = (async () => {
    const migration = await database.initLocalDatabase();
    // A new file is created at the current version; only an upgrade is news.
    if (migration.from > 0 && migration.from < migration.to) {
      log.info(schemaUpgradedText(migration.from, migration.to));
    }
    sameRun = typeof options.sameRun === 'function' ? options.sameRun() : options.sameRun === true;
    return database.beginAppSession();
  })();
  runMarked = marking.catch(() => undefined);
  try {
    previousRunActive = await marking;
  } catch (e) {
    log.error(LOCAL_INIT_FAILED, e);
    return false;
  }
  if (previousRunActive && !sameRun) {
    log.info(UNCLEAN_EXIT_MESSAGE);
    await options.reportFault(UNCLEAN_EXIT_CATEGORY, new Error(UNCLEAN_EXIT_MESSAGE));
  }
  return previousRunActive;
}

// Typed wrappers of the host services other than SQL.
import { invoke, listen, type Unlisten } from './bridge';
import { HOST_EVENTS, type DownloadOutcome } from './events';

export type LogLevelNumber = 1 | 2 | 3 | 4 | 5;

export interface HostLogRecord {
  level: LogLevelNumber;
  message: string;
  location?: string;
  file?: string;
  line?: number;
  keyValues?: Record<string, string>;
}

/** One record into the host log (target "webview:" + location). */
export function logToHost(record: HostLogRecord): Promise<null> {
  return invoke<null>('log.log', { ...record });
}

/** Opens an address in the system browser (the host admits only its allowed prefixes). */
export function openUrl(url: string): Promise<null> {
  return invoke<null>('opener.open_url', { url });
}

/** Shows a file or folder in the system file manager. */
export function revealItemInDir(path: string): Promise<null> {
  return invoke<null>('opener.reveal_item_in_dir', { paths: [path] });
}

/** The folder of the host log file. */
export function logDir(): Promise<string> {
  return invoke<string>('path.log_dir');
}

/** The application version, e.g. "0.1.3". */
export function appVersion(): Promise<string> {
  return invoke<string>('app.version');
}

/** Ends the application in the ordinary way and starts it anew. */
export function restartApp(): Promise<null> {
  return invoke<null>('process.restart');
}

/** Closes the page's own window without a further close request. */
export function destroyWindow(): Promise<null> {
  return invoke<null>('window.destroy');
}

/**
 * Registers the page's handler of the window's close request. While one is
 * registered the host does not close the window by itself.
 */
export async function onCloseRequested(handler: () => void | Promise<void>): Promise<Unlisten> {
  const unlisten = await listen<null>(HOST_EVENTS.windowCloseRequested, () => {
    void handler();
  });
  await invoke<null>('window.on_close_requested', { enabled: true });
  return () => {
    unlisten();
    void invoke<null>('window.on_close_requested', { enabled: false });
  };
}

/** Registers the handler of every saved (or failed) download the page offered. */
export function onDownloadFinished(handler: (outcome: DownloadOutcome) => void): Promise<Unlisten> {
  return listen<DownloadOutcome>(HOST_EVENTS.downloadFinished, (event) => handler(event.payload));
}

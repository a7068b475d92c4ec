// Typed wrappers of the host's updater service.
import { invoke, listen } from './bridge';

/** An update the host found; `rid` names it in the later calls. */
export interface HostUpdate {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  /** Installed by the system's package manager: it updates the program, the host installs nothing. */
  packageManaged?: boolean;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** The update manifest check: null when the running version is current. */
export function checkForUpdate(): Promise<HostUpdate | null> {
  return invoke<HostUpdate | null>('updater.check');
}

let channelSeq = 0;

/**
 * Downloads, verifies and starts installing the update, passing its progress
 * events on. Resolves once installed; rejects with the host's text.
 */
export async function downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  channelSeq += 1;
  const channel = `updater://progress/${rid}/${channelSeq}`;
  const unlisten = await listen<DownloadEvent>(channel, (event) => onEvent(event.payload));
  try {
    await invoke<null>('updater.download_and_install', { rid, channel });
  } finally {
    unlisten();
  }
}

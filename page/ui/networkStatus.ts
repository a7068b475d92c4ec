// The network chip and "Sincronizar": the connection and the number of QSOs
// The network chip and "Sincronizar": the connection and the number of QSOs
// waiting in the local queue, the queue listener, the online/offline handlers,
// the 45 s retry while anything is pending, and the steady refresh of the
// list's cloud half (its changes every 30 s, all of it every 10 minutes, so
// that deletions made elsewhere are noticed).
import { Coalescer, QuietScheduler } from '../local/coalescer';
import { elements } from './ids';
import { state } from './state';

export const SYNC_RETRY_MS = 45_000;
/** Queue changes are taken up once they pause this long (at most QUEUE_CHANGE_MAX_WAIT_MS after the first). */
export const QUEUE_CHANGE_QUIET_MS = 100;
export const QUEUE_CHANGE_MAX_WAIT_MS = 1000;
export const CLOUD_REFRESH_MS = 30_000;
/** Every how many refreshes the whole list is read again. */
export const FULL_RELOAD_EVERY = 20;

/** What the list does when the queue or the cloud may have changed. */
export interface ListRefresh {
  queueChanged(): Promise<unknown>;
  /** Reads the cloud's changes since the last read, or (full) everything again. */
  refreshCloud(full: boolean): Promise<unknown>;
}

export interface OnlineSource {
  isOnline(): boolean;
  onChange(callback: (online: boolean) => void): unknown;
}

export interface NetworkDeps {
  online: OnlineSource;
  countUnsyncedQsos(): Promise<number>;
  syncPendingQsos(): Promise<unknown>;
  setQueueListener(listener: (() => void) | null): void;
  /**
   * Whether the operator's saves are on their way to the local queue: the
   * reads a queue change asks for wait until they pause.
   */
  savesUnderWay?(): boolean;
}

let deps: NetworkDeps | null = null;
let syncing = false;
let retryTimer: ReturnType<typeof setInterval> | null = null;
let queueChanges: QuietScheduler | null = null;
let refreshTimer: ReturnType<typeof setInterval> | null = null;
let list: ListRefresh | null = null;

/** "Conectado · 1 pendiente", "Sin conexión · 3 pendientes". */
export function networkText(online: boolean, pending: number): string {
  return `${online ? 'Conectado' : 'Sin conexión'} · ${pending} pendiente${pending === 1 ? '' : 's'}`;
}

/** Draws the chip and the "Sincronizar" button from the connection and `pendingCount`. */
export function renderNetworkStatus(): void {
  const el = elements();
  const online = deps?.online.isOnline() ?? true;
  const n = state.pendingCount;
  const chip = el['net-status-text'];
  chip.textContent = networkText(online, n);
  chip.className = `status ${online ? 'connected' : 'error'}`;
  if (syncing) return;
  const button = el['btn-sincronizar'];
  button.textContent = n > 0 ? `Sincronizar (${n})` : 'Sincronizado';
  button.disabled = !(online && n > 0);
}

async function readPendingCount(): Promise<void> {
  if (!deps) return;
  try {
    state.pendingCount = await deps.countUnsyncedQsos();
  } catch (e) {
    console.error('[Desktop] No se pudo leer la cola local:', e);
  }
  renderNetworkStatus();
}

/** Counts are folded together: a burst of queue changes reads the count once or twice, not once each. */
let countReads = new Coalescer(readPendingCount);

/** Re-reads the queue's count; a failing read keeps the old one. */
export function refreshPendingCount(): Promise<void> {
  return countReads.request();
}

async function syncByHand(): Promise<void> {
  if (!deps) return;
  const button = elements()['btn-sincronizar'];
  syncing = true;
  button.disabled = true;
  button.textContent = 'Sincronizando…';
  try {
    await deps.syncPendingQsos();
  } catch (e) {
    console.error('[Desktop] Sincronización manual:', e);
  } finally {
    syncing = false;
  }
  await Promise.all([refreshPendingCount(), list?.refreshCloud(false)]);
}

function syncInBackground(): void {
  deps?.syncPendingQsos().catch((e: unknown) => console.error('[Desktop] Sincronización de la cola:', e));
}

/** Registers the queue listener, the handlers and the retry timer, then draws the chip. */
export function installNetworkStatus(networkDeps: NetworkDeps, listRefresh: ListRefresh): void {
  deps = networkDeps;
  list = listRefresh;
  countReads = new Coalescer(readPendingCount);
  // A burst of queue changes (quick saves, each upload's start and end) is
  // taken up once, when it pauses (at most QUEUE_CHANGE_MAX_WAIT_MS after it
  // began, unless saves are still under way): the reads stay out of the saves' way.
  queueChanges?.cancel();
  const changes = new QuietScheduler(
    () => {
      // A run of saves under way: their statements and the form come first,
      // the recount and the redraw once they pause (asked again until then).
      if (networkDeps.savesUnderWay?.() === true) {
        changes.request();
        return;
      }
      void refreshPendingCount();
      void listRefresh.queueChanged();
    },
    QUEUE_CHANGE_QUIET_MS,
    QUEUE_CHANGE_MAX_WAIT_MS,
  );
  queueChanges = changes;
  networkDeps.setQueueListener(() => changes.request());
  networkDeps.online.onChange((online) => {
    renderNetworkStatus();
    if (online) {
      syncInBackground();
      void listRefresh.refreshCloud(false);
    }
  });
  elements()['btn-sincronizar'].addEventListener('click', () => void syncByHand());
  if (retryTimer !== null) clearInterval(retryTimer);
  retryTimer = setInterval(() => {
    if (networkDeps.online.isOnline() && state.pendingCount > 0) {
      syncInBackground();
    }
  }, SYNC_RETRY_MS);
  if (refreshTimer !== null) clearInterval(refreshTimer);
  let refreshes = 0;
  refreshTimer = setInterval(() => {
    if (!networkDeps.online.isOnline()) return;
    refreshes += 1;
    void listRefresh.refreshCloud(refreshes % FULL_RELOAD_EVERY === 0);
  }, CLOUD_REFRESH_MS);
  renderNetworkStatus();
  void refreshPendingCount();
}

/** Stops the retry timer (tests). */
export function stopNetworkStatus(): void {
  queueChanges?.cancel();
  queueChanges = null;
  if (retryTimer !== null) clearInterval(retryTimer);
  if (refreshTimer !== null) clearInterval(refreshTimer);
  retryTimer = null;
  refreshTimer = null;
  list = null;
  deps = null;
  syncing = false;
}

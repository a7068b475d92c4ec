// The QSO list of the open activation: the cloud's QSOs of the selected station
// merged with every local queue row of the activation, the filter, and the
// wiring of the list's buttons, the delete dialog, ADIF and the network chip.
//
// The list never holds up the operator. It keeps what it last read (the
// cloud's QSOs, the queue rows, the deletions not yet in the cloud) for the
// activation and station it was read for, and redraws from that:
// - a save shows its own QSO at once (showSavedQso), without a read;
// - a queue change re-reads the local queue (fast), and the cloud a little
//   later, once for a burst of changes;
// - reads are folded together: at most one of each kind under way and one
//   waiting, whatever the number of requests;
// - a read that comes back after the activation or station changed is dropped.
import { Coalescer } from '../local/coalescer';
import { installAdifActions, type AdifDeps } from './adifActions';
import { installDeleteDialog, openDeleteDialog, type DeleteDeps } from './deleteDialog';
import { installNetworkStatus, type NetworkDeps } from './networkStatus';
import { renderQsoList as drawList } from './qsoListRender';
import { state } from './state';
import type { LoggerQso, QsoListItem } from './types';

/** A local queue row as the list reads it. */
export interface QueueRow {
  id: string;
  payload_json: string;
  estado_sync: string;
  ultimo_error: string | null;
}

export type CloudQso = Record<string, unknown> & { id: string };

export interface QsoListDeps extends Omit<DeleteDeps, 'loadQsoList'>, Omit<AdifDeps, 'loadQsoList'> {
  listStationQsos(activationId: string, callsign: string): Promise<CloudQso[]>;
  listLocalQsos(activationId: string): Promise<QueueRow[]>;
  /** The ids of the activation's QSOs deleted here whose deletion the cloud has not had yet. */
  listRecordedDeletes(activationId: string): Promise<string[]>;
  startEdit(item: QsoListItem): void;
  checkDuplicate(): void;
}

let deps: QsoListDeps | null = null;

function readPayload(json: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(json);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/**
 * Merges the station's cloud QSOs (newest first) with the activation's queue
 * rows: the other rows come first, in their order, then the cloud's items.
 * A row whose QSO is in the cloud lends it its state and error; while the row
 * is not synchronised it holds a newer version than the cloud (an edit not
 * yet applied), so its values are shown. QSOs deleted here leave the list at
 * once, before the cloud has deleted them.
 */
export function mergeQsoList(
  cloud: readonly CloudQso[],
  rows: readonly QueueRow[],
  deleted: ReadonlySet<string> = new Set(),
): QsoListItem[] {
  const cloudItems: QsoListItem[] = cloud
    .filter((qso) => !deleted.has(qso.id))
    .map((qso) => ({ ...qso, estadoSync: 'sincronizado' }));
  const byId = new Map(cloudItems.map((item, index) => [item.id, index]));
  const localOnly: QsoListItem[] = [];
  for (const row of rows) {
    const record = readPayload(row.payload_json);
    if (!record || deleted.has(row.id)) continue;
    const index = byId.get(row.id);
    if (index !== undefined) {
      const known = cloudItems[index]!;
      const values = row.estado_sync === 'sincronizado' ? {} : record;
      cloudItems[index] = {
        ...known,
        ...values,
        id: row.id,
        estadoSync: row.estado_sync,
        ultimoError: row.ultimo_error,
      };
    } else {
      localOnly.push({ ...record, id: row.id, estadoSync: row.estado_sync, ultimoError: row.ultimo_error });
    }
  }
  return [...localOnly, ...cloudItems];
}

const rowActions = {
  edit: (item: QsoListItem) => deps?.startEdit(item),
  remove: (item: QsoListItem) => openDeleteDialog(item),
};

export function renderQsoList(): void {
  drawList(rowActions);
}

// ---------------------------------------------------------------------------
// What the list last read, for which activation and station

interface ListData {
  activationId: string;
  station: string;
  cloud: CloudQso[];
  rows: QueueRow[];
  deleted: Set<string>;
  /** The number of the local read (or save) the rows come from; older reads are dropped. */
  rowsSeq: number;
}

let data: ListData | null = null;
let localSeq = 0;

interface ListKey {
  activationId: string;
  station: string;
}

function currentKey(): ListKey | null {
  const entry = state.selectedActivation;
  const station = state.selectedStation;
  return entry && station ? { activationId: entry.id, station } : null;
}

function isCurrent(key: ListKey): boolean {
  const now = currentKey();
  return now !== null && now.activationId === key.activationId && now.station === key.station;
}

/** The data for `key`: what was read for it, or an empty start when the list showed something else. */
function dataFor(key: ListKey): ListData {
  if (!data || data.activationId !== key.activationId || data.station !== key.station) {
    data = { ...key, cloud: [], rows: [], deleted: new Set(), rowsSeq: 0 };
  }
  return data;
}

function draw(): void {
  if (!data) return;
  state.qsoList = mergeQsoList(data.cloud, data.rows, data.deleted);
  renderQsoList();
  deps?.checkDuplicate();
}

/** Reads the activation's queue rows and deletions into the data; false when the read is stale on arrival. */
async function readLocal(d: QsoListDeps, key: ListKey): Promise<boolean> {
  const seq = ++localSeq;
  let rows: QueueRow[] = [];
  let deleted: string[] = [];
  try {
    [rows, deleted] = await Promise.all([d.listLocalQsos(key.activationId), d.listRecordedDeletes(key.activationId)]);
  } catch (e) {
    console.error('[Desktop] No se pudo leer la cola local de QSOs:', e);
  }
  if (!isCurrent(key)) return false;
  const target = dataFor(key);
  if (seq > target.rowsSeq) {
    target.rows = rows;
    target.deleted = new Set(deleted);
    target.rowsSeq = seq;
  }
  return true;
}

async function reloadAll(): Promise<void> {
  const key = currentKey();
  if (!deps || !key) return;
  const d = deps;
  let cloud: CloudQso[] = [];
  try {
    cloud = await d.listStationQsos(key.activationId, key.station);
  } catch (e) {
    console.error('[Desktop] No se pudo cargar la planilla de QSOs (servidor):', e);
  }
  // The queue is read after the cloud, so that it is the newer of the two.
  if (!(await readLocal(d, key))) return;
  dataFor(key).cloud = cloud;
  draw();
}

async function reloadLocal(): Promise<void> {
  const key = currentKey();
  if (!deps || !key) return;
  if (await readLocal(deps, key)) draw();
}

let fullReload = new Coalescer(reloadAll);
let localRefresh = new Coalescer(reloadLocal);

/**
 * Reads the cloud and the queue, merges and draws; never fails outwards.
 * Requests are folded together (one read under way, one waiting); the promise
 * resolves once a read that started after the request has drawn.
 */
export function loadQsoList(): Promise<void> {
  return fullReload.request();
}

/** Re-reads only the local queue and redraws with the cloud's QSOs last read. */
export function refreshLocalQsos(): Promise<void> {
  return localRefresh.request();
}

/** Shows a QSO just saved in the queue ("pendiente"), at once, when it belongs to the list shown. */
export function showSavedQso(activationId: string, qsoId: string, qso: LoggerQso): void {
  const key = currentKey();
  if (!key || key.activationId !== activationId || !data || data.activationId !== activationId) return;
  if (data.station !== key.station) return;
  data.rows = [
    ...data.rows.filter((row) => row.id !== qsoId),
    { id: qsoId, payload_json: JSON.stringify(qso), estado_sync: 'pendiente', ultimo_error: null },
  ];
  // A read that started before this save knows nothing of it.
  data.rowsSeq = ++localSeq;
  draw();
}

/** How long after a queue change the cloud's QSOs are read again; changes meanwhile share that read. */
export const CLOUD_REFRESH_DELAY_MS = 2000;
let cloudRefreshTimer: ReturnType<typeof setTimeout> | null = null;

/**
 * A queue change: the list redraws from the local queue at once, and reads
 * the cloud a little later, once for a whole burst of changes (the QSOs of
 * this machine are already drawn from their rows; the cloud adds those logged
 * elsewhere and what the platform changed).
 */
function onQueueChange(): Promise<unknown> {
  if (!state.selectedActivation) return Promise.resolve();
  if (cloudRefreshTimer === null) {
    cloudRefreshTimer = setTimeout(() => {
      cloudRefreshTimer = null;
      void loadQsoList();
    }, CLOUD_REFRESH_DELAY_MS);
  }
  return refreshLocalQsos();
}

/** Installs the network chip, the queue listener (which updates the list) and the 45 s retry. */
export function startSyncDisplay(networkDeps: NetworkDeps): void {
  installNetworkStatus(networkDeps, onQueueChange);
}

/** Installs the filter, the list's buttons and the delete dialog. */
export function installQsoList(listDeps: QsoListDeps): void {
  deps = listDeps;
  data = null;
  if (cloudRefreshTimer !== null) clearTimeout(cloudRefreshTimer);
  cloudRefreshTimer = null;
  fullReload = new Coalescer(reloadAll);
  localRefresh = new Coalescer(reloadLocal);
  const filter = document.getElementById('qso-filtro-cazador') as HTMLInputElement;
  filter.addEventListener('input', () => {
    state.qsoFilter = filter.value.trim();
    renderQsoList();
  });
  installDeleteDialog({ ...listDeps, loadQsoList: refreshLocalQsos });
  installAdifActions({ ...listDeps, loadQsoList });
}

// The QSO list of the open activation: the cloud's QSOs of the selected station
// merged with every local queue row of the activation, the filter, and the
// wiring of the list's buttons, the delete dialog, ADIF and the network chip.
//
// The list never holds up the operator. It keeps what it last read (the
// cloud's QSOs, the queue rows, the deletions not yet in the cloud) for the
// activation and station it was read for, and redraws from that:
// - a save shows its own QSO at once (showSavedQso), without a read;
// - a queue change re-reads the local queue only; an upload that ends patches
//   the cloud's copy from the row it sent, so a save, an edit or a
//   synchronisation reads nothing from the cloud;
// - other operators' changes arrive by reading only the documents changed
//   since the newest change seen (refreshCloudQsos: on a steady timer and on
//   "Sincronizar"), with a full read now and then for deletions;
// - reads are folded together: at most one of each kind under way and one
//   waiting, whatever the number of requests;
// - a read that comes back after the activation or station changed is dropped.
import { Coalescer } from '../local/coalescer';
import { installAdifActions, type AdifDeps } from './adifActions';
import { installDeleteDialog, openDeleteDialog, type DeleteDeps } from './deleteDialog';
import { elements } from './ids';
import { followListPlace } from './listPlace';
import { installNetworkStatus, type NetworkDeps } from './networkStatus';
import { latestChange, patchCloudQsos } from './qsoListCloud';
import { renderQsoList as drawList } from './qsoListRender';
import { state } from './state';
import type { LoggerQso } from '../local/loggerQso';
import type { QsoListItem } from './types';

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
  /** The activation's QSOs (any station, deleted ones too) changed after `after` (null: ever). */
  listQsosUpdatedAfter(activationId: string, after: unknown): Promise<CloudQso[]>;
  listLocalQsos(activationId: string): Promise<QueueRow[]>;
  /** The ids of the activation's QSOs deleted here whose deletion the cloud has not had yet. */
  listRecordedDeletes(activationId: string): Promise<string[]>;
  startEdit(item: QsoListItem): void;
  checkDuplicate(): void;
}

let deps: QsoListDeps | null = null;

function parsePayload(json: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(json);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/**
 * Payloads already read, by row id, with the text they were read from. Every
 * redraw merges every row of the activation; parsing thousands of unchanged
 * payloads again on each save would make a save cost more the bigger the
 * activation. The records are shared and never changed (the merge copies them).
 */
const PAYLOADS_KEPT = 100_000;
const payloads = new Map<string, { json: string; record: Record<string, unknown> | null }>();

function readPayload(id: string, json: string): Record<string, unknown> | null {
  const known = payloads.get(id);
  if (known && known.json === json) return known.record;
  if (payloads.size >= PAYLOADS_KEPT) payloads.clear();
  const record = parsePayload(json);
  payloads.set(id, { json, record });
  return record;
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
    const record = readPayload(row.id, row.payload_json);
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
  /** Whether a full read of the cloud has come in for this key. */
  cloudRead: boolean;
  /** The newest `actualizadoEn` seen in the cloud (null: none yet). */
  cloudSince: unknown;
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
    data = { ...key, cloud: [], cloudRead: false, cloudSince: null, rows: [], deleted: new Set(), rowsSeq: 0 };
    payloads.clear();
  }
  return data;
}

function draw(): void {
  if (!data) return;
  state.qsoList = mergeQsoList(data.cloud, data.rows, data.deleted);
  renderQsoList();
  deps?.checkDuplicate();
}

/**
 * The cloud's QSOs with the rows whose upload ended since `before` applied: a
 * row that was waiting and is now "sincronizado" holds what the cloud stored
 * (an edit included), so the cloud's copy is patched from it, not read again.
 */
function patchFromUploads(cloud: CloudQso[], before: readonly QueueRow[], after: readonly QueueRow[]): CloudQso[] {
  const waiting = new Set(before.filter((row) => row.estado_sync !== 'sincronizado').map((row) => row.id));
  if (waiting.size === 0) return cloud;
  const uploaded = new Map<string, Record<string, unknown>>();
  for (const row of after) {
    if (row.estado_sync !== 'sincronizado' || !waiting.has(row.id)) continue;
    const record = readPayload(row.id, row.payload_json);
    if (record) uploaded.set(row.id, record);
  }
  if (uploaded.size === 0 || !cloud.some((qso) => uploaded.has(qso.id))) return cloud;
  return cloud.map((qso) => {
    const record = uploaded.get(qso.id);
    return record ? { ...qso, ...record, id: qso.id } : qso;
  });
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
    target.cloud = patchFromUploads(target.cloud, target.rows, rows);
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
  const target = dataFor(key);
  target.cloud = cloud;
  target.cloudRead = true;
  target.cloudSince = latestChange(cloud, target.cloudSince);
  draw();
}

/** Reads what changed in the cloud since the newest change seen and patches the list; a full read when none was made yet. */
async function refreshCloud(): Promise<void> {
  const key = currentKey();
  if (!deps || !key) return;
  const known = dataFor(key);
  if (!known.cloudRead) {
    await fullReload.request();
    return;
  }
  let changed: CloudQso[];
  try {
    changed = await deps.listQsosUpdatedAfter(key.activationId, known.cloudSince);
  } catch (e) {
    console.error('[Desktop] No se pudo actualizar la planilla de QSOs (servidor):', e);
    return;
  }
  if (!isCurrent(key)) return;
  const target = dataFor(key);
  target.cloudSince = latestChange(changed, target.cloudSince);
  if (changed.length === 0) return;
  target.cloud = patchCloudQsos(target.cloud, changed, key.station);
  draw();
}

async function reloadLocal(): Promise<void> {
  const key = currentKey();
  if (!deps || !key) return;
  if (await readLocal(deps, key)) draw();
}

let fullReload = new Coalescer(reloadAll);
let localRefresh = new Coalescer(reloadLocal);
let cloudRefresh = new Coalescer(refreshCloud);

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

/** Reads only the cloud's changes since the newest one seen, and redraws when there were any. */
export function refreshCloudQsos(): Promise<void> {
  return cloudRefresh.request();
}

/** Shows a QSO just saved in the queue ("pendiente"), at once, when it belongs to the list shown. */
export function showSavedQso(activationId: string, qsoId: string, qso: LoggerQso): void {
  showSavedQsos(activationId, [{ qsoId, qso }]);
}

/** Shows several QSOs just saved together, with one redraw. */
export function showSavedQsos(activationId: string, entries: ReadonlyArray<{ qsoId: string; qso: LoggerQso }>): void {
  const key = currentKey();
  if (!key || key.activationId !== activationId || !data || data.activationId !== activationId) return;
  if (data.station !== key.station) return;
  const ids = new Set(entries.map((e) => e.qsoId));
  data.rows = [
    ...data.rows.filter((row) => !ids.has(row.id)),
    ...entries.map((e) => ({
      id: e.qsoId,
      payload_json: JSON.stringify(e.qso),
      estado_sync: 'pendiente' as const,
      ultimo_error: null,
    })),
  ];
  // A read that started before this save knows nothing of it.
  data.rowsSeq = ++localSeq;
  draw();
}

/**
 * Installs the network chip, the queue listener (which re-reads the local
 * queue), the 45 s retry and the steady refresh of the cloud's changes.
 */
export function startSyncDisplay(networkDeps: NetworkDeps): void {
  installNetworkStatus(networkDeps, {
    queueChanged: () => (state.selectedActivation ? refreshLocalQsos() : Promise.resolve()),
    refreshCloud: (full) =>
      state.selectedActivation ? (full ? loadQsoList() : refreshCloudQsos()) : Promise.resolve(),
  });
}

/** Installs the filter, the list's buttons and the delete dialog. */
export function installQsoList(listDeps: QsoListDeps): void {
  deps = listDeps;
  data = null;
  payloads.clear();
  fullReload = new Coalescer(reloadAll);
  localRefresh = new Coalescer(reloadLocal);
  cloudRefresh = new Coalescer(refreshCloud);
  const filter = document.getElementById('qso-filtro-cazador') as HTMLInputElement;
  followListPlace(elements()['qso-tabla-body'], filter);
  filter.addEventListener('input', () => {
    state.qsoFilter = filter.value.trim();
    renderQsoList();
  });
  installDeleteDialog({ ...listDeps, loadQsoList: refreshLocalQsos });
  installAdifActions({ ...listDeps, loadQsoList });
}

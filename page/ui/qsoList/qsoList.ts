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
import { Coalescer } from '../../local/coalescer';
import { installAdifActions, type AdifDeps } from './adifActions';
import { installDeleteDialog, openDeleteDialog, type DeleteDeps } from './deleteDialog';
import { elements } from '../ids';
import { followListPlace } from './listPlace';
import { installNetworkStatus, type NetworkDeps } from '../networkStatus';
import { latestChange, patchCloudQsos } from './qsoListCloud';
import { forgetPayloads, mergeIndexed, patchMerged, readPayload, type MergedList } from './qsoListMerge';
import { renderQsoList as drawList } from './qsoListRender';
import { state } from '../state';
import { compareQsosNewestFirst, sortQsosNewestFirst } from '../../cloud/model';
import type { QsoRecord } from '../../cloud/records';
import type { LoggerQso } from '../../local/loggerQso';
import type { QsoListItem } from '../types';

/** A local queue row as the list reads it. */
export interface QueueRow {
  id: string;
  payload_json: string;
  estado_sync: string;
  ultimo_error: string | null;
}

/** A QSO of the station as the cloud holds it. */
export type CloudQso = QsoRecord;

/** Queue rows as read: whole or the changed ones, the activation's row count, the counter's step (null: none). */
export interface LocalQsoRead {
  rows: QueueRow[];
  total: number;
  mark: number | null;
}

export interface QsoListDeps
  extends Omit<DeleteDeps, 'loadQsoList' | 'deletedHere' | 'deletionRefused'>, Omit<AdifDeps, 'loadQsoList'> {
  listStationQsos(activationId: string, callsign: string): Promise<CloudQso[]>;
  /** The activation's QSOs (any station, deleted ones too) changed after `after` (null: ever). */
  listQsosUpdatedAfter(activationId: string, after: unknown): Promise<CloudQso[]>;
  listLocalQsos(activationId: string): Promise<QueueRow[]>;
  /**
   * The activation's queue rows with the change counter's step they reach:
   * all of them (`mark` null) or only those changed after `mark`. When given,
   * it replaces listLocalQsos, and the list reads only what changed.
   */
  readLocalQsos?(activationId: string, mark: number | null): Promise<LocalQsoRead>;
  /** The ids of the activation's QSOs deleted here whose deletion the cloud has not had yet. */
  listRecordedDeletes(activationId: string): Promise<string[]>;
  startEdit(item: QsoListItem): void;
  checkDuplicate(): void;
}

let deps: QsoListDeps | null = null;

export { mergeQsoList } from './qsoListMerge';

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
  /** The queue rows, in the order first saved, and the index of each. */
  rows: QueueRow[];
  rowAt: Map<string, number>;
  /** The change counter's step the rows reach (null: read them whole next time). */
  localMark: number | null;
  deleted: Set<string>;
  /**
   * QSOs deleted here whose deletion the cloud has had: left out of the
   * cloud's QSOs the list holds, and of any read of them that comes later
   * (one that went out before the deletion would bring them back).
   */
  gone: Set<string>;
  /** The number of the local read (or save) the rows come from; older reads are dropped. */
  rowsSeq: number;
  /** Rows shown from a save that no read has brought yet: they sit where the save put them. */
  unread: Set<string>;
  /** The merged list, patched as rows change; null when it must be merged whole. */
  merged: MergedList | null;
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

function dataOf(key: ListKey): ListData | null {
  return data && data.activationId === key.activationId && data.station === key.station ? data : null;
}

/** The data for `key`: what was read for it, or an empty start when the list showed something else. */
function dataFor(key: ListKey): ListData {
  const known = dataOf(key);
  if (known) return known;
  data = {
    ...key,
    cloud: [],
    cloudRead: false,
    cloudSince: null,
    rows: [],
    rowAt: new Map(),
    localMark: null,
    deleted: new Set(),
    gone: new Set(),
    rowsSeq: 0,
    unread: new Set(),
    merged: null,
  };
  forgetPayloads();
  return data;
}

function draw(): void {
  if (!data) return;
  data.merged ??= mergeIndexed(data.cloud, data.rows, data.deleted);
  state.qsoList = data.merged.items;
  renderQsoList();
  deps?.checkDuplicate();
}

function indexRows(rows: readonly QueueRow[]): Map<string, number> {
  const at = new Map<string, number>();
  rows.forEach((row, i) => at.set(row.id, i));
  return at;
}

/**
 * The cloud's QSOs with the rows whose upload ended since `before` applied: a
 * row that is now "sincronizado" after it was waiting, or with another payload
 * than the list held (an edit uploaded between two reads), holds what the
 * cloud stored, so the cloud's copy is patched from it, not read again. Rows
 * read as the changes since the last read (`changesOnly`) were all just
 * written, so each one "sincronizado" counts, also one new to the list (an
 * edit of a QSO known from the cloud only). `uploaded` receives the patched
 * copies; the list is sorted again when a date or time changed (`moved`).
 */
function patchFromUploads(
  cloud: CloudQso[],
  before: (id: string) => QueueRow | undefined,
  after: readonly QueueRow[],
  changesOnly: boolean,
  uploaded = new Map<string, CloudQso>(),
): { cloud: CloudQso[]; moved: boolean } {
  const records = new Map<string, Record<string, unknown>>();
  for (const row of after) {
    if (row.estado_sync !== 'sincronizado') continue;
    const was = before(row.id);
    const written =
      changesOnly ||
      (was !== undefined && (was.estado_sync !== 'sincronizado' || was.payload_json !== row.payload_json));
    if (!written) continue;
    const record = readPayload(row.id, row.payload_json);
    if (record) records.set(row.id, record);
  }
  if (records.size === 0 || !cloud.some((qso) => records.has(qso.id))) return { cloud, moved: false };
  let moved = false;
  const patchedList = cloud.map((qso) => {
    const record = records.get(qso.id);
    if (!record) return qso;
    const patched = { ...qso, ...record, id: qso.id };
    if (compareQsosNewestFirst(qso, patched) !== 0) moved = true;
    uploaded.set(qso.id, patched);
    return patched;
  });
  return { cloud: moved ? sortQsosNewestFirst(patchedList) : patchedList, moved };
}

/**
 * A QSO deleted here leaves the cloud's QSOs the list holds at once and for
 * good: the cloud may have deleted it before the list reads the recorded
 * deletion, and a read made before that would bring it back.
 */
function deletedHere(qsoId: string): void {
  refusedDeletions.delete(qsoId);
  if (!data) return;
  data.gone.add(qsoId);
  data.cloud = withoutGone(data, data.cloud);
  data.merged = null;
}

/** Deletions asked for here that the cloud refused: their QSOs are listed again. */
const refusedDeletions = new Set<string>();

/** The cloud refused the deletion of a QSO: when its deletion is no longer recorded, the QSO shows again. */
function deletionRefused(qsoId: string): Promise<void> {
  // Not to be taken for a deletion the cloud has had when the list sees it
  // is no longer recorded.
  refusedDeletions.add(qsoId);
  // The QSO was taken out of the list's copy of the cloud, which still has
  // it: it is read again.
  return data?.gone.delete(qsoId) ? fullReload.request() : Promise.resolve();
}

/**
 * Takes the recorded deletions of a new read: one that is no longer recorded
 * was had by the cloud (unless it refused it), so its QSO leaves the cloud's
 * QSOs the list holds for good.
 */
function settleDeletions(target: ListData, recorded: readonly string[]): void {
  const still = new Set(recorded);
  let settled = false;
  for (const id of target.deleted) {
    if (still.has(id) || refusedDeletions.delete(id)) continue;
    target.gone.add(id);
    settled = true;
  }
  target.deleted = still;
  if (settled) target.cloud = withoutGone(target, target.cloud);
}

/** `cloud` without the QSOs deleted here that the cloud has had. */
function withoutGone(target: ListData, cloud: CloudQso[]): CloudQso[] {
  return target.gone.size === 0 ? cloud : cloud.filter((qso) => !target.gone.has(qso.id));
}

/** The queue rows of an activation: whole (`mark` null) or those changed after `mark`. */
async function readRows(d: QsoListDeps, activationId: string, mark: number | null): Promise<LocalQsoRead> {
  if (d.readLocalQsos) return d.readLocalQsos(activationId, mark);
  const rows = await d.listLocalQsos(activationId);
  return { rows, total: rows.length, mark: null };
}

const sameSet = (a: ReadonlySet<string>, b: readonly string[]): boolean =>
  a.size === b.length && b.every((id) => a.has(id));

/**
 * Reads the activation's queue rows and deletions into the data; false when
 * the read is stale on arrival. Once the rows were read whole, only the rows
 * changed since are read (when the queue can be read that way) and patched
 * into the rows and the merged list; a count of the rows that does not match
 * (rows deleted) reads them whole again.
 */
async function readLocal(d: QsoListDeps, key: ListKey, whole = false): Promise<boolean> {
  const seq = ++localSeq;
  const held = dataOf(key);
  const mark = whole ? null : (held?.localMark ?? null);
  let read: LocalQsoRead | null = null;
  let deleted: string[] = [];
  try {
    [read, deleted] = await Promise.all([readRows(d, key.activationId, mark), d.listRecordedDeletes(key.activationId)]);
  } catch (e) {
    console.error('[Desktop] No se pudo leer la cola local de QSOs:', e);
  }
  if (!isCurrent(key)) return false;
  const target = dataFor(key);
  if (seq <= target.rowsSeq) return true;
  if (mark === null) {
    const rows = read?.rows ?? [];
    const before = new Map(target.rows.map((row) => [row.id, row]));
    target.cloud = patchFromUploads(target.cloud, (id) => before.get(id), rows, false).cloud;
    target.rows = rows;
    target.rowAt = indexRows(rows);
    target.localMark = read?.mark ?? null;
    // A failed read keeps the deletions held (nothing is known of them).
    if (read) settleDeletions(target, deleted);
    target.rowsSeq = seq;
    target.unread.clear();
    target.merged = null;
    return true;
  }
  // A failed read of the changes keeps what is held; a reader that lost what it held reads whole.
  if (!read) return true;
  if (target !== held) return readLocal(d, key, true);
  const uploaded = new Map<string, CloudQso>();
  const patched = patchFromUploads(
    target.cloud,
    (id) => {
      const at = target.rowAt.get(id);
      return at === undefined ? undefined : target.rows[at];
    },
    read.rows,
    true,
    uploaded,
  );
  target.cloud = patched.cloud;
  if (patched.moved) target.merged = null;
  const added = new Set<string>();
  for (const row of read.rows) {
    const at = target.rowAt.get(row.id);
    if (at !== undefined) {
      target.rows[at] = row;
    } else {
      target.rowAt.set(row.id, target.rows.length);
      target.rows.push(row);
      added.add(row.id);
    }
  }
  if (added.size > 0 && target.unread.size > 0) putInQueueOrder(target, read.rows, added);
  for (const row of read.rows) target.unread.delete(row.id);
  target.localMark = read.mark;
  target.rowsSeq = seq;
  if (target.rows.length !== read.total) {
    target.merged = null;
    return readLocal(d, key, true);
  }
  if (!sameSet(target.deleted, deleted)) {
    settleDeletions(target, deleted);
    target.merged = null;
  }
  if (target.merged && !patchMerged(target.merged, read.rows, added, target.deleted, uploaded)) target.merged = null;
  return true;
}

/**
 * Puts rows back in the queue's order after a read added rows at the end,
 * behind rows shown from saves that the read may have placed before them (a
 * read that was answered after the next save, say). The read gives the
 * queue's order of what it brings; a row shown from a save that the read
 * does not bring was saved after the read, so it goes last. Merged whole next.
 */
function putInQueueOrder(target: ListData, read: readonly QueueRow[], added: ReadonlySet<string>): void {
  const moving = new Set(read.filter((row) => added.has(row.id) || target.unread.has(row.id)).map((row) => row.id));
  const held = (id: string): QueueRow => target.rows[target.rowAt.get(id)!]!;
  target.rows = [
    ...target.rows.filter((row) => !moving.has(row.id) && !target.unread.has(row.id)),
    ...read.filter((row) => moving.has(row.id)).map((row) => held(row.id)),
    ...target.rows.filter((row) => !moving.has(row.id) && target.unread.has(row.id)),
  ];
  target.rowAt = indexRows(target.rows);
  target.merged = null;
}

async function reloadAll(): Promise<void> {
  const key = currentKey();
  if (!deps || !key) return;
  const d = deps;
  // The cloud's read goes out first: it takes seconds on a big activation
  // and needs nothing from the queue. On a first open, the queue's rows show
  // while the cloud is read; the queue is read again after the cloud, by its
  // changes only.
  const cloudRead = (async () => d.listStationQsos(key.activationId, key.station))().catch((e: unknown) => {
    console.error('[Desktop] No se pudo cargar la planilla de QSOs (servidor):', e);
    return null;
  });
  const first = dataOf(key);
  // The newest change seen when this read went out: changes the steady
  // refresh brings while it is under way may be missing from its answer, so
  // the next refresh asks again from here.
  const sinceAtStart = first?.cloudRead ? first.cloudSince : null;
  if (d.readLocalQsos && !first?.cloudRead && first?.localMark == null) {
    if (!(await readLocal(d, key))) return;
    draw();
  }
  const cloud = await cloudRead;
  // The queue is read after the cloud, so that it is the newer of the two.
  if (!(await readLocal(d, key))) return;
  const target = dataFor(key);
  // A failed read keeps the cloud's QSOs the list holds (the steady refresh
  // goes on from them); with none yet, the next refresh reads them whole.
  if (cloud !== null) {
    target.cloud = withoutGone(target, cloud);
    target.cloudSince = sinceAtStart ?? latestChange(cloud, null);
    target.cloudRead = true;
  }
  target.merged = null;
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
  target.cloud = withoutGone(target, patchCloudQsos(target.cloud, changed, key.station));
  target.merged = null;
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
  const saved: QueueRow[] = entries.map((e) => ({
    id: e.qsoId,
    payload_json: JSON.stringify(e.qso),
    estado_sync: 'pendiente',
    ultimo_error: null,
  }));
  const added = new Set<string>();
  for (const row of saved) {
    const at = data.rowAt.get(row.id);
    if (at !== undefined) {
      data.rows[at] = row;
    } else {
      data.rowAt.set(row.id, data.rows.length);
      data.rows.push(row);
      data.unread.add(row.id);
      added.add(row.id);
    }
  }
  // A read sent before this save may lack it, and a whole one would take the
  // row away: such reads are dropped (the next read brings what they held).
  data.rowsSeq = ++localSeq;
  if (data.merged && !patchMerged(data.merged, saved, added, data.deleted)) data.merged = null;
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
  forgetPayloads();
  fullReload = new Coalescer(reloadAll);
  localRefresh = new Coalescer(reloadLocal);
  cloudRefresh = new Coalescer(refreshCloud);
  const filter = document.getElementById('qso-filtro-cazador') as HTMLInputElement;
  followListPlace(elements()['qso-tabla-body'], filter);
  filter.addEventListener('input', () => {
    state.qsoFilter = filter.value.trim();
    renderQsoList();
  });
  installDeleteDialog({ ...listDeps, loadQsoList: refreshLocalQsos, deletedHere, deletionRefused });
  installAdifActions({ ...listDeps, loadQsoList });
}

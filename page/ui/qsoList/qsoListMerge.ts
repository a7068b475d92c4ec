// Merging the cloud's QSOs of the station with the activation's local queue
// rows into the list shown, whole or by patching the rows that changed.
//
// The merged list is the local-only items (rows whose QSO the cloud has not
// listed), in the queue's order, then the cloud's items, in the cloud's
// order. A whole merge builds an item per QSO; with thousands of QSOs that is
// too much work to repeat after every save, so the list keeps where each item
// sits and a change of a few rows replaces or appends just their items.
import type { CloudQso, QueueRow } from './qsoList';
import type { QsoListItem } from '../types';

function parsePayload(json: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(json);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/**
 * Payloads already read, by row id, with the text they were read from:
 * parsing thousands of unchanged payloads again on each whole merge would
 * make it cost more the bigger the activation. The records are shared and
 * never changed (the merge copies them).
 */
const PAYLOADS_KEPT = 100_000;
const payloads = new Map<string, { json: string; record: Record<string, unknown> | null }>();

export function readPayload(id: string, json: string): Record<string, unknown> | null {
  const known = payloads.get(id);
  if (known && known.json === json) return known.record;
  if (payloads.size >= PAYLOADS_KEPT) payloads.clear();
  const record = parsePayload(json);
  payloads.set(id, { json, record });
  return record;
}

/** Forgets the payloads and items kept (another activation or station is shown). */
export function forgetPayloads(): void {
  payloads.clear();
  cloudItems = new WeakMap();
  rowItems = new WeakMap();
}

/** The merged list with where each item sits in it. */
export interface MergedList {
  items: QsoListItem[];
  /** The local-only items come first: how many there are. */
  localCount: number;
  /** The index in `items` of each local-only item. */
  localAt: Map<string, number>;
  /** The index of each cloud item within the cloud's part (its index in `items` less `localCount`). */
  cloudAt: Map<string, number>;
  /** The cloud's copy under each cloud item. */
  cloudById: Map<string, CloudQso>;
}

// The items built lately, by what they were built from. The cloud's copies
// and the queue rows are kept as they are read and replaced when they change,
// so a whole merge after a change of a few (a refresh of the cloud's changes)
// builds items for those only and reuses the rest. Items are never changed.
let cloudItems = new WeakMap<CloudQso, QsoListItem>();
let rowItems = new WeakMap<QueueRow, { known: CloudQso | null; item: QsoListItem }>();

function cloudItem(qso: CloudQso): QsoListItem {
  let item = cloudItems.get(qso);
  if (!item) {
    item = { ...qso, estadoSync: 'sincronizado' };
    cloudItems.set(qso, item);
  }
  return item;
}

/** A row's item over the cloud's copy of its QSO (null when the cloud has none). */
function rowItem(row: QueueRow, record: Record<string, unknown>, known: CloudQso | null): QsoListItem {
  const built = rowItems.get(row);
  if (built && built.known === known) return built.item;
  let item: QsoListItem;
  if (!known) {
    item = { ...record, id: row.id, estadoSync: row.estado_sync, ultimoError: row.ultimo_error };
  } else {
    // While the row is not synchronised it holds a newer version than the cloud (an edit not yet applied).
    const values = row.estado_sync === 'sincronizado' ? {} : record;
    item = { ...known, ...values, id: row.id, estadoSync: row.estado_sync, ultimoError: row.ultimo_error };
  }
  rowItems.set(row, { known, item });
  return item;
}

/**
 * Merges the station's cloud QSOs (newest first) with the activation's queue
 * rows: the other rows come first, in their order, then the cloud's items.
 * A row whose QSO is in the cloud lends it its state and error; while the row
 * is not synchronised it holds a newer version than the cloud (an edit not
 * yet applied), so its values are shown. QSOs deleted here leave the list at
 * once, before the cloud has deleted them.
 */
export function mergeIndexed(
  cloud: readonly CloudQso[],
  rows: readonly QueueRow[],
  deleted: ReadonlySet<string> = new Set(),
): MergedList {
  const cloudItems: QsoListItem[] = [];
  const cloudAt = new Map<string, number>();
  const cloudById = new Map<string, CloudQso>();
  for (const qso of cloud) {
    if (deleted.has(qso.id)) continue;
    cloudAt.set(qso.id, cloudItems.length);
    cloudById.set(qso.id, qso);
    cloudItems.push(cloudItem(qso));
  }
  const localOnly: QsoListItem[] = [];
  const localAt = new Map<string, number>();
  for (const row of rows) {
    const record = readPayload(row.id, row.payload_json);
    if (!record || deleted.has(row.id)) continue;
    const index = cloudAt.get(row.id);
    if (index !== undefined) {
      cloudItems[index] = rowItem(row, record, cloudById.get(row.id)!);
    } else {
      localAt.set(row.id, localOnly.length);
      localOnly.push(rowItem(row, record, null));
    }
  }
  return { items: [...localOnly, ...cloudItems], localCount: localOnly.length, localAt, cloudAt, cloudById };
}

export function mergeQsoList(
  cloud: readonly CloudQso[],
  rows: readonly QueueRow[],
  deleted: ReadonlySet<string> = new Set(),
): QsoListItem[] {
  return mergeIndexed(cloud, rows, deleted).items;
}

/**
 * Applies rows that changed (`changed`; those in `added` are new, after every
 * row the list held, in the queue's order) to `merged`, in place but with a
 * new `items` array, and `uploaded`: cloud copies patched from finished
 * uploads. The result equals a whole merge of the same data. False, with
 * nothing changed, when a change cannot be patched (a row that no longer
 * reads, or one held before that the list did not show): then merge whole.
 */
export function patchMerged(
  merged: MergedList,
  changed: readonly QueueRow[],
  added: ReadonlySet<string>,
  deleted: ReadonlySet<string>,
  uploaded: ReadonlyMap<string, CloudQso> = new Map(),
): boolean {
  const records = changed.map((row) => readPayload(row.id, row.payload_json));
  const patchable = changed.every((row, i) => {
    if (deleted.has(row.id)) return true;
    if (!records[i]) return false;
    return added.has(row.id) || merged.cloudAt.has(row.id) || merged.localAt.has(row.id);
  });
  if (!patchable) return false;
  const items = merged.items.slice();
  for (const [id, qso] of uploaded) {
    const index = merged.cloudAt.get(id);
    if (index === undefined) continue;
    merged.cloudById.set(id, qso);
    items[merged.localCount + index] = cloudItem(qso);
  }
  changed.forEach((row, i) => {
    const record = records[i];
    if (!record || deleted.has(row.id)) return;
    const inCloud = merged.cloudAt.get(row.id);
    if (inCloud !== undefined) {
      items[merged.localCount + inCloud] = rowItem(row, record, merged.cloudById.get(row.id)!);
      return;
    }
    const local = merged.localAt.get(row.id);
    if (local !== undefined) {
      items[local] = rowItem(row, record, null);
      return;
    }
    items.splice(merged.localCount, 0, rowItem(row, record, null));
    merged.localAt.set(row.id, merged.localCount);
    merged.localCount += 1;
  });
  merged.items = items;
  return true;
}

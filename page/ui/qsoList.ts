// The QSO list of the open activation: the cloud's QSOs of the selected station
// merged with every local queue row of the activation, the filter, and the
// wiring of the list's buttons, the delete dialog, ADIF and the network chip.
import { installAdifActions, type AdifDeps } from './adifActions';
import { installDeleteDialog, openDeleteDialog, type DeleteDeps } from './deleteDialog';
import { installNetworkStatus, type NetworkDeps } from './networkStatus';
import { renderQsoList as drawList } from './qsoListRender';
import { state } from './state';
import type { QsoListItem } from './types';

/** A local queue row as the list reads it. */
export interface QueueRow {
  id: string;
  payload_json: string;
  estado_sync: string;
  ultimo_error: string | null;
}

export interface QsoListDeps extends Omit<DeleteDeps, 'loadQsoList'>, Omit<AdifDeps, 'loadQsoList'> {
  listStationQsos(activationId: string, callsign: string): Promise<Array<Record<string, unknown> & { id: string }>>;
  listLocalQsos(activationId: string): Promise<QueueRow[]>;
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
 * rows: a row whose QSO is in the cloud lends it only its state and error;
 * the other rows come first, in their order, then the cloud's items.
 */
export function mergeQsoList(
  cloud: ReadonlyArray<Record<string, unknown> & { id: string }>,
  rows: readonly QueueRow[],
): QsoListItem[] {
  const cloudItems: QsoListItem[] = cloud.map((qso) => ({ ...qso, estadoSync: 'sincronizado' }));
  const byId = new Map(cloudItems.map((item) => [item.id, item]));
  const localOnly: QsoListItem[] = [];
  for (const row of rows) {
    const record = readPayload(row.payload_json);
    if (!record) continue;
    const known = byId.get(row.id);
    if (known) {
      known.estadoSync = row.estado_sync;
      known.ultimoError = row.ultimo_error;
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

/** Reloads started, and the number of the newest one that has drawn the list. */
let reloadsStarted = 0;
let newestDrawn = 0;

/**
 * Reads, merges and draws; never fails outwards. Reloads may overlap (each
 * queue notification starts one); an answer that arrives after a reload
 * started later has drawn is dropped, so an older list never replaces a newer.
 */
export async function loadQsoList(): Promise<void> {
  const entry = state.selectedActivation;
  const station = state.selectedStation;
  if (!deps || !entry || !station) return;
  const d = deps;
  const reload = ++reloadsStarted;
  let cloud: Array<Record<string, unknown> & { id: string }> = [];
  try {
    cloud = await d.listStationQsos(entry.id, station);
  } catch (e) {
    console.error('[Desktop] No se pudo cargar la planilla de QSOs (servidor):', e);
  }
  let rows: QueueRow[] = [];
  try {
    rows = await d.listLocalQsos(entry.id);
  } catch (e) {
    console.error('[Desktop] No se pudo leer la cola local de QSOs:', e);
  }
  if (reload < newestDrawn) return;
  newestDrawn = reload;
  state.qsoList = mergeQsoList(cloud, rows);
  renderQsoList();
  d.checkDuplicate();
}

/** Installs the network chip, the queue listener (which reloads the list) and the 45 s retry. */
export function startSyncDisplay(networkDeps: NetworkDeps): void {
  installNetworkStatus(networkDeps, () => (state.selectedActivation ? loadQsoList() : Promise.resolve()));
}

/** Installs the filter, the list's buttons and the delete dialog. */
export function installQsoList(listDeps: QsoListDeps): void {
  deps = listDeps;
  const filter = document.getElementById('qso-filtro-cazador') as HTMLInputElement;
  filter.addEventListener('input', () => {
    state.qsoFilter = filter.value.trim();
    renderQsoList();
  });
  installDeleteDialog({ ...listDeps, loadQsoList });
  installAdifActions({ ...listDeps, loadQsoList });
}

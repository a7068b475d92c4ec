// @vitest-environment happy-dom
// Randomised test of the QSO list's reading against a model of the local
// queue and the cloud: random sequences of saves shown at once, uploads that
// end, edits (also one uploaded before the list reads it), local deletions,
// deletions through the dialog of QSOs the cloud has and the cloud applying
// them, other operators' writes and deletions in the cloud, the station
// switched and back, and every kind of read asked for
// (the queue's changes, the cloud's changes, a full reload), while the
// scheduler answers the reads late and in any order. Each read sees the
// store as it was when it is answered. The list must never show a QSO twice
// nor drop a saved QSO it has shown, and once the last reads are in,
// patching by changes alone must have given the list that merging the whole
// store gives.
//
// A fixed seed keeps CI repeatable; VARLUNE_MODEL_RUNS and VARLUNE_MODEL_SEED
// run it longer or elsewhere.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sortQsosNewestFirst } from '../../cloud/model';
import {
  installQsoList,
  loadQsoList,
  mergeQsoList,
  refreshCloudQsos,
  refreshLocalQsos,
  showSavedQso,
  type CloudQso,
  type LocalQsoRead,
  type QsoListDeps,
  type QueueRow,
} from './qsoList';
import { confirmDelete, openDeleteDialog } from './deleteDialog';
import { state } from '../state';
import { loadPageMarkup } from '../testPage';
import type { LoggerQso } from '../../local/loggerQso';
import { openInLogger, testActivation } from '../testActivation';
import { modelRuns } from '../../test-support/modelRuns';

const RUNS = modelRuns(100);

const STATIONS = ['LU0VAR', 'LU9XX'] as const;
const ACTIVATION = testActivation('act-1', STATIONS);
const HOURS = ['08:00', '09:30', '12:15', '18:45'];

type Step =
  | { kind: 'save'; station: number; hour: number }
  | { kind: 'upload'; pick: number }
  | { kind: 'edit'; pick: number; call: string }
  | { kind: 'deleteLocal'; pick: number }
  | { kind: 'editUploaded'; pick: number; call: string }
  | { kind: 'deleteHere'; pick: number }
  | { kind: 'cloudDeletes'; pick: number }
  | { kind: 'remoteWrite'; station: number; hour: number; pick: number; fresh: boolean }
  | { kind: 'remoteDelete'; pick: number }
  | { kind: 'switchStation' }
  | { kind: 'readQueue' }
  | { kind: 'readCloud' }
  | { kind: 'reloadAll' }
  | { kind: 'answer'; count: number };

const pick = fc.nat({ max: 50 });
const stepArb: fc.Arbitrary<Step> = fc.oneof(
  {
    weight: 3,
    arbitrary: fc.record({ kind: fc.constant('save' as const), station: fc.nat({ max: 1 }), hour: fc.nat({ max: 3 }) }),
  },
  { weight: 2, arbitrary: fc.record({ kind: fc.constant('upload' as const), pick }) },
  {
    weight: 1,
    arbitrary: fc.record({ kind: fc.constant('edit' as const), pick, call: fc.constantFrom('EA4XYZ', 'CE3ABC') }),
  },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('deleteLocal' as const), pick }) },
  {
    weight: 1,
    arbitrary: fc.record({ kind: fc.constant('editUploaded' as const), pick, call: fc.constantFrom('EA1UP', 'CE1UP') }),
  },
  { weight: 2, arbitrary: fc.record({ kind: fc.constant('deleteHere' as const), pick }) },
  { weight: 3, arbitrary: fc.record({ kind: fc.constant('cloudDeletes' as const), pick }) },
  {
    weight: 2,
    arbitrary: fc.record({
      kind: fc.constant('remoteWrite' as const),
      station: fc.nat({ max: 1 }),
      hour: fc.nat({ max: 3 }),
      pick,
      fresh: fc.boolean(),
    }),
  },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('remoteDelete' as const), pick }) },
  { weight: 1, arbitrary: fc.constant<Step>({ kind: 'switchStation' }) },
  { weight: 2, arbitrary: fc.constant<Step>({ kind: 'readQueue' }) },
  { weight: 2, arbitrary: fc.constant<Step>({ kind: 'readCloud' }) },
  { weight: 1, arbitrary: fc.constant<Step>({ kind: 'reloadAll' }) },
  { weight: 4, arbitrary: fc.record({ kind: fc.constant('answer' as const), count: fc.integer({ min: 1, max: 3 }) }) },
);

interface StoredRow extends QueueRow {
  /** The change counter's step of the row's last write. */
  step: number;
}

/** The local queue and the cloud as they are now, and the reads of them. */
class Store {
  rows: StoredRow[] = [];
  counter = 0;
  cloud = new Map<string, CloudQso>();
  /** Deletions recorded here that the cloud has not applied yet. */
  recordedDeletes = new Set<string>();
  private clock = 0;
  private ids = 0;

  newId(prefix: string): string {
    this.ids += 1;
    return `${prefix}${this.ids}`;
  }

  stamp(): { seconds: number; nanoseconds: number } {
    this.clock += 1;
    return { seconds: 1_800_000_000 + this.clock, nanoseconds: 0 };
  }

  writeRow(row: QueueRow): void {
    this.counter += 1;
    const at = this.rows.findIndex((r) => r.id === row.id);
    const stored = { ...row, step: this.counter };
    if (at >= 0) this.rows[at] = stored;
    else this.rows.push(stored);
  }

  deleteRow(id: string): void {
    this.counter += 1;
    this.rows = this.rows.filter((r) => r.id !== id);
  }

  readRows(mark: number | null): LocalQsoRead {
    const rows = this.rows.filter((r) => mark === null || r.step > mark).map(({ step: _step, ...row }) => ({ ...row }));
    return { rows, total: this.rows.length, mark: this.counter };
  }

  stationQsos(station: string): CloudQso[] {
    return sortQsosNewestFirst(
      [...this.cloud.values()].filter((q) => q.indicativoActivador === station && q.estado !== 'eliminado'),
    ).map((q) => ({ ...q }));
  }

  changedAfter(after: unknown): CloudQso[] {
    const since = (after as { seconds: number } | null)?.seconds ?? -1;
    return [...this.cloud.values()]
      .filter((q) => (q.actualizadoEn as { seconds: number }).seconds > since)
      .sort(
        (a, b) => (a.actualizadoEn as { seconds: number }).seconds - (b.actualizadoEn as { seconds: number }).seconds,
      )
      .map((q) => ({ ...q }));
  }
}

function qso(call: string, station: string, hour: string): LoggerQso {
  return {
    indicativoCazador: call,
    indicativoActivador: station,
    banda: '20m',
    modo: 'SSB',
    fecha: new Date('2026-12-15T00:00:00.000Z'),
    hora: hour,
  } as LoggerQso;
}

/** What the list must show for the store as it is: the whole store merged. */
function expectedList(store: Store): string[] {
  const station = state.selectedStation!;
  return mergeQsoList(store.stationQsos(station), store.rows, store.recordedDeletes).map(shown);
}

const shown = (item: { id: string; estadoSync: string; indicativoCazador?: unknown; hora?: unknown }): string =>
  `${item.id} ${item.estadoSync} ${String(item.indicativoCazador)} ${String(item.hora)}`;

async function runSteps(steps: readonly Step[], s: fc.Scheduler): Promise<void> {
  const store = new Store();
  const deps = {
    listStationQsos: s.scheduleFunction(async (_activationId: string, station: string) => store.stationQsos(station)),
    listQsosUpdatedAfter: s.scheduleFunction(async (_activationId: string, after: unknown) =>
      store.changedAfter(after),
    ),
    listLocalQsos: async () => store.readRows(null).rows,
    readLocalQsos: s.scheduleFunction(async (_activationId: string, mark: number | null) => store.readRows(mark)),
    listRecordedDeletes: async () => [...store.recordedDeletes],
    // "Eliminar QSO" on a QSO the cloud has: its row goes, the deletion is recorded.
    deleteQso: async (item: { id: string }) => {
      if (store.rows.some((r) => r.id === item.id)) store.deleteRow(item.id);
      store.recordedDeletes.add(item.id);
    },
    endEdit: () => undefined,
    showFormMessage: () => undefined,
    startEdit: () => undefined,
    checkDuplicate: () => undefined,
    onDownloadFinished: async () => undefined,
  } as unknown as QsoListDeps;
  loadPageMarkup();
  openInLogger(ACTIVATION, STATIONS[0], STATIONS[0]);
  installQsoList(deps);
  void loadQsoList();

  /** Saved QSOs the list has shown (for this station): none may leave it until deleted. */
  const onceShown = new Set<string>();
  const at = <T>(list: readonly T[], n: number): T | undefined =>
    list.length === 0 ? undefined : list[n % list.length];

  for (const step of steps) {
    switch (step.kind) {
      case 'save': {
        const id = store.newId('n');
        const saved = qso(`K${id.toUpperCase()}`, STATIONS[step.station]!, HOURS[step.hour]!);
        store.writeRow({ id, payload_json: JSON.stringify(saved), estado_sync: 'pendiente', ultimo_error: null });
        showSavedQso(ACTIVATION.id, id, saved);
        if (state.qsoList.some((item) => item.id === id)) onceShown.add(id);
        break;
      }
      case 'upload': {
        const row = at(
          store.rows.filter((r) => r.estado_sync !== 'sincronizado'),
          step.pick,
        );
        if (!row) break;
        const payload = JSON.parse(row.payload_json) as Record<string, unknown>;
        store.cloud.set(row.id, {
          ...payload,
          fecha: new Date(String(payload.fecha)),
          id: row.id,
          actualizadoEn: store.stamp(),
        } as CloudQso);
        store.writeRow({ ...row, estado_sync: 'sincronizado' });
        break;
      }
      case 'edit': {
        const row = at(store.rows, step.pick);
        if (!row) break;
        const payload = { ...(JSON.parse(row.payload_json) as Record<string, unknown>), indicativoCazador: step.call };
        store.writeRow({ ...row, payload_json: JSON.stringify(payload), estado_sync: 'pendiente' });
        break;
      }
      case 'deleteLocal': {
        // A QSO never uploaded: deleting it here is all there is to it.
        const row = at(
          store.rows.filter((r) => !store.cloud.has(r.id)),
          step.pick,
        );
        if (row) {
          store.deleteRow(row.id);
          onceShown.delete(row.id);
        }
        break;
      }
      case 'editUploaded': {
        // An edit of an uploaded QSO that reaches the cloud before the list reads the queue.
        const row = at(
          store.rows.filter((r) => r.estado_sync === 'sincronizado' && store.cloud.has(r.id)),
          step.pick,
        );
        if (!row) break;
        const payload: Record<string, unknown> = {
          ...(JSON.parse(row.payload_json) as Record<string, unknown>),
          indicativoCazador: step.call,
        };
        store.writeRow({ ...row, payload_json: JSON.stringify(payload) });
        store.cloud.set(row.id, {
          ...store.cloud.get(row.id)!,
          ...payload,
          fecha: new Date(String(payload.fecha)),
          actualizadoEn: store.stamp(),
        } as CloudQso);
        break;
      }
      case 'deleteHere': {
        // Through the dialog, from the list shown: a QSO the cloud has (with its row or without).
        const item = at(
          state.qsoList.filter((i) => store.cloud.has(i.id) && store.cloud.get(i.id)!.estado !== 'eliminado'),
          step.pick,
        );
        if (!item) break;
        openDeleteDialog(item);
        void confirmDelete();
        // The deletion is recorded and the list told before the next step.
        for (let i = 0; i < 5; i += 1) await Promise.resolve();
        onceShown.delete(item.id);
        break;
      }
      case 'cloudDeletes': {
        // The cloud applies a recorded deletion: the document is gone (no "eliminado" left behind).
        const id = at([...store.recordedDeletes], step.pick);
        if (!id) break;
        store.cloud.delete(id);
        store.recordedDeletes.delete(id);
        break;
      }
      case 'remoteWrite': {
        // Another operator's QSO: new, or a change of one the cloud has that no row here holds.
        const others = [...store.cloud.values()].filter((q) => !store.rows.some((r) => r.id === q.id));
        const known = step.fresh ? undefined : at(others, step.pick);
        const id = known?.id ?? store.newId('r');
        store.cloud.set(id, {
          ...qso(`R${id.toUpperCase()}`, STATIONS[step.station]!, HOURS[step.hour]!),
          id,
          actualizadoEn: store.stamp(),
        } as unknown as CloudQso);
        break;
      }
      case 'remoteDelete': {
        const others = [...store.cloud.values()].filter(
          (q) => q.estado !== 'eliminado' && !store.rows.some((r) => r.id === q.id),
        );
        const known = at(others, step.pick);
        if (known) store.cloud.set(known.id, { ...known, estado: 'eliminado', actualizadoEn: store.stamp() });
        break;
      }
      case 'switchStation':
        state.selectedStation = state.selectedStation === STATIONS[0] ? STATIONS[1] : STATIONS[0];
        onceShown.clear();
        void loadQsoList();
        break;
      case 'readQueue':
        void refreshLocalQsos();
        break;
      case 'readCloud':
        void refreshCloudQsos();
        break;
      case 'reloadAll':
        void loadQsoList();
        break;
      case 'answer':
        for (let i = 0; i < step.count && s.count() > 0; i += 1) await s.waitOne();
        break;
    }
    const ids = state.qsoList.map((item) => item.id);
    expect(new Set(ids).size, `a QSO shown twice: ${ids.join(' ')}`).toBe(ids.length);
    const gone = [...onceShown].filter((id) => !ids.includes(id));
    expect(gone, 'a saved QSO left the list').toEqual([]);
  }

  // The last reads: the queue's and the cloud's changes only.
  await drain(s);
  const queue = refreshLocalQsos();
  const cloud = refreshCloudQsos();
  await s.waitFor(Promise.all([queue, cloud]));
  await drain(s);
  expect(state.qsoList.map(shown)).toEqual(expectedList(store));

  // A full reload agrees.
  await s.waitFor(loadQsoList());
  await drain(s);
  expect(state.qsoList.map(shown)).toEqual(expectedList(store));
}

/**
 * Answers every read asked for, also those that answers ask for in turn (a
 * read that finds rows deleted reads the queue whole), until nothing is
 * left and the list has drawn what the last answer brought.
 */
async function drain(s: fc.Scheduler): Promise<void> {
  do {
    await s.waitAll();
    await new Promise((resolve) => setTimeout(resolve, 0));
  } while (s.count() > 0);
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('the QSO list against a model of the queue and the cloud', () => {
  it(
    'never shows a QSO twice nor drops a saved one, and its patches end where a whole merge of the store ends',
    async () => {
      await fc.assert(
        fc.asyncProperty(
          fc.array(stepArb, { minLength: 1, maxLength: 40, size: 'max' }),
          fc.scheduler(),
          async (steps, s) => runSteps(steps, s),
        ),
        RUNS,
      );
    },
    Math.max(20_000, RUNS.numRuns * 200),
  );
});

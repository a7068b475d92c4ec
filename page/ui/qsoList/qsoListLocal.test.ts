// @vitest-environment happy-dom
// The list's reading of the local queue on real SQLite: after the first read
// it reads only the rows changed since, and the list it patches from them is
// the one a whole read and merge would give.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  deleteLocalQso,
  listLocalQsos,
  markLocalQsoUploaded,
  readLocalQsoChanges,
  readLocalQsos,
  setLocalDatabaseLoader,
  setLocalQsoState,
  upsertLocalQso,
  upsertLocalQsos,
} from '../../local/database';
import { dropRecordedDelete, finishCloudStep, listRecordedDeletes, recordDelete } from '../../local/qsoChanges';
import { freshLocalDatabase } from '../../local/testFixtures';
import { SqlDouble } from '../../test-support/sqlDouble';
import {
  installQsoList,
  loadQsoList,
  mergeQsoList,
  refreshLocalQsos,
  showSavedQso,
  type CloudQso,
  type QsoListDeps,
  type QueueRow,
} from './qsoList';
import { mergeIndexed, patchMerged } from './qsoListMerge';
import { showRefusedDelete } from './deleteDialog';
import { state } from '../state';
import { loadPageMarkup } from '../testPage';
import type { ActivationEntry } from '../types';

const ACTIVATION = 'act-1';
const STATION = 'LU0VAR';

const activation: ActivationEntry = {
  id: ACTIVATION,
  act: { id: ACTIVATION, nombre: 'Faros 2026' },
  colaboradores: [],
  autorizados: new Set([STATION]),
  estado: 'en_curso',
  organizaNombre: 'Radio Club',
};

const qso = (call: string, fields: Record<string, unknown> = {}) => ({
  indicativoCazador: call,
  indicativoActivador: STATION,
  banda: '20m',
  modo: 'FT8',
  hora: '10:00',
  ...fields,
});

let sql: SqlDouble;
let cloud: CloudQso[];
let deps: QsoListDeps;

/** The statements that read the queue's rows, whole or by change. */
const queueReads = (): string[] =>
  sql.statements
    .map((s) => s.query)
    .filter((q) => q.includes('LEFT JOIN qsos_local AS q'))
    .map((q) => (q.includes('qsos_local_orden') ? 'changes' : 'whole'));

/** The list a whole read of the queue and a whole merge give now. */
async function wholeList(): Promise<unknown[]> {
  const rows = await listLocalQsos(ACTIVATION);
  return mergeQsoList(cloud, rows, new Set(await listRecordedDeletes(ACTIVATION)));
}

beforeEach(async () => {
  loadPageMarkup();
  sql = await freshLocalDatabase(new SqlDouble());
  cloud = [{ id: 'c1', ...qso('CX1AA', { hora: '09:00' }) }];
  state.selectedActivation = activation;
  state.selectedStation = STATION;
  state.qsoFilter = '';
  deps = {
    listStationQsos: vi.fn(async () => cloud),
    listQsosUpdatedAfter: vi.fn(async () => []),
    listLocalQsos: vi.fn(async () => {
      throw new Error('the list reads through readLocalQsos');
    }),
    readLocalQsos: (activationId: string, mark: number | null) =>
      mark === null ? readLocalQsos(activationId) : readLocalQsoChanges(activationId, mark),
    listRecordedDeletes,
    startEdit: vi.fn(),
    checkDuplicate: vi.fn(),
    showFormMessage: vi.fn(),
    onDownloadFinished: vi.fn(async () => undefined),
  } as unknown as QsoListDeps;
  installQsoList(deps);
});

afterEach(() => {
  setLocalDatabaseLoader(null);
  state.selectedActivation = null;
});

describe('the list reads the queue by its changes', () => {
  it('after the first read, reads only what changed and ends with the list a whole read gives', async () => {
    await upsertLocalQso('c1', ACTIVATION, qso('CX1AA', { hora: '09:00' }));
    await markLocalQsoUploaded('c1', JSON.stringify(qso('CX1AA', { hora: '09:00' })));
    await upsertLocalQso('l1', ACTIVATION, qso('PY2AA'));
    await upsertLocalQso('o1', 'otra', qso('PY2OT'));
    await loadQsoList();
    expect(state.qsoList.map((i) => [i.id, i.estadoSync])).toEqual([
      ['l1', 'pendiente'],
      ['c1', 'sincronizado'],
    ]);
    sql.statements.length = 0;

    // A save shown at once, then its row read; an edit of a QSO in the cloud; an upload; an error.
    const steps: Array<[string, () => Promise<unknown>]> = [
      [
        'a save',
        async () => {
          await upsertLocalQso('n1', ACTIVATION, qso('PY2NEW'));
          showSavedQso(ACTIVATION, 'n1', qso('PY2NEW') as never);
        },
      ],
      [
        'an edit of a cloud QSO',
        async () => {
          await upsertLocalQso('c1', ACTIVATION, qso('CX1AA', { hora: '09:30' }));
          await setLocalQsoState('c1', 'pendiente');
        },
      ],
      [
        // The cloud now holds the edit; the list patches its copy from the row instead of reading it.
        'its upload',
        async () => {
          await markLocalQsoUploaded('c1', JSON.stringify(qso('CX1AA', { hora: '09:30' })));
          cloud = [{ id: 'c1', ...qso('CX1AA', { hora: '09:30' }) }];
        },
      ],
      ['an upload that fails', () => setLocalQsoState('l1', 'error', 'caído')],
      [
        'a burst',
        () =>
          upsertLocalQsos([
            { id: 'n2', activationId: ACTIVATION, qso: qso('PY2B1') },
            { id: 'n3', activationId: ACTIVATION, qso: qso('PY2B2') },
          ]),
      ],
      ['a row of another activation', () => upsertLocalQso('o2', 'otra', qso('PY2OT2'))],
    ];
    for (const [what, step] of steps) {
      await step();
      await refreshLocalQsos();
      expect([what, state.qsoList]).toEqual([what, await wholeList()]);
    }
    expect(queueReads().every((read) => read === 'changes')).toBe(true);
    // The uploaded edit is what the list keeps of the cloud's copy.
    expect(state.qsoList.find((i) => i.id === 'c1')).toMatchObject({ hora: '09:30', estadoSync: 'sincronizado' });
    expect(document.getElementById('qsos-total')!.textContent).toBe('5');
  });

  it('notices deleted rows by their count and reads the queue whole again', async () => {
    await upsertLocalQso('l1', ACTIVATION, qso('PY2AA'));
    await upsertLocalQso('l2', ACTIVATION, qso('PY2BB'));
    await loadQsoList();
    sql.statements.length = 0;

    // Deleted without a recorded deletion (never in the cloud), then a row in its place.
    await deleteLocalQso('l1');
    await upsertLocalQso('l3', ACTIVATION, qso('PY2CC'));
    await refreshLocalQsos();
    expect(state.qsoList.map((i) => i.id)).toEqual(['l2', 'l3', 'c1']);
    expect(queueReads()).toEqual(['changes', 'whole']);

    // A deletion of a QSO in the cloud hides it at once.
    await recordDelete('c1', ACTIVATION);
    await refreshLocalQsos();
    expect(state.qsoList).toEqual(await wholeList());
    expect(state.qsoList.map((i) => i.id)).toEqual(['l2', 'l3']);
  });

  it('a QSO deleted here stays out of the list once the cloud has deleted it, also from a read made before', async () => {
    cloud = [
      { id: 'c1', ...qso('CX1AA', { hora: '09:00' }) },
      { id: 'c2', ...qso('CX2BB', { hora: '08:00' }) },
    ];
    await loadQsoList();
    await recordDelete('c1', ACTIVATION);
    await refreshLocalQsos();
    expect(state.qsoList.map((i) => i.id)).toEqual(['c2']);
    // The cloud has deleted it; a full read that went out before still holds it.
    await finishCloudStep('c1', { kind: 'delete', activationId: ACTIVATION });
    await refreshLocalQsos();
    expect(state.qsoList.map((i) => i.id)).toEqual(['c2']);
    await loadQsoList();
    expect(state.qsoList.map((i) => i.id)).toEqual(['c2']);
    expect(document.getElementById('qsos-total')!.textContent).toBe('1');
  });

  it.each([
    ['told before the list reads the queue', false],
    ['told after the list read the queue', true],
  ])('a deletion the cloud refused lists the QSO again (%s)', async (_when, readFirst) => {
    await loadQsoList();
    await recordDelete('c1', ACTIVATION);
    await refreshLocalQsos();
    expect(state.qsoList.map((i) => i.id)).toEqual([]);
    await dropRecordedDelete('c1');
    if (readFirst) await refreshLocalQsos();
    await showRefusedDelete({ qsoId: 'c1', reason: 'No tienes permiso para realizar esta acción.' });
    await vi.waitFor(() => expect(state.qsoList.map((i) => i.id)).toEqual(['c1']));
  });

  it.each([
    ['with its row', true],
    ['known from the cloud only', false],
  ])('an edit uploaded before the list reads the queue shows its values (%s)', async (_what, withRow) => {
    // The cloud's QSOs newest first, as the store gives them.
    cloud = [
      { id: 'c2', ...qso('CX2BB', { hora: '09:30' }) },
      { id: 'c1', ...qso('CX1AA', { hora: '09:00' }) },
    ];
    if (withRow) {
      await upsertLocalQso('c1', ACTIVATION, qso('CX1AA', { hora: '09:00' }));
      await markLocalQsoUploaded('c1', JSON.stringify(qso('CX1AA', { hora: '09:00' })));
    }
    await loadQsoList();
    expect(state.qsoList.map((i) => i.id)).toEqual(['c2', 'c1']);
    // Edited (a new call sign, a later time) and uploaded before the list's next read.
    const edited = qso('EA4XYZ', { hora: '11:00' });
    await upsertLocalQso('c1', ACTIVATION, edited);
    await setLocalQsoState('c1', 'pendiente');
    await markLocalQsoUploaded('c1', JSON.stringify(edited));
    await refreshLocalQsos();
    expect(state.qsoList.map((i) => [i.id, i.indicativoCazador, i.hora, i.estadoSync])).toEqual([
      ['c1', 'EA4XYZ', '11:00', 'sincronizado'],
      ['c2', 'CX2BB', '09:30', 'sincronizado'],
    ]);
    cloud = [{ id: 'c1', ...edited }, cloud[0]!];
    expect(state.qsoList).toEqual(await wholeList());
  });

  it('shows the queue while the cloud is read on a first open', async () => {
    await upsertLocalQso('l1', ACTIVATION, qso('PY2AA'));
    let answer: (qsos: CloudQso[]) => void = () => undefined;
    vi.mocked(deps.listStationQsos).mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const loading = loadQsoList();
    await vi.waitFor(() => expect(state.qsoList.map((i) => i.id)).toEqual(['l1']));
    answer(cloud);
    await loading;
    expect(state.qsoList.map((i) => i.id)).toEqual(['l1', 'c1']);
    expect(queueReads()).toEqual(['whole', 'changes']);
  });
});

describe('patching the merged list', () => {
  // A small random walk of row changes, patched after each step and compared
  // with a whole merge of the same data.
  it('gives what a whole merge gives, step by step', () => {
    let seed = 7;
    const random = (n: number): number => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 16) % n;
    };
    const states = ['pendiente', 'sincronizando', 'sincronizado', 'error'];
    const cloudQsos: CloudQso[] = Array.from({ length: 6 }, (_, i) => ({ id: `c${i}`, ...qso(`CX${i}`) }));
    const deleted = new Set(['c5']);
    let rows: QueueRow[] = [
      { id: 'c0', payload_json: JSON.stringify(qso('CX0')), estado_sync: 'sincronizado', ultimo_error: null },
    ];
    const merged = mergeIndexed(cloudQsos, rows, deleted);
    for (let step = 0; step < 200; step += 1) {
      const id = random(3) === 0 ? `n${step}` : [...rows.map((r) => r.id), 'c1', 'c2', 'c5'][random(rows.length + 3)]!;
      const row = {
        id,
        payload_json: JSON.stringify(qso(`PY${step}`)),
        estado_sync: states[random(4)]!,
        ultimo_error: random(2) === 0 ? 'caído' : null,
      };
      const known = rows.some((r) => r.id === id);
      rows = known ? rows.map((r) => (r.id === id ? row : r)) : [...rows, row];
      expect(patchMerged(merged, [row], known ? new Set() : new Set([id]), deleted)).toBe(true);
      expect(merged.items).toEqual(mergeQsoList(cloudQsos, rows, deleted));
    }
  });

  it('asks for a whole merge when a row no longer reads', () => {
    const rows = [{ id: 'l1', payload_json: '{}', estado_sync: 'pendiente', ultimo_error: null }];
    const merged = mergeIndexed([], rows, new Set());
    const before = merged.items;
    const broken = { ...rows[0]!, payload_json: '{roto' };
    expect(patchMerged(merged, [broken], new Set(), new Set())).toBe(false);
    expect(merged.items).toBe(before);
  });
});

// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadOutcome } from '../../host/events';
import { importSummaryText, type ImportCounts, type ImportFile } from './adifActions';
import { showRefusedDelete } from './deleteDialog';
import { elements, type Elements } from '../ids';
import {
  CLOUD_REFRESH_MS,
  FULL_RELOAD_EVERY,
  QUEUE_CHANGE_MAX_WAIT_MS,
  QUEUE_CHANGE_QUIET_MS,
  SYNC_RETRY_MS,
  stopNetworkStatus,
  type NetworkDeps,
} from '../networkStatus';
import {
  installQsoList,
  loadQsoList,
  mergeQsoList,
  refreshCloudQsos,
  refreshLocalQsos,
  showSavedQso,
  startSyncDisplay,
  type LocalQsoRead,
  type QsoListDeps,
  type QueueRow,
} from './qsoList';
import { state } from '../state';
import { loadPageMarkup } from '../testPage';
import type { ActivationEntry, QsoListItem } from '../types';

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

const activation: ActivationEntry = {
  id: 'abc',
  act: { id: 'abc', nombre: 'Faros 2026' },
  colaboradores: [],
  autorizados: new Set(['LU0VAR', 'LU9XX']),
  estado: 'en_curso',
  organizaNombre: 'Radio Club',
};

const cloudQso = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  indicativoCazador: 'CX1AA',
  indicativoActivador: 'LU0VAR',
  fecha: new Date('2026-12-14T00:00:00Z'),
  hora: '10:15',
  frecuencia: '14.074',
  banda: '20m',
  modo: 'FT8',
  rstEnviado: '59',
  rstRecibido: '57',
  nombreCazador: 'Ana',
  pais: 'Uruguay',
  localidad: 'Montevideo',
  ...fields,
});
const queueRow = (
  id: string,
  estado: string,
  payload: Record<string, unknown> | string,
  error: string | null = null,
): QueueRow => ({
  id,
  payload_json: typeof payload === 'string' ? payload : JSON.stringify(payload),
  estado_sync: estado,
  ultimo_error: error,
});

class Online {
  value = true;
  private callbacks: Array<(v: boolean) => void> = [];
  isOnline = () => this.value;
  onChange = (cb: (v: boolean) => void) => void this.callbacks.push(cb);
  set(v: boolean) {
    this.value = v;
    this.callbacks.forEach((cb) => cb(v));
  }
}

let el: Elements;
let deps: { [K in keyof QsoListDeps]: QsoListDeps[K] & ReturnType<typeof vi.fn> };
let net: NetworkDeps & {
  countUnsyncedQsos: ReturnType<typeof vi.fn>;
  syncPendingQsos: ReturnType<typeof vi.fn>;
  setQueueListener: ReturnType<typeof vi.fn>;
};
let online: Online;
let downloadFinished: (outcome: DownloadOutcome) => void;

// happy-dom has no `rows`/`cells` collections: read the table through its children.
const bodyRows = (): HTMLTableRowElement[] => Array.from(el['qso-tabla-body'].querySelectorAll('tr'));
const rows = (): string[][] => bodyRows().map((r) => Array.from(r.children, (c) => c.textContent ?? ''));

beforeEach(() => {
  loadPageMarkup();
  el = elements();
  state.selectedActivation = activation;
  state.selectedStation = 'LU0VAR';
  state.currentProfile = { indicativo: 'lu0var' };
  online = new Online();
  deps = {
    listStationQsos: vi.fn(async () => [cloudQso('c1')]),
    listQsosUpdatedAfter: vi.fn(async () => []),
    listLocalQsos: vi.fn(async () => [] as QueueRow[]),
    listRecordedDeletes: vi.fn(async () => [] as string[]),
    startEdit: vi.fn(),
    checkDuplicate: vi.fn(),
    deleteQso: vi.fn(async () => undefined),
    endEdit: vi.fn(),
    showFormMessage: vi.fn(),
    currentUser: vi.fn(() => ({ uid: 'u1' })),
    importAdifFile: vi.fn(),
    exportAdif: vi.fn(async () => 'ADIF'),
    download: vi.fn(),
    onDownloadFinished: vi.fn(async (handler: (outcome: DownloadOutcome) => void) => {
      downloadFinished = handler;
    }),
    revealItemInDir: vi.fn(async () => null),
  } as unknown as typeof deps;
  net = {
    online,
    countUnsyncedQsos: vi.fn(async () => 0),
    syncPendingQsos: vi.fn(async () => undefined),
    setQueueListener: vi.fn(),
  };
  installQsoList(deps);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  stopNetworkStatus();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('merging cloud and queue', () => {
  it('puts local-only rows first in their order, lends cloud items the row state, skips unreadable and deleted QSOs', () => {
    const merged = mergeQsoList(
      [cloudQso('c1', { hora: '12:00' }), cloudQso('c2', { hora: '11:00' }), cloudQso('gone')],
      [
        queueRow('l1', 'pendiente', { indicativoCazador: 'PY2ZZ', indicativoActivador: 'LU9XX' }),
        queueRow('c1', 'sincronizado', { indicativoCazador: 'OLD-LOCAL' }),
        queueRow('c2', 'error', { indicativoCazador: 'EDITED' }, 'permission-denied'),
        queueRow('bad', 'pendiente', '{not json'),
        queueRow('l2', 'sincronizando', { indicativoCazador: 'K1ABC' }),
        queueRow('l3', 'pendiente', { indicativoCazador: 'K1DEL' }),
      ],
      new Set(['gone', 'l3']),
    );
    expect(merged.map((i) => [i.id, i.estadoSync, i.ultimoError ?? null])).toEqual([
      ['l1', 'pendiente', null],
      ['l2', 'sincronizando', null],
      ['c1', 'sincronizado', null],
      ['c2', 'error', 'permission-denied'],
    ]);
    // A synchronised QSO shows the cloud's values; one whose row is not (an
    // edit the cloud has not had yet) shows what the operator saved last.
    expect(merged[2]!.indicativoCazador).toBe('CX1AA');
    expect(merged[3]!.indicativoCazador).toBe('EDITED');
    expect(merged[3]!.hora).toBe('11:00');
    expect(merged[0]!.indicativoActivador).toBe('LU9XX');
  });

  it('loads for the open activation and station, then draws and checks duplicates', async () => {
    deps.listLocalQsos.mockResolvedValue([queueRow('c1', 'sincronizado', { indicativoCazador: 'CX1AA' })]);
    await loadQsoList();
    expect(deps.listStationQsos).toHaveBeenCalledWith('abc', 'LU0VAR');
    expect(deps.listLocalQsos).toHaveBeenCalledWith('abc');
    expect(state.qsoList).toHaveLength(1);
    expect(el['qsos-total'].textContent).toBe('1');
    expect(deps.checkDuplicate).toHaveBeenCalled();
  });

  it("on a first open the cloud's read goes out while the queue is read, and the queue's rows show before the cloud answers", async () => {
    let answerQueue: (read: LocalQsoRead) => void = () => undefined;
    let answerCloud: (qsos: ReturnType<typeof cloudQso>[]) => void = () => undefined;
    const local = queueRow('l1', 'pendiente', { indicativoCazador: 'PY2ZZ' });
    const readLocalQsos = vi
      .fn<NonNullable<QsoListDeps['readLocalQsos']>>()
      .mockImplementationOnce(() => new Promise((resolve) => (answerQueue = resolve)))
      .mockResolvedValue({ rows: [], total: 1, mark: 1 });
    installQsoList({ ...deps, readLocalQsos });
    deps.listStationQsos.mockImplementationOnce(() => new Promise((resolve) => (answerCloud = resolve)));
    const load = loadQsoList();
    await vi.waitFor(() => expect(deps.listStationQsos).toHaveBeenCalledWith('abc', 'LU0VAR'));
    answerQueue({ rows: [local], total: 1, mark: 1 });
    await vi.waitFor(() => expect(state.qsoList.map((i) => i.id)).toEqual(['l1']));
    answerCloud([cloudQso('c1')]);
    await load;
    expect(state.qsoList.map((i) => i.id)).toEqual(['l1', 'c1']);
  });

  it.each([
    ['cloud', 'listStationQsos', '[Desktop] No se pudo cargar la planilla de QSOs (servidor):', ['l1']],
    ['local', 'listLocalQsos', '[Desktop] No se pudo leer la cola local de QSOs:', ['c1']],
  ] as const)('a failing %s read logs and shows the other side', async (_side, failing, line, ids) => {
    deps.listLocalQsos.mockResolvedValue([queueRow('l1', 'pendiente', { indicativoCazador: 'PY2ZZ' })]);
    deps[failing].mockRejectedValue(new Error('caído'));
    await loadQsoList();
    expect(console.error).toHaveBeenCalledWith(line, expect.any(Error));
    expect(state.qsoList.map((i) => i.id)).toEqual(ids);
  });

  it('does nothing without a station', async () => {
    state.selectedStation = null;
    await loadQsoList();
    expect(deps.listStationQsos).not.toHaveBeenCalled();
  });

  it('folds reloads asked for while one runs into one more, which draws the newest', async () => {
    let answerFirst: (qsos: ReturnType<typeof cloudQso>[]) => void = () => undefined;
    deps.listStationQsos
      .mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)))
      .mockResolvedValue([cloudQso('new')]);
    const first = loadQsoList();
    const later = [loadQsoList(), loadQsoList(), loadQsoList()];
    answerFirst([cloudQso('old')]);
    await first;
    await Promise.all(later);
    expect(deps.listStationQsos).toHaveBeenCalledTimes(2);
    expect(state.qsoList.map((i) => i.id)).toEqual(['new']);
  });

  it.each([
    ['activation', () => (state.selectedActivation = { ...activation, id: 'otra' })],
    ['station', () => (state.selectedStation = 'LU9XX')],
  ])('drops a read that comes back after the %s changed', async (_what, change) => {
    let answer: (qsos: ReturnType<typeof cloudQso>[]) => void = () => undefined;
    deps.listStationQsos.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    state.qsoList = [];
    const reload = loadQsoList();
    change();
    answer([cloudQso('stale')]);
    await reload;
    expect(state.qsoList).toEqual([]);
  });

  it('a saved QSO shows at once; a read started before the save does not take it away', async () => {
    await loadQsoList();
    let answerLocal: (rows: QueueRow[]) => void = () => undefined;
    deps.listLocalQsos.mockImplementationOnce(() => new Promise((resolve) => (answerLocal = resolve)));
    const refresh = refreshLocalQsos();
    showSavedQso('abc', 'nuevo', { indicativoCazador: 'PY2NEW', indicativoActivador: 'LU0VAR' } as never);
    expect(state.qsoList.map((i) => [i.id, i.estadoSync])).toEqual([
      ['nuevo', 'pendiente'],
      ['c1', 'sincronizado'],
    ]);
    expect(rows()[0]![1]).toBe('PY2NEW');
    answerLocal([]);
    await refresh;
    expect(state.qsoList.map((i) => i.id)).toEqual(['nuevo', 'c1']);
    // A QSO of another activation is not drawn here.
    showSavedQso('otra', 'x', { indicativoCazador: 'PY2OTH' } as never);
    expect(state.qsoList).toHaveLength(2);
  });

  it('keeps the rows whose shown text did not change when the list is redrawn', async () => {
    deps.listStationQsos.mockResolvedValue([cloudQso('c1'), cloudQso('c2', { indicativoCazador: 'CX2BB' })]);
    await loadQsoList();
    const [first, second] = bodyRows();
    deps.listStationQsos.mockResolvedValue([
      cloudQso('c0', { indicativoCazador: 'CX0ZZ' }),
      // A newer copy that differs only in what the list does not show keeps its row.
      cloudQso('c1', { actualizadoEn: { seconds: 99, nanoseconds: 0 }, uidCreador: 'otro' }),
      cloudQso('c2', { indicativoCazador: 'CX2BB', hora: '10:16' }),
    ]);
    await loadQsoList();
    const after = bodyRows();
    expect(after.map((r) => r.dataset.qsoId)).toEqual(['c0', 'c1', 'c2']);
    expect(after[1]).toBe(first);
    expect(after[2]).not.toBe(second);
    expect(after[2]!.children[0]!.textContent).toBe('2026-12-14 10:16');
  });
});

describe("the cloud's changes, without reading the station's QSOs again", () => {
  const at = (seconds: number, nanoseconds = 0) => ({ seconds, nanoseconds });
  const ids = () => state.qsoList.map((i) => i.id);

  it('reads only what changed after the newest change seen, and patches the list with it', async () => {
    deps.listStationQsos.mockResolvedValue([
      cloudQso('c2', { hora: '10:20', actualizadoEn: at(200) }),
      cloudQso('c1', { actualizadoEn: at(100, 5) }),
    ]);
    await loadQsoList();
    deps.listQsosUpdatedAfter.mockResolvedValueOnce([
      cloudQso('other', { indicativoActivador: 'LU9XX', actualizadoEn: at(300) }),
      cloudQso('c1', { estado: 'eliminado', actualizadoEn: at(301) }),
      cloudQso('c3', { hora: '10:30', actualizadoEn: at(302, 7) }),
      cloudQso('c2', { hora: '10:20', nombreCazador: 'Eva', actualizadoEn: at(303) }),
      cloudQso('moved', { indicativoActivador: 'lu0var ', hora: '09:00', actualizadoEn: at(250) }),
    ]);
    await refreshCloudQsos();
    expect(deps.listQsosUpdatedAfter).toHaveBeenLastCalledWith('abc', at(200));
    // Other stations' QSOs are not this list's; deleted ones leave it; newest first.
    expect(ids()).toEqual(['c3', 'c2', 'moved']);
    expect(state.qsoList[1]!.nombreCazador).toBe('Eva');
    await refreshCloudQsos();
    expect(deps.listQsosUpdatedAfter).toHaveBeenLastCalledWith('abc', at(303));
    expect(deps.listStationQsos).toHaveBeenCalledTimes(1);
  });

  it('reads everything when nothing was read yet, and keeps the list when a read fails', async () => {
    await refreshCloudQsos();
    expect(deps.listStationQsos).toHaveBeenCalledTimes(1);
    expect(deps.listQsosUpdatedAfter).not.toHaveBeenCalled();
    deps.listQsosUpdatedAfter.mockRejectedValueOnce(new Error('offline'));
    await refreshCloudQsos();
    expect(ids()).toEqual(['c1']);
    expect(console.error).toHaveBeenCalledWith(
      '[Desktop] No se pudo actualizar la planilla de QSOs (servidor):',
      expect.any(Error),
    );
    // No change seen yet: the next read asks for every change.
    expect(deps.listQsosUpdatedAfter).toHaveBeenLastCalledWith('abc', null);
  });

  it('a full read answered after a refresh does not lose what the refresh brought', async () => {
    deps.listStationQsos.mockResolvedValue([cloudQso('c1', { actualizadoEn: at(100) })]);
    await loadQsoList();
    // The next full read is slow; meanwhile the refresh brings another operator's QSO.
    let answer!: (qsos: unknown[]) => void;
    deps.listStationQsos.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const reloading = loadQsoList();
    const fresh = cloudQso('c2', { hora: '10:30', actualizadoEn: at(200) });
    deps.listQsosUpdatedAfter.mockResolvedValueOnce([fresh]);
    await refreshCloudQsos();
    expect(ids()).toEqual(['c2', 'c1']);
    // The full read's answer was made before that QSO existed.
    answer([cloudQso('c1', { actualizadoEn: at(100) })]);
    await reloading;
    // The next refresh asks again from where the full read started, and brings it back.
    deps.listQsosUpdatedAfter.mockResolvedValueOnce([fresh]);
    await refreshCloudQsos();
    expect(deps.listQsosUpdatedAfter).toHaveBeenLastCalledWith('abc', at(100));
    expect(ids()).toEqual(['c2', 'c1']);
  });

  it('a full read that fails keeps the cloud QSOs the list holds', async () => {
    deps.listStationQsos.mockResolvedValue([cloudQso('c1', { actualizadoEn: at(100) }), cloudQso('c2')]);
    await loadQsoList();
    deps.listStationQsos.mockRejectedValueOnce(new Error('unavailable'));
    await loadQsoList();
    expect(ids()).toEqual(['c1', 'c2']);
    expect(el['qsos-total'].textContent).toBe('2');
    await refreshCloudQsos();
    expect(deps.listQsosUpdatedAfter).toHaveBeenLastCalledWith('abc', at(100));
  });

  it('an upload that ends patches the cloud copy from the row it sent; rows already in sync change nothing', async () => {
    deps.listStationQsos.mockResolvedValue([cloudQso('c1', { nombreCazador: 'Ana' }), cloudQso('c2')]);
    deps.listLocalQsos.mockResolvedValue([queueRow('c2', 'sincronizado', { nombreCazador: 'Local viejo' })]);
    await loadQsoList();
    expect(state.qsoList.find((i) => i.id === 'c2')!.nombreCazador).toBe('Ana');
    const edited = { ...cloudQso('c1'), nombreCazador: 'Beatriz' };
    deps.listLocalQsos.mockResolvedValue([queueRow('c1', 'sincronizando', edited)]);
    await refreshLocalQsos();
    deps.listLocalQsos.mockResolvedValue([queueRow('c1', 'sincronizado', edited)]);
    await refreshLocalQsos();
    expect(state.qsoList.map((i) => [i.id, i.nombreCazador, i.estadoSync])).toEqual([
      ['c1', 'Beatriz', 'sincronizado'],
      ['c2', 'Ana', 'sincronizado'],
    ]);
    expect(deps.listStationQsos).toHaveBeenCalledTimes(1);
    expect(deps.listQsosUpdatedAfter).not.toHaveBeenCalled();
  });
});

describe('drawing', () => {
  it('writes the ten columns as plain text with pills, badge, hints and the QRZ link', async () => {
    deps.listStationQsos.mockResolvedValue([
      cloudQso('c1', { indicativoCazador: 'CX1AA/P', nombreCazador: '<b>Ana</b>' }),
      cloudQso('c2', {
        fecha: null,
        hora: '',
        frecuencia: 'abc',
        banda: '',
        modo: '',
        rstEnviado: '',
        rstRecibido: '',
        nombreCazador: '',
        pais: '',
        localidad: '',
        indicativoActivador: '',
      }),
      cloudQso('c3', { estado: 'duplicado', duplicadoDeQsoId: 'c1', pais: '', localidad: 'Salto' }),
      cloudQso('c4', {
        estado: 'duplicado',
        duplicadoDeQsoId: 'gone',
        nombreCazador: '',
        pais: 'Chile',
        localidad: '',
      }),
    ]);
    deps.listLocalQsos.mockResolvedValue([
      queueRow(
        'l1',
        'error',
        cloudQso('l1', { fecha: '2026-12-15T00:00:00.000Z', hora: '09:05', frecuencia: '7.1' }),
        'Indicativo inválido',
      ),
      queueRow('l2', 'raro', { indicativoCazador: 'K1ABC' }),
    ]);
    await loadQsoList();
    expect(rows().map((r) => r.slice(0, 9))).toEqual([
      [
        '2026-12-15 09:05',
        'CX1AA',
        '7.100',
        '20m',
        'FT8',
        '59 / 57',
        'Ana — Uruguay · Montevideo',
        'LU0VAR',
        'Error de sincronización',
      ],
      ['—', 'K1ABC', '—', '—', '—', '— / —', '—', '—', 'raro'],
      [
        '2026-12-14 10:15',
        'CX1AA/P',
        '14.074',
        '20m',
        'FT8',
        '59 / 57',
        '<b>Ana</b> — Uruguay · Montevideo',
        'LU0VAR',
        'Sincronizado',
      ],
      ['—', 'CX1AA', '—', '—', '—', '— / —', '—', '—', 'Sincronizado'],
      [
        '2026-12-14 10:15',
        'CX1AA Duplicado',
        '14.074',
        '20m',
        'FT8',
        '59 / 57',
        'Ana — Salto',
        'LU0VAR',
        'Sincronizado',
      ],
      ['2026-12-14 10:15', 'CX1AA Duplicado', '14.074', '20m', 'FT8', '59 / 57', 'Chile', 'LU0VAR', 'Sincronizado'],
    ]);
    const body = el['qso-tabla-body'];
    expect(body.querySelector('b')).toBeNull();
    const link = bodyRows()[2]!.querySelector<HTMLAnchorElement>('a.qso-call-link')!;
    expect(link.href).toBe('https://www.qrz.com/db/CX1AA%2FP');
    expect(link.target).toBe('_blank');
    expect(link.rel).toBe('noopener noreferrer');
    const badge = (i: number) => bodyRows()[i]!.querySelector<HTMLElement>('.qso-sync-badge')!;
    expect(badge(0).className).toBe('qso-sync-badge qso-sync-badge--error');
    expect(badge(0).title).toBe('Indicativo inválido');
    expect(badge(2).title).toBe('Sincronizado');
    const pill = (i: number) => bodyRows()[i]!.querySelector<HTMLElement>('.qso-estado-pill--duplicado')!;
    expect(pill(4).title).toBe('QSO válido: 2026-12-14 10:15 UTC');
    expect(pill(5).title).toBe('Ya existe otro QSO válido para este cazador/estación/banda/modo.');
    expect(bodyRows()[0]!.querySelector<HTMLElement>('.qso-td-nombre')!.title).toBe('Ana — Uruguay · Montevideo');
    expect(bodyRows()[1]!.querySelector<HTMLElement>('.qso-td-nombre')!.title).toBe('');
  });

  it('row buttons edit and open the delete dialog', async () => {
    await loadQsoList();
    const [edit, remove] = bodyRows()[0]!.querySelectorAll('button');
    expect([edit!.textContent, remove!.textContent]).toEqual(['✎ Editar', '🗑 Eliminar']);
    edit!.click();
    expect(deps.startEdit).toHaveBeenCalledWith(state.qsoList[0]);
    remove!.click();
    expect(el['modal-eliminar-qso'].hidden).toBe(false);
    expect(el['modal-eliminar-qso-detalle'].textContent).toBe('Indicativo CX1AA — 2026-12-14 10:15 UTC');
  });

  it('the filter narrows the rows, the total counts all, and each empty state has its texts', async () => {
    deps.listStationQsos.mockResolvedValue([cloudQso('c1'), cloudQso('c2', { indicativoCazador: 'PY2ZZ' })]);
    await loadQsoList();
    el['qso-filtro-cazador'].value = '  py2 ';
    el['qso-filtro-cazador'].dispatchEvent(new Event('input'));
    expect(state.qsoFilter).toBe('py2');
    expect(rows().map((r) => r[1])).toEqual(['PY2ZZ']);
    el['qso-filtro-cazador'].value = 'ZZZZ';
    el['qso-filtro-cazador'].dispatchEvent(new Event('input'));
    const empty = el['qso-tabla-vacio'];
    expect([el['qso-tabla'].hidden, empty.hidden]).toEqual([true, false]);
    expect(empty.querySelector('.qso-tabla-empty__titulo')!.textContent).toBe('Ningún QSO coincide con el filtro');
    expect(empty.querySelector('.qso-tabla-empty__sub')!.textContent).toBe(
      'Probá con otro indicativo o limpiá el filtro.',
    );
    expect(el['qsos-total'].textContent).toBe('2');

    deps.listStationQsos.mockResolvedValue([]);
    await loadQsoList();
    expect(empty.querySelector('.qso-tabla-empty__titulo')!.textContent).toBe('Todavía no hay QSOs registrados');
    expect(empty.querySelector('.qso-tabla-empty__sub')!.textContent).toBe(
      'Los contactos que cargues para esta activación van a aparecer acá.',
    );
  });
});

describe('network chip and synchronisation', () => {
  it.each([
    [true, 0, 'Conectado · 0 pendientes', 'status connected', 'Sincronizado', true],
    [true, 1, 'Conectado · 1 pendiente', 'status connected', 'Sincronizar (1)', false],
    [false, 3, 'Sin conexión · 3 pendientes', 'status error', 'Sincronizar (3)', true],
  ])('online %s with %i waiting', async (isOnline, n, chip, chipClass, button, disabled) => {
    online.value = isOnline;
    net.countUnsyncedQsos.mockResolvedValue(n);
    startSyncDisplay(net);
    await settle();
    expect(el['net-status-text'].textContent).toBe(chip);
    expect(el['net-status-text'].className).toBe(chipClass);
    expect(el['btn-sincronizar'].textContent).toBe(button);
    expect(el['btn-sincronizar'].disabled).toBe(disabled);
  });

  it('a failing count keeps the old one and logs', async () => {
    net.countUnsyncedQsos.mockResolvedValueOnce(2).mockRejectedValueOnce(new Error('db'));
    startSyncDisplay(net);
    await settle();
    const listener = net.setQueueListener.mock.calls[0]![0] as () => void;
    listener();
    await new Promise((r) => setTimeout(r, QUEUE_CHANGE_QUIET_MS + 20));
    await settle();
    expect(console.error).toHaveBeenCalledWith('[Desktop] No se pudo leer la cola local:', expect.any(Error));
    expect(el['net-status-text'].textContent).toBe('Conectado · 2 pendientes');
  });

  it('the queue listener recounts and redraws from the queue once a burst pauses, and reads nothing from the cloud', async () => {
    await loadQsoList();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    startSyncDisplay(net);
    await settle();
    net.countUnsyncedQsos.mockResolvedValue(1);
    deps.listLocalQsos.mockResolvedValue([queueRow('l1', 'pendiente', { indicativoCazador: 'PY2ZZ' })]);
    const listener = net.setQueueListener.mock.calls[0]![0] as () => void;
    for (let i = 0; i < 5; i += 1) listener();
    await settle();
    expect(net.countUnsyncedQsos).toHaveBeenCalledTimes(1); // at start
    vi.advanceTimersByTime(QUEUE_CHANGE_QUIET_MS);
    await settle();
    expect(net.countUnsyncedQsos).toHaveBeenCalledTimes(2);
    expect(el['net-status-text'].textContent).toBe('Conectado · 1 pendiente');
    expect(state.qsoList.map((i) => i.id)).toEqual(['l1', 'c1']);
    expect(deps.listStationQsos).toHaveBeenCalledTimes(1);
    expect(deps.listQsosUpdatedAfter).not.toHaveBeenCalled();
  });

  it('the queue listener waits while saves are under way, and recounts and redraws once they pause', async () => {
    await loadQsoList();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    let saving = true;
    startSyncDisplay({ ...net, savesUnderWay: () => saving });
    await settle();
    net.countUnsyncedQsos.mockResolvedValue(1);
    deps.listLocalQsos.mockResolvedValue([queueRow('l1', 'pendiente', { indicativoCazador: 'PY2ZZ' })]);
    (net.setQueueListener.mock.calls[0]![0] as () => void)();
    vi.advanceTimersByTime(QUEUE_CHANGE_MAX_WAIT_MS * 3);
    await settle();
    expect(net.countUnsyncedQsos).toHaveBeenCalledTimes(1); // at start
    expect(deps.listLocalQsos).toHaveBeenCalledTimes(1); // the first load
    saving = false;
    vi.advanceTimersByTime(QUEUE_CHANGE_MAX_WAIT_MS);
    await settle();
    expect(net.countUnsyncedQsos).toHaveBeenCalledTimes(2);
    expect(el['net-status-text'].textContent).toBe('Conectado · 1 pendiente');
    expect(state.qsoList.map((i) => i.id)).toEqual(['l1', 'c1']);
  });

  it('reads the cloud\'s changes every 30 s while online, everything every 10 minutes, and after "Sincronizar"', async () => {
    await loadQsoList();
    vi.useFakeTimers();
    startSyncDisplay(net);
    await vi.advanceTimersByTimeAsync(CLOUD_REFRESH_MS);
    expect(deps.listQsosUpdatedAfter).toHaveBeenCalledTimes(1);
    online.value = false;
    await vi.advanceTimersByTimeAsync(CLOUD_REFRESH_MS);
    expect(deps.listQsosUpdatedAfter).toHaveBeenCalledTimes(1);
    online.value = true;
    // The offline tick is no refresh: the 20th refresh is the 21st tick.
    await vi.advanceTimersByTimeAsync(CLOUD_REFRESH_MS * (FULL_RELOAD_EVERY - 1));
    expect(deps.listQsosUpdatedAfter).toHaveBeenCalledTimes(FULL_RELOAD_EVERY - 1);
    expect(deps.listStationQsos).toHaveBeenCalledTimes(2);
    net.countUnsyncedQsos.mockResolvedValue(1);
    (net.setQueueListener.mock.calls[0]![0] as () => void)();
    await vi.advanceTimersByTimeAsync(QUEUE_CHANGE_QUIET_MS);
    el['btn-sincronizar'].click();
    await vi.advanceTimersByTimeAsync(0);
    expect(net.syncPendingQsos).toHaveBeenCalled();
    expect(deps.listQsosUpdatedAfter).toHaveBeenCalledTimes(FULL_RELOAD_EVERY);
  });

  it('"Sincronizar" runs the queue with the button busy, then recounts', async () => {
    net.countUnsyncedQsos.mockResolvedValue(1);
    let finish!: () => void;
    net.syncPendingQsos.mockImplementation(() => new Promise<void>((r) => (finish = r)));
    startSyncDisplay(net);
    await settle();
    el['btn-sincronizar'].click();
    expect(el['btn-sincronizar'].textContent).toBe('Sincronizando…');
    expect(el['btn-sincronizar'].disabled).toBe(true);
    net.countUnsyncedQsos.mockResolvedValue(0);
    finish();
    await settle();
    expect(el['btn-sincronizar'].textContent).toBe('Sincronizado');
    expect(el['net-status-text'].textContent).toBe('Conectado · 0 pendientes');
  });

  it('going online redraws and syncs; going offline only redraws', async () => {
    startSyncDisplay(net);
    await settle();
    online.set(false);
    expect(el['net-status-text'].textContent).toBe('Sin conexión · 0 pendientes');
    expect(net.syncPendingQsos).not.toHaveBeenCalled();
    online.set(true);
    expect(el['net-status-text'].textContent).toBe('Conectado · 0 pendientes');
    expect(net.syncPendingQsos).toHaveBeenCalledTimes(1);
  });

  it('every 45 s syncs only while online with something waiting', async () => {
    vi.useFakeTimers();
    net.countUnsyncedQsos.mockResolvedValue(2);
    startSyncDisplay(net);
    await settle();
    vi.advanceTimersByTime(SYNC_RETRY_MS - 1);
    expect(net.syncPendingQsos).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(net.syncPendingQsos).toHaveBeenCalledTimes(1);
    online.value = false;
    vi.advanceTimersByTime(SYNC_RETRY_MS);
    expect(net.syncPendingQsos).toHaveBeenCalledTimes(1);
    online.value = true;
    state.pendingCount = 0;
    vi.advanceTimersByTime(SYNC_RETRY_MS);
    expect(net.syncPendingQsos).toHaveBeenCalledTimes(1);
  });
});

describe('delete dialog', () => {
  async function openFor(index: number): Promise<QsoListItem> {
    await loadQsoList();
    bodyRows()[index]!.querySelectorAll('button')[1]!.click();
    return state.qsoList[index]!;
  }

  it('deletes, closes, ends the edit of that QSO, reloads and says so', async () => {
    const item = await openFor(0);
    state.editingQso = item;
    // The deletion is recorded locally; the cloud has not had it yet.
    deps.listRecordedDeletes.mockResolvedValue([item.id]);
    el['btn-eliminar-qso-confirmar'].click();
    expect(el['btn-eliminar-qso-confirmar'].textContent).toBe('Eliminando…');
    expect(el['btn-eliminar-qso-confirmar'].disabled).toBe(true);
    await settle();
    expect(deps.deleteQso).toHaveBeenCalledWith(item, 'abc');
    expect(el['modal-eliminar-qso'].hidden).toBe(true);
    expect(deps.endEdit).toHaveBeenCalled();
    expect(state.qsoList).toEqual([]);
    expect(deps.showFormMessage).toHaveBeenCalledWith('QSO eliminado.');
    expect(el['btn-eliminar-qso-confirmar'].textContent).toBe('Eliminar QSO');
    expect(el['btn-eliminar-qso-confirmar'].disabled).toBe(false);
  });

  it('a deletion the cloud refused later brings the QSO back and says why, with its call sign', async () => {
    const item = await openFor(0);
    deps.listRecordedDeletes.mockResolvedValue([item.id]);
    el['btn-eliminar-qso-confirmar'].click();
    await settle();
    expect(state.qsoList).toEqual([]);
    // The cloud refuses it; the deletion is no longer recorded.
    deps.listRecordedDeletes.mockResolvedValue([]);
    await showRefusedDelete({ qsoId: item.id, reason: 'No tienes permiso para realizar esta acción.' });
    expect(state.qsoList.map((q) => q.id)).toEqual([item.id]);
    expect(rows()).toHaveLength(1);
    expect(deps.showFormMessage).toHaveBeenLastCalledWith(
      `La nube no eliminó el QSO de ${String(item.indicativoCazador)}: No tienes permiso para realizar esta acción. Sigue en la lista.`,
      'error',
    );
  });

  it('a failure stays open with its message, or the fallback text', async () => {
    await openFor(0);
    deps.deleteQso.mockRejectedValueOnce(new Error('No tienes permiso para realizar esta acción.'));
    el['btn-eliminar-qso-confirmar'].click();
    await settle();
    expect(el['modal-eliminar-qso'].hidden).toBe(false);
    expect(el['modal-eliminar-qso-error'].hidden).toBe(false);
    expect(el['modal-eliminar-qso-error'].textContent).toBe('No tienes permiso para realizar esta acción.');
    expect(deps.endEdit).not.toHaveBeenCalled();
    deps.deleteQso.mockRejectedValueOnce({});
    el['btn-eliminar-qso-confirmar'].click();
    await settle();
    expect(el['modal-eliminar-qso-error'].textContent).toBe('No se pudo eliminar el QSO.');
    expect(el['btn-eliminar-qso-confirmar'].textContent).toBe('Eliminar QSO');
  });

  it('closes only through Cancelar and the cross, forgetting the QSO', async () => {
    await openFor(0);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    el['modal-eliminar-qso'].dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(el['modal-eliminar-qso'].hidden).toBe(false);
    el['modal-eliminar-qso-cancelar'].click();
    expect(el['modal-eliminar-qso'].hidden).toBe(true);
    el['btn-eliminar-qso-confirmar'].click();
    await settle();
    expect(deps.deleteQso).not.toHaveBeenCalled();
    await openFor(0);
    el['modal-eliminar-qso-cerrar-x'].click();
    expect(el['modal-eliminar-qso'].hidden).toBe(true);
  });
});

describe('ADIF', () => {
  const counts = (fields: Partial<ImportCounts>): ImportCounts => ({
    importados: 0,
    actualizados: 0,
    duplicadosInternos: 0,
    duplicadosExistentes: 0,
    rechazados: 0,
    rechazadosSinActivador: 0,
    rechazadosNoAutorizado: 0,
    fueraDePeriodo: 0,
    fechaHoraInvalida: 0,
    ...fields,
  });

  it.each([
    [{ importados: 12 }, '12 importados.', 'exito'],
    [
      { rechazados: 3, rechazadosNoAutorizado: 3 },
      '0 importados, 3 rechazados (estación no autorizada).',
      'advertencia',
    ],
    [
      { importados: 5, actualizados: 2, duplicadosInternos: 1, duplicadosExistentes: 2 },
      '5 importados, 2 actualizados, 3 duplicados omitidos.',
      'exito',
    ],
    [
      { importados: 1, rechazados: 4, rechazadosSinActivador: 1, rechazadosNoAutorizado: 1 },
      '1 importados, 2 rechazados (estación no autorizada), 4 rechazados.',
      'advertencia',
    ],
    [{ rechazados: 2 }, '0 importados, 2 rechazados.', 'advertencia'],
    // Records left out for their date or time are said, in yellow.
    [{ fueraDePeriodo: 3 }, '0 importados, 3 fuera del período de la actividad.', 'advertencia'],
    [
      { importados: 180, fueraDePeriodo: 120, fechaHoraInvalida: 2 },
      '180 importados, 120 fuera del período de la actividad, 2 con fecha u hora inválida.',
      'advertencia',
    ],
  ])('summary of %j', (fields, text, kind) => {
    expect(importSummaryText(counts(fields))).toEqual({ text, kind });
  });

  function choose(content: string, name = 'log.adi'): void {
    const file = new File([content], name);
    Object.defineProperty(el['adif-file'], 'files', { configurable: true, value: [file] });
    el['adif-file'].dispatchEvent(new Event('change'));
  }

  it('imports a chosen file with the open activation and shows the yellow summary, then reloads', async () => {
    let writing!: () => void;
    let finish!: (v: unknown) => void;
    deps.importAdifFile.mockImplementation((_f: unknown, _r: unknown, onWriting: () => void) => {
      writing = onWriting;
      return new Promise((r) => (finish = r));
    });
    choose('<CALL:4>CX1A<EOR>');
    // Disabled at once, before anything of the file is read.
    const button = el['btn-adif-import'];
    expect([button.textContent, button.disabled]).toEqual(['Procesando…', true]);
    await settle();
    const file = deps.importAdifFile.mock.calls[0]![0] as ImportFile;
    expect([file.name, file.size]).toEqual(['log.adi', 17]);
    expect(await (file.text as () => Promise<string>)()).toBe('<CALL:4>CX1A<EOR>');
    // A second file chosen while the first is imported starts nothing.
    choose('<CALL:4>CX2B<EOR>');
    await settle();
    expect(deps.importAdifFile).toHaveBeenCalledTimes(1);
    expect(deps.importAdifFile).toHaveBeenCalledWith(
      expect.anything(),
      {
        activationId: 'abc',
        uid: 'u1',
        ownCallsign: 'LU0VAR',
        station: 'LU0VAR',
        authorisedStations: activation.autorizados,
      },
      expect.any(Function),
    );
    writing();
    expect(button.textContent).toBe('Importando…');
    finish({ ok: true, summary: counts({ rechazados: 3, rechazadosNoAutorizado: 3 }) });
    await settle();
    const msg = el['adif-import-msg'];
    expect([msg.hidden, msg.textContent, msg.className]).toEqual([
      false,
      '0 importados, 3 rechazados (estación no autorizada).',
      'adif-msg adif-msg--advertencia',
    ]);
    expect(deps.listStationQsos).toHaveBeenCalled();
    expect([button.textContent, button.disabled]).toEqual(['Importar ADIF', false]);
  });

  it.each([
    [
      { ok: false, nivel: 'error', mensaje: 'El archivo no contiene registros QSO válidos.' },
      'El archivo no contiene registros QSO válidos.',
      'adif-msg adif-msg--error',
    ],
    [{ ok: false, nivel: 'aviso', mensaje: 'Demasiados' }, 'Demasiados', 'adif-msg adif-msg--advertencia'],
    [
      { ok: false, nivel: 'error', mensaje: 'Se importaron 499 de 500', escritos: 499 },
      'Se importaron 499 de 500',
      'adif-msg adif-msg--error',
    ],
  ])(
    'a failed outcome %j is shown with its kind; the list is read again when QSOs were written',
    async (outcome, text, className) => {
      await loadQsoList();
      deps.listStationQsos.mockClear();
      deps.importAdifFile.mockResolvedValue(outcome);
      choose('x');
      await settle();
      expect([el['adif-import-msg'].textContent, el['adif-import-msg'].className]).toEqual([text, className]);
      expect(el['btn-adif-import'].textContent).toBe('Importar ADIF');
      expect(deps.listStationQsos).toHaveBeenCalledTimes('escritos' in outcome ? 1 : 0);
    },
  );

  it('exports the activation as qsos-{id}.adi, and shows a failure in red', async () => {
    el['btn-adif-export'].click();
    expect(el['btn-adif-export'].textContent).toBe('Exportando…');
    await settle();
    expect(deps.download).toHaveBeenCalledWith('qsos-abc.adi', 'ADIF', 'text/plain;charset=utf-8');
    expect(el['btn-adif-export'].textContent).toBe('Exportar ADIF');
    deps.exportAdif.mockRejectedValue({});
    el['btn-adif-export'].click();
    await settle();
    expect([el['adif-import-msg'].textContent, el['adif-import-msg'].className]).toEqual([
      'Error al exportar ADIF.',
      'adif-msg adif-msg--error',
    ]);
  });

  it('says where the host saved the export and shows it in its folder on "Mostrar en carpeta"', async () => {
    const mostrar = el['btn-adif-mostrar'];
    expect(mostrar.hidden).toBe(true);
    downloadFinished({
      name: 'qsos-abc (2).adi',
      path: '/home/ana/Descargas/qsos-abc (2).adi',
      folder: '/home/ana/Descargas',
    });
    expect([el['adif-import-msg'].textContent, el['adif-import-msg'].className, mostrar.hidden]).toEqual([
      'ADIF guardado en /home/ana/Descargas como qsos-abc (2).adi.',
      'adif-msg adif-msg--exito',
      false,
    ]);
    mostrar.click();
    await settle();
    expect(deps.revealItemInDir).toHaveBeenCalledWith('/home/ana/Descargas/qsos-abc (2).adi');

    deps.revealItemInDir.mockRejectedValue('No está permitido');
    mostrar.click();
    await settle();
    expect([el['adif-import-msg'].textContent, mostrar.hidden]).toEqual([
      'No se pudo abrir la carpeta del archivo ADIF.',
      true,
    ]);
  });

  it('a file the host could not write is said in red, and the next message hides "Mostrar en carpeta"', () => {
    downloadFinished({ name: 'qsos-abc.adi', path: '/d/qsos-abc.adi', folder: '/d' });
    downloadFinished({ name: 'qsos-abc.adi', error: 'no hay permiso para escribir en /d' });
    expect([el['adif-import-msg'].textContent, el['adif-import-msg'].className, el['btn-adif-mostrar'].hidden]).toEqual(
      ['No se pudo guardar el archivo ADIF: no hay permiso para escribir en /d', 'adif-msg adif-msg--error', true],
    );
  });
});

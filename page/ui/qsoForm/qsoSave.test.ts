// The save path without the form, for QSOs that other programs logged: a
// burst saved with one local write, each QSO checked on its own, and the
// program's name kept with the QSO.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  buildLoggerQso,
  installQsoSave,
  saveNewQso,
  saveNewQsos,
  savesActive,
  SAVES_PAUSE_MS,
  type QsoValues,
  type SaveDeps,
} from './qsoSave';
import { resetState, state } from '../state';
import { openInLogger, testActivation } from '../testActivation';

let deps: SaveDeps & { [K in keyof SaveDeps]: ReturnType<typeof vi.fn> };
let ids: number;

const values = (changes: Partial<QsoValues> = {}): QsoValues => ({
  indicativoCazador: 'ea4xyz',
  banda: '20m',
  modo: 'FT8',
  fecha: '2024-05-01',
  hora: '13:45',
  frecuencia: '14.074',
  rstEnviado: '-10',
  rstRecibido: '-07',
  gridsquare: 'IN80',
  programaOrigen: 'WSJT-X',
  ...changes,
});

beforeEach(() => {
  resetState();
  ids = 0;
  deps = {
    currentUser: vi.fn(() => ({ uid: 'uid-1' })),
    newQsoId: vi.fn(() => `id${++ids}`),
    saveQso: vi.fn(async () => undefined),
    showSavedQso: vi.fn(),
    saveQsos: vi.fn(async () => undefined),
    showSavedQsos: vi.fn(),
  } as never;
  installQsoSave(deps);
  openInLogger(testActivation('act-1', ['QZ5RT']), 'QZ5RT', 'QZ1DEM');
});

describe('saveNewQsos', () => {
  it('checks each QSO and saves those that pass with one local write, in order', async () => {
    const outcomes = await saveNewQsos([
      values(),
      values({ indicativoCazador: 'K1ABC', banda: '' }),
      values({ indicativoCazador: 'K2DEF', modo: 'Digitales' }),
    ]);
    expect(outcomes.map((o) => (o.ok ? o.id : o.message))).toEqual(['id1', 'Selecciona la banda.', 'id2']);
    expect(deps.saveQso).not.toHaveBeenCalled();
    expect(deps.saveQsos).toHaveBeenCalledTimes(1);
    const [activationId, entries] = deps.saveQsos.mock.calls[0]!;
    expect(activationId).toBe('act-1');
    expect(
      entries.map((e: { qsoId: string; qso: { indicativoCazador: string } }) => [e.qsoId, e.qso.indicativoCazador]),
    ).toEqual([
      ['id1', 'EA4XYZ'],
      ['id2', 'K2DEF'],
    ]);
    await vi.waitFor(() => expect(deps.showSavedQsos).toHaveBeenCalledWith('act-1', entries));
  });

  it('gives every QSO of the write the failure when the local write fails, and writes nothing when none passes', async () => {
    deps.saveQsos.mockRejectedValueOnce(new Error('database is locked'));
    const outcomes = await saveNewQsos([values(), values({ indicativoCazador: '' })]);
    expect(outcomes).toEqual([
      { ok: false, message: 'database is locked' },
      { ok: false, message: 'El indicativo del cazador es obligatorio.' },
    ]);
    expect(deps.showSavedQsos).not.toHaveBeenCalled();
    deps.saveQsos.mockClear();
    expect(await saveNewQsos([values({ banda: '' })])).toEqual([{ ok: false, message: 'Selecciona la banda.' }]);
    expect(deps.saveQsos).not.toHaveBeenCalled();
  });

  it('saves a QSO that has an id under that id, and it is no duplicate of itself', async () => {
    const listed = { indicativoCazador: 'EA4XYZ', indicativoActivador: 'QZ5RT', banda: '20m', modo: 'FT8' };
    state.qsoList = [{ ...listed, id: 'kept-1' }] as never;
    const [again] = await saveNewQsos([values({ qsoId: 'kept-1' })]);
    expect(again).toMatchObject({ ok: true, id: 'kept-1', duplicate: null });
    expect(deps.newQsoId).not.toHaveBeenCalled();
    state.qsoList = [{ ...listed, id: 'other' }] as never;
    const [repeat] = await saveNewQsos([values({ qsoId: 'kept-2' })]);
    expect(repeat).toMatchObject({ ok: true, id: 'kept-2', duplicate: { id: 'other' } });
  });

  it('warns of a duplicate saved before the list has drawn it: in the same write, and in the run not paused yet', async () => {
    const [first, again, other] = await saveNewQsos([
      values(),
      values({ rstEnviado: '-01' }),
      values({ indicativoCazador: 'K2DEF' }),
    ]);
    expect(first).toMatchObject({ ok: true, id: 'id1', duplicate: null });
    expect(again).toMatchObject({ ok: true, id: 'id2', duplicate: { id: 'id1', indicativoCazador: 'EA4XYZ' } });
    expect(other).toMatchObject({ ok: true, duplicate: null });
    expect(deps.showSavedQsos).not.toHaveBeenCalled();
    const [later] = await saveNewQsos([values({ indicativoCazador: 'K2DEF' })]);
    expect(later).toMatchObject({ ok: true, id: 'id4', duplicate: { id: 'id3' } });
    // Another band is no duplicate.
    expect(await saveNewQso(values({ banda: '40m' }))).toMatchObject({ ok: true, duplicate: null });
  });

  it('waits for the saves asked for before it', async () => {
    let release: () => void = () => undefined;
    deps.saveQso.mockImplementationOnce(() => new Promise<void>((r) => (release = r)));
    const typed = saveNewQso(values({ indicativoCazador: 'QZ7TYP', programaOrigen: undefined }));
    const burst = saveNewQsos([values()]);
    await new Promise((r) => setTimeout(r, 5));
    expect(deps.saveQsos).not.toHaveBeenCalled();
    release();
    await Promise.all([typed, burst]);
    expect(deps.saveQsos).toHaveBeenCalledTimes(1);
  });
});

describe('the list rows of saved QSOs', () => {
  /** Past the pause that ends a run of saves. */
  const tick = () => new Promise((r) => setTimeout(r, SAVES_PAUSE_MS + 20));

  it('are drawn once the saves pause, all of a run with one redraw, in the order saved, failed ones left out', async () => {
    let release: () => void = () => undefined;
    deps.saveQso
      .mockImplementationOnce(() => new Promise<void>((r) => (release = r)))
      .mockImplementationOnce(async () => {
        throw new Error('disco lleno');
      });
    const runs = [
      saveNewQso(values({ indicativoCazador: 'QZ7AAA' })),
      saveNewQso(values({ indicativoCazador: 'QZ7BBB' })),
      saveNewQsos([values({ indicativoCazador: 'QZ7CCC' })]),
    ];
    await tick();
    release();
    // The first save has ended, the others have not been drawn in between.
    await Promise.all(runs);
    expect(deps.showSavedQsos).not.toHaveBeenCalled();
    await tick();
    expect(deps.showSavedQso).not.toHaveBeenCalled();
    expect(deps.showSavedQsos).toHaveBeenCalledTimes(1);
    const [activationId, entries] = deps.showSavedQsos.mock.calls[0]!;
    expect(activationId).toBe('act-1');
    expect(entries.map((e: { qsoId: string; qso: { indicativoCazador: string } }) => e.qso.indicativoCazador)).toEqual([
      'QZ7AAA',
      'QZ7CCC',
    ]);
  });

  it('of a lone save are drawn once the saves have paused, and a save within the pause puts the redraw off', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
    try {
      const outcome = await saveNewQso(values({ indicativoCazador: 'QZ7DDD' }));
      expect(savesActive()).toBe(true);
      await vi.advanceTimersByTimeAsync(SAVES_PAUSE_MS - 1);
      expect(deps.showSavedQso).not.toHaveBeenCalled();
      // The next save of a run, just before the pause is over.
      await saveNewQso(values({ indicativoCazador: 'QZ7EEE' }));
      await vi.advanceTimersByTimeAsync(SAVES_PAUSE_MS - 1);
      expect(deps.showSavedQsos).not.toHaveBeenCalled();
      expect(savesActive()).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(savesActive()).toBe(false);
      expect(deps.showSavedQsos).toHaveBeenCalledTimes(1);
      const [, entries] = deps.showSavedQsos.mock.calls[0]!;
      expect(entries[0]).toEqual({ qsoId: 'id1', qso: outcome.ok ? outcome.qso : null });
      expect(entries.map((e: { qsoId: string }) => e.qsoId)).toEqual(['id1', 'id2']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('pause ends on time when the system clock is set back meanwhile', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
    try {
      await saveNewQso(values({ indicativoCazador: 'QZ7FFF' }));
      // The operator corrects a clock that was an hour fast.
      vi.setSystemTime(Date.now() - 3_600_000);
      await vi.advanceTimersByTimeAsync(SAVES_PAUSE_MS);
      expect(savesActive()).toBe(false);
      expect(deps.showSavedQso).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('buildLoggerQso', () => {
  it('keeps the program that logged the QSO after fuenteImportacion, which stays "logger"', () => {
    const qso = buildLoggerQso(values(), 'QZ5RT', 'uid-1');
    expect(Object.keys(qso).slice(-2)).toEqual(['fuenteImportacion', 'programaOrigen']);
    expect([qso.fuenteImportacion, qso.programaOrigen]).toEqual(['logger', 'WSJT-X']);
    expect('programaOrigen' in buildLoggerQso(values({ programaOrigen: '' }), 'QZ5RT', 'uid-1')).toBe(false);
  });
});

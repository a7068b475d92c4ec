// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOOKUP_DELAY_MS, STATUS_CLEAR_MS } from './callsignLookup';
import { clockTick, HINT_AUTO, HINT_MANUAL, installClockHandlers, setUtcNow } from './clock';
import { elements, type Elements } from '../ids';
import { endEdit, installQsoForm, SAVED_TEXT, startEdit, submitQso } from './qsoForm';
import { formDoubles, type FormDoubles } from './formDoubles';
import { SAVES_PAUSE_MS } from './qsoSave';
import { state } from '../state';
import { loadPageMarkup } from '../testPage';
import type { ActivationEntry, QsoListItem } from '../types';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise callbacks run without moving the fake clock. */
async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) {
    await Promise.resolve();
  }
}

const NOW = new Date('2026-12-15T13:05:42Z');
const QRZ_ANSWER = { nombre_completo: 'Ana María Pérez', pais: 'Uruguay', localidad: 'Montevideo', grid: 'GF15' };

const activation: ActivationEntry = {
  id: 'act-1',
  act: { id: 'act-1', nombre: 'Faros 2026', estado: 'en_curso' },
  colaboradores: [],
  autorizados: new Set(['LU0VAR', 'LU9XX']),
  estado: 'en_curso',
  organizaNombre: 'Radio Club',
};

let el: Elements;
let deps: FormDoubles;
let lookups: Array<{ callsign: string; answer: Deferred<unknown> }>;

function type(text: string): void {
  el['qso-cazador'].value = text;
  el['qso-cazador'].dispatchEvent(new Event('input', { bubbles: true }));
}
function blur(field: HTMLElement): void {
  field.dispatchEvent(new Event('blur'));
}
function key(field: HTMLElement, name: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
  field.dispatchEvent(event);
  return event;
}
const lookupFields = (): string[] =>
  (['qso-nombre', 'qso-pais', 'qso-localidad', 'qso-gridsquare'] as const).map((id) => el[id].value);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  loadPageMarkup();
  el = elements();
  lookups = [];
  deps = formDoubles((callsign: string) => {
    const answer = deferred<unknown>();
    lookups.push({ callsign, answer });
    return answer.promise;
  });
  installClockHandlers(() => NOW);
  installQsoForm(deps);
  state.selectedActivation = activation;
  state.selectedStation = 'LU0VAR';
  state.currentProfile = { indicativo: ' lu0var ' };
  el['qso-banda'].value = '20m';
  el['qso-modo'].value = 'SSB';
  setUtcNow();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('call-sign field', () => {
  it('runs no lookup for two characters', () => {
    type('LU');
    vi.advanceTimersByTime(LOOKUP_DELAY_MS * 3);
    blur(el['qso-cazador']);
    expect(deps.qrzLookup).not.toHaveBeenCalled();
  });

  it('schedules a lookup 450 ms after the third character, restarting on each keystroke', () => {
    type('LU');
    type('LU1');
    vi.advanceTimersByTime(LOOKUP_DELAY_MS - 1);
    type('LU1A');
    vi.advanceTimersByTime(LOOKUP_DELAY_MS - 1);
    expect(deps.qrzLookup).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(deps.qrzLookup).toHaveBeenCalledTimes(1);
    expect(deps.qrzLookup).toHaveBeenCalledWith('LU1A');
    expect(el['qso-qrz-estado'].textContent).toBe('Buscando…');
    expect(el['qso-qrz-estado'].dataset.estado).toBe('buscando');
  });

  it('looks up at once when the field loses the focus, and not again when the timer would have fired', () => {
    type('lu1abc');
    blur(el['qso-cazador']);
    expect(deps.qrzLookup).toHaveBeenCalledWith('LU1ABC');
    vi.advanceTimersByTime(LOOKUP_DELAY_MS);
    expect(deps.qrzLookup).toHaveBeenCalledTimes(1);
  });

  it('upper-cases the text and keeps the caret where it was', () => {
    el['qso-cazador'].value = 'lu1bc';
    el['qso-cazador'].setSelectionRange(3, 3);
    el['qso-cazador'].dispatchEvent(new Event('input'));
    expect(el['qso-cazador'].value).toBe('LU1BC');
    expect([el['qso-cazador'].selectionStart, el['qso-cazador'].selectionEnd]).toEqual([3, 3]);
  });

  it('empties name, country, locality and grid when a character changes', () => {
    el['qso-nombre'].value = 'Ana';
    el['qso-pais'].value = 'Uruguay';
    el['qso-localidad'].value = 'Montevideo';
    el['qso-gridsquare'].value = 'GF15';
    type('LU1ABD');
    expect(lookupFields()).toEqual(['', '', '', '']);
  });

  it('Escape empties the field, cancels the lookup and hides the duplicate warning', () => {
    state.qsoList = [dupItem()];
    type('LU1ABC');
    expect(el['qso-duplicado-aviso'].hidden).toBe(false);
    const event = key(el['qso-cazador'], 'Escape');
    expect(event.defaultPrevented).toBe(true);
    expect(el['qso-cazador'].value).toBe('');
    expect(el['qso-duplicado-aviso'].hidden).toBe(true);
    vi.advanceTimersByTime(LOOKUP_DELAY_MS);
    expect(deps.qrzLookup).not.toHaveBeenCalled();
  });
});

describe('lookup answers', () => {
  async function answerFirst(answer: unknown): Promise<void> {
    lookups[0]!.answer.resolve(answer);
    await settle();
  }

  it('fills the four fields and clears the status 2500 ms later', async () => {
    type('LU1ABC');
    blur(el['qso-cazador']);
    await answerFirst({ data: null, ...QRZ_ANSWER });
    expect(lookupFields()).toEqual(['Ana María Pérez', 'Uruguay', 'Montevideo', 'GF15']);
    expect(el['qso-qrz-estado'].textContent).toBe('Datos cargados');
    vi.advanceTimersByTime(STATUS_CLEAR_MS - 1);
    expect(el['qso-qrz-estado'].dataset.estado).toBe('ok');
    vi.advanceTimersByTime(1);
    expect(el['qso-qrz-estado'].textContent).toBe('');
    expect(el['qso-qrz-estado'].dataset.estado).toBeUndefined();
  });

  it('keeps a name typed by hand before the answer and fills the others', async () => {
    type('LU1ABC');
    blur(el['qso-cazador']);
    el['qso-nombre'].value = 'Anita';
    await answerFirst(QRZ_ANSWER);
    expect(lookupFields()).toEqual(['Anita', 'Uruguay', 'Montevideo', 'GF15']);
  });

  it.each([
    { why: 'no data', answer: null, text: 'Sin datos QRZ', estado: 'vacio' },
    {
      why: 'an entry with nothing useful',
      answer: { indicativo: 'LU1ABC', email: 'x@y.z' },
      text: 'Sin datos QRZ',
      estado: 'vacio',
    },
  ])('shows "$text" for $why', async ({ answer, text, estado }) => {
    type('LU1ABC');
    blur(el['qso-cazador']);
    await answerFirst(answer);
    expect(el['qso-qrz-estado'].textContent).toBe(text);
    expect(el['qso-qrz-estado'].dataset.estado).toBe(estado);
    expect(lookupFields()).toEqual(['', '', '', '']);
  });

  it.each([
    {
      why: 'the service found nothing',
      error: Object.assign(new Error('no'), { code: 'functions/not-found' }),
      text: 'Sin datos QRZ',
      estado: 'vacio',
    },
    {
      why: 'any other failure',
      error: Object.assign(new Error('x'), { code: 'functions/internal' }),
      text: '',
      estado: 'error',
    },
  ])('failure: $why', async ({ error, text, estado }) => {
    type('LU1ABC');
    blur(el['qso-cazador']);
    lookups[0]!.answer.reject(error);
    await settle();
    expect(el['qso-qrz-estado'].dataset.estado).toBe(estado);
    expect(el['qso-qrz-estado'].textContent).toBe(text);
  });

  it('drops an answer that arrives after the call sign changed', async () => {
    type('LU1ABC');
    blur(el['qso-cazador']);
    type('LU1ABX');
    lookups[0]!.answer.resolve(QRZ_ANSWER);
    await settle();
    expect(lookupFields()).toEqual(['', '', '', '']);
    expect(el['qso-qrz-estado'].dataset.estado).toBeUndefined();
  });

  it('drops a failure that arrives after the call sign changed', async () => {
    type('LU1ABC');
    blur(el['qso-cazador']);
    type('LU1ABX');
    lookups[0]!.answer.reject(new Error('x'));
    await settle();
    expect(el['qso-qrz-estado'].dataset.estado).toBeUndefined();
  });

  it('drops an answer that arrives after a save', async () => {
    type('LU1ABC');
    blur(el['qso-cazador']);
    await submitQso();
    lookups[0]!.answer.resolve(QRZ_ANSWER);
    await settle();
    expect(lookupFields()).toEqual(['', '', '', '']);
  });

  it('drops an answer that arrives after "✎ Editar"', async () => {
    type('LU1ABC');
    blur(el['qso-cazador']);
    startEdit(dupItem({ nombreCazador: '', pais: null, localidad: '', gridsquare: null }));
    lookups[0]!.answer.resolve(QRZ_ANSWER);
    await settle();
    expect(lookupFields()).toEqual(['', '', '', '']);
    expect(el['qso-cazador'].value).toBe('LU1ABC');
  });

  it.each([
    ['the activation', () => (state.selectedActivation = { ...activation, id: 'act-2' })],
    ['the account', () => (state.currentProfile = { indicativo: 'LU2OTRA' })],
  ])('drops an answer that arrives after %s changed', async (_what, change) => {
    type('LU1ABC');
    blur(el['qso-cazador']);
    change();
    lookups[0]!.answer.resolve(QRZ_ANSWER);
    await settle();
    expect(lookupFields()).toEqual(['', '', '', '']);
    expect(el['qso-qrz-estado'].dataset.estado).toBe('buscando');
  });

  it('fills from an answer that arrives after the station was changed: it belongs to the call sign', async () => {
    // Clicking the station selector blurs the call-sign field, which starts the lookup.
    type('LU1ABC');
    blur(el['qso-cazador']);
    state.selectedStation = 'LU9XX';
    lookups[0]!.answer.resolve(QRZ_ANSWER);
    await settle();
    expect(lookupFields()).not.toEqual(['', '', '', '']);
    expect(el['qso-qrz-estado'].dataset.estado).toBe('ok');
  });

  it('an older answer does not clear the status of a newer lookup', async () => {
    type('LU1ABC');
    blur(el['qso-cazador']);
    lookups[0]!.answer.resolve(QRZ_ANSWER);
    await settle();
    expect(el['qso-qrz-estado'].dataset.estado).toBe('ok');
    blur(el['qso-cazador']);
    expect(el['qso-qrz-estado'].dataset.estado).toBe('buscando');
    vi.advanceTimersByTime(STATUS_CLEAR_MS);
    expect(el['qso-qrz-estado'].textContent).toBe('Buscando…');
  });
});

function dupItem(over: Partial<QsoListItem> = {}): QsoListItem {
  return {
    id: 'q-earlier',
    estadoSync: 'sincronizado',
    indicativoCazador: 'LU1ABC',
    indicativoActivador: 'LU0VAR',
    banda: '20m',
    modo: 'SSB',
    fecha: '2026-12-14T00:00:00.000Z',
    hora: '21:30',
    frecuencia: '14.200',
    rstEnviado: '57',
    rstRecibido: '',
    nombreCazador: 'Ana',
    pais: 'Uruguay',
    localidad: 'Montevideo',
    gridsquare: 'GF15',
    ...over,
  };
}

describe('save', () => {
  it.each([
    { why: 'empty call sign', set: () => type('  '), message: 'El indicativo del cazador es obligatorio.' },
    {
      why: 'no station',
      set: () => (state.selectedStation = null),
      message: 'No hay una estación colaboradora seleccionada.',
    },
    { why: 'no band', set: () => (el['qso-banda'].value = ''), message: 'Selecciona la banda.' },
    { why: 'no mode', set: () => (el['qso-modo'].value = ''), message: 'Selecciona el modo.' },
    { why: 'no date', set: () => (el['qso-fecha'].value = ''), message: 'La fecha es obligatoria.' },
    { why: 'no time', set: () => (el['qso-hora'].value = ''), message: 'La hora es obligatoria.' },
    {
      why: 'no activation',
      set: () => (state.selectedActivation = null),
      message: 'No hay una activación seleccionada.',
    },
    {
      why: 'a station the operator may not log for',
      set: () => (state.selectedStation = 'LU5ZZ'),
      message: 'No estás autorizado a cargar QSOs para la estación LU5ZZ.',
    },
  ])('stops with "$message" for $why', async ({ set, message }) => {
    type('LU1ABC');
    set();
    await submitQso();
    expect(deps.saveQso).not.toHaveBeenCalled();
    expect(el['qso-msg'].textContent).toBe(message);
    expect(el['qso-msg'].hidden).toBe(false);
    expect(el['qso-msg'].classList.contains('qso-msg--info')).toBe(false);
  });

  it('checks the call sign first when several things are missing', async () => {
    el['qso-banda'].value = '';
    state.selectedStation = null;
    await submitQso();
    expect(el['qso-msg'].textContent).toBe('El indicativo del cazador es obligatorio.');
  });

  it('Enter alone in the call-sign field stores the QSO with the form defaults and the clock', async () => {
    el['qso-frecuencia'].value = '14.200';
    el['qso-rst-rec'].value = ' ';
    type('lu1abc ');
    const enter = key(el['qso-cazador'], 'Enter');
    expect(enter.defaultPrevented).toBe(true);
    // The form is ready for the next contact at once, before the save has ended.
    expect(el['qso-cazador'].value).toBe('');
    await settle();

    expect(deps.newQsoId).toHaveBeenCalledWith('act-1');
    expect(deps.saveQso).toHaveBeenCalledWith('act-1', 'AbCdEfGhIjKlMnOpQrSt', expect.anything());
    const qso = deps.saveQso.mock.calls[0]![2];
    expect(Object.keys(qso)).toEqual([
      'indicativoCazador',
      'indicativoActivador',
      'banda',
      'modo',
      'registradoPorUid',
      'creadoPorIndicativo',
      'creadoDesdePerfilTipo',
      'creadoDesdePerfilId',
      'creadoDesdePerfilIndicativo',
      'creadoDesdePerfilNombre',
      'fecha',
      'hora',
      'rstEnviado',
      'rstRecibido',
      'gridsquare',
      'pais',
      'localidad',
      'zonaCQ',
      'frecuencia',
      'nombreCazador',
      'fuenteImportacion',
    ]);
    expect(qso).toMatchObject({
      indicativoCazador: 'LU1ABC',
      indicativoActivador: 'LU0VAR',
      banda: '20m',
      modo: 'SSB',
      registradoPorUid: 'uid-1',
      creadoPorIndicativo: 'LU0VAR',
      creadoDesdePerfilTipo: 'personal',
      hora: '13:05',
      rstEnviado: '59',
      rstRecibido: '59',
      gridsquare: null,
      pais: null,
      localidad: '',
      zonaCQ: null,
      frecuencia: '14.200',
      nombreCazador: '',
      fuenteImportacion: 'logger',
    });
    expect((qso.fecha as Date).toISOString()).toBe('2026-12-15T00:00:00.000Z');
    // The list shows it once the saves pause, without waiting for a reload.
    vi.advanceTimersByTime(SAVES_PAUSE_MS);
    expect(deps.showSavedQso).toHaveBeenCalledWith('act-1', 'AbCdEfGhIjKlMnOpQrSt', qso);

    expect(el['qso-msg'].textContent).toBe(SAVED_TEXT);
    expect(el['qso-msg'].classList.contains('qso-msg--info')).toBe(true);
    expect(el['qso-cazador'].value).toBe('');
    expect([el['qso-banda'].value, el['qso-modo'].value, el['qso-frecuencia'].value]).toEqual(['20m', 'SSB', '14.200']);
    expect(el['btn-agregar-qso'].disabled).toBe(false);
    expect(el['btn-agregar-qso'].textContent).toBe('+ Agregar QSO (Enter)');
    vi.advanceTimersByTime(3000);
    expect(el['qso-msg'].hidden).toBe(true);
  });

  it('empties the focused call-sign field on Enter and Escape without losing the focus or looking the call sign up', async () => {
    const field = el['qso-cazador'];
    field.focus();
    type('LU1ABC');
    key(field, 'Enter');
    expect([field.value, document.activeElement]).toEqual(['', field]);
    await settle();
    type('LU2XYZ');
    key(field, 'Escape');
    expect([field.value, document.activeElement]).toEqual(['', field]);
    vi.advanceTimersByTime(LOOKUP_DELAY_MS * 2);
    expect(deps.qrzLookup).not.toHaveBeenCalled();
    expect(deps.saveQso).toHaveBeenCalledTimes(1);
  });

  it('saves a duplicate all the same, after warning about it', async () => {
    state.qsoList = [dupItem()];
    type('LU1ABC');
    expect(el['qso-duplicado-aviso'].textContent).toBe(
      'DUPLICADO — LU1ABC ya fue trabajada en 20m SSB el 14/12/2026 a las 21:30',
    );
    await submitQso();
    expect(deps.saveQso).toHaveBeenCalledTimes(1);
  });

  it('Enters pressed while a save is under way are all saved, in order, and what is typed meanwhile is kept', async () => {
    const first = deferred<void>();
    deps.saveQso.mockReturnValueOnce(first.promise);
    let n = 0;
    deps.newQsoId.mockImplementation(() => `id-${++n}`);
    type('LU1AAA');
    key(el['qso-cazador'], 'Enter');
    expect(el['btn-agregar-qso'].disabled).toBe(false);
    expect(el['btn-agregar-qso'].textContent).toBe('Guardando…');
    type('LU1BBB');
    key(el['qso-cazador'], 'Enter');
    type('LU1CC');
    await settle();
    // The second waits for the first: one save at a time, in the order asked.
    expect(deps.saveQso).toHaveBeenCalledTimes(1);
    expect(el['qso-cazador'].value).toBe('LU1CC');

    first.resolve();
    await settle();
    expect(deps.saveQso.mock.calls.map((c) => [c[1], c[2].indicativoCazador])).toEqual([
      ['id-1', 'LU1AAA'],
      ['id-2', 'LU1BBB'],
    ]);
    expect(el['qso-msg'].textContent).toBe(SAVED_TEXT);
    expect(el['btn-agregar-qso'].textContent).toBe('+ Agregar QSO (Enter)');
    expect(el['qso-cazador'].value).toBe('LU1CC');
  });

  it.each([
    { before: 'a save', kind: 'info', shownDuring: true, during: 'kept' },
    { before: 'an error', kind: 'error', shownDuring: false, during: 'hidden' },
  ])('the line after $before stays while the next save is under way: $shownDuring', async ({ kind, shownDuring }) => {
    if (kind === 'info') {
      type('LU1AAA');
      await submitQso();
    } else {
      await submitQso();
    }
    const before = el['qso-msg'].textContent;
    const next = deferred<void>();
    deps.saveQso.mockReturnValueOnce(next.promise);
    type('LU1BBB');
    key(el['qso-cazador'], 'Enter');
    await settle();
    expect(el['qso-msg'].hidden).toBe(!shownDuring);
    expect(el['qso-msg'].textContent).toBe(before);
    next.resolve();
    await settle();
    expect([el['qso-msg'].hidden, el['qso-msg'].textContent]).toEqual([false, SAVED_TEXT]);
  });

  it('an Enter that fails its checks is answered at once, also while another save is under way', async () => {
    const first = deferred<void>();
    deps.saveQso.mockReturnValueOnce(first.promise);
    type('LU1AAA');
    key(el['qso-cazador'], 'Enter');
    key(el['qso-cazador'], 'Enter');
    expect(el['qso-msg'].textContent).toBe('El indicativo del cazador es obligatorio.');
    first.resolve();
    await settle();
    expect(deps.saveQso).toHaveBeenCalledTimes(1);
  });

  it('shows the failure and puts the QSO back when the form has not moved on', async () => {
    deps.saveQso.mockRejectedValueOnce(new Error('disco lleno'));
    type('LU1ABC');
    el['qso-nombre'].value = 'Ana';
    await submitQso();
    expect(el['qso-msg'].textContent).toBe('disco lleno');
    expect(el['qso-msg'].classList.contains('qso-msg--info')).toBe(false);
    expect([el['qso-cazador'].value, el['qso-nombre'].value]).toEqual(['LU1ABC', 'Ana']);
    expect(deps.showSavedQso).not.toHaveBeenCalled();
    deps.saveQso.mockRejectedValueOnce({});
    await submitQso();
    expect(el['qso-msg'].textContent).toBe('Error al guardar el QSO.');
  });

  it('a failed save leaves a call sign typed meanwhile in the form, and names the QSO not saved', async () => {
    const first = deferred<void>();
    deps.saveQso.mockReturnValueOnce(first.promise);
    type('lu1abc');
    key(el['qso-cazador'], 'Enter');
    type('LU2XY');
    first.reject(new Error('disco lleno'));
    await settle();
    expect(el['qso-msg'].textContent).toBe('No se guardó el QSO con LU1ABC: disco lleno');
    expect(el['qso-cazador'].value).toBe('LU2XY');
  });

  it('Enter in the frequency field saves the text as typed (normalised only on leaving the field)', async () => {
    type('LU1ABC');
    el['qso-frecuencia'].value = '14074';
    await submitQso();
    expect(deps.saveQso.mock.calls[0]![2].frecuencia).toBe('14074');
  });
});

describe('frequency field', () => {
  it.each([
    { typed: '14074', freq: '14.074', band: '20m' },
    { typed: '7,1', freq: '7.100', band: '40m' },
    { typed: '144', freq: '0.144', band: '20m' },
    { typed: '145.5', freq: '145.500', band: '2m' },
    { typed: 'abc', freq: 'abc', band: '20m' },
    { typed: '5.4', freq: '5.400', band: '20m' },
  ])('$typed becomes $freq with band $band on leaving', ({ typed, freq, band }) => {
    el['qso-frecuencia'].value = typed;
    blur(el['qso-frecuencia']);
    expect(el['qso-frecuencia'].value).toBe(freq);
    expect(el['qso-banda'].value).toBe(band);
  });
});

describe('edit mode', () => {
  it('loads the QSO, turns the clock off, and cancelling restores both', () => {
    startEdit(dupItem());
    expect(el['form-qso-titulo'].textContent).toBe('Editando QSO con LU1ABC');
    expect(el['btn-agregar-qso'].textContent).toBe('Guardar cambios');
    expect(el['btn-cancelar-edicion'].hidden).toBe(false);
    expect([el['qso-fecha'].value, el['qso-hora'].value]).toEqual(['2026-12-14', '21:30']);
    expect([el['qso-rst-env'].value, el['qso-rst-rec'].value]).toEqual(['57', '59']);
    expect(el['qso-utc-auto'].checked).toBe(false);
    clockTick();
    expect(el['qso-hora'].value).toBe('21:30');
    // The QSO being edited never warns about itself.
    expect(el['qso-duplicado-aviso'].hidden).toBe(true);

    el['btn-cancelar-edicion'].click();
    expect(state.editingQso).toBeNull();
    expect(el['form-qso-titulo'].textContent).toBe('Cargar QSO manual');
    expect(el['btn-cancelar-edicion'].hidden).toBe(true);
    expect(el['qso-utc-auto'].checked).toBe(true);
    expect(el['qso-hora'].value).toBe('13:05');
    expect(el['qso-cazador'].value).toBe('');
  });

  it('cancelling an edit leaves the clock off when it was off before', () => {
    el['qso-utc-label'].click();
    startEdit(dupItem());
    endEdit();
    expect(el['qso-utc-auto'].checked).toBe(false);
  });

  // The next QSO must be logged with what the operator had set before the
  // edit, not with the edited QSO's band, mode, frequency, reports or time,
  // however the edit ends, and also after "✎ Editar" on a second QSO.
  it.each([
    { why: 'cancelled', edits: 1, clockOn: true, end: async () => el['btn-cancelar-edicion'].click() },
    { why: 'saved', edits: 1, clockOn: true, end: () => submitQso() },
    { why: 'cancelled after editing a second QSO', edits: 2, clockOn: true, end: async () => endEdit() },
    { why: 'saved after editing a second QSO', edits: 2, clockOn: true, end: () => submitQso() },
    { why: 'cancelled, clock off', edits: 1, clockOn: false, end: async () => endEdit() },
    { why: 'saved after editing a second QSO, clock off', edits: 2, clockOn: false, end: () => submitQso() },
  ])('the form returns to what it held before the edit: $why', async ({ edits, clockOn, end }) => {
    el['qso-banda'].value = '40m';
    el['qso-modo'].value = 'CW';
    el['qso-frecuencia'].value = '7.030';
    el['qso-rst-env'].value = '599';
    el['qso-rst-rec'].value = '579';
    if (!clockOn) {
      el['qso-hora'].value = '10:00';
      el['qso-hora'].dispatchEvent(new Event('input'));
    }
    const before = { fecha: el['qso-fecha'].value, hora: el['qso-hora'].value };
    startEdit(dupItem());
    if (edits === 2) {
      startEdit(dupItem({ id: 'q-other', banda: '10m', modo: 'FT8', frecuencia: '28.074', hora: '22:45' }));
    }
    await end();
    expect(state.editingQso).toBeNull();
    expect(el['qso-utc-auto'].checked).toBe(clockOn);
    clockTick();
    expect({
      banda: el['qso-banda'].value,
      modo: el['qso-modo'].value,
      frecuencia: el['qso-frecuencia'].value,
      rstEnv: el['qso-rst-env'].value,
      rstRec: el['qso-rst-rec'].value,
      fecha: el['qso-fecha'].value,
      hora: el['qso-hora'].value,
    }).toEqual({
      banda: '40m',
      modo: 'CW',
      frecuencia: '7.030',
      rstEnv: '599',
      rstRec: '579',
      fecha: clockOn ? '2026-12-15' : before.fecha,
      hora: clockOn ? '13:05' : before.hora,
    });
  });

  it('a moved QSO outside the period fails with its message and stays in edit mode', async () => {
    deps.editQso.mockRejectedValueOnce(new Error('El QSO editado queda fuera del período de la actividad.'));
    const item = dupItem();
    startEdit(item);
    el['qso-fecha'].value = '2027-01-20';
    el['qso-hora'].value = '08:15';
    await submitQso();
    expect(deps.editQso).toHaveBeenCalledWith(item, expect.anything(), '20270120', '0815', activation.act);
    expect(el['qso-msg'].textContent).toBe('El QSO editado queda fuera del período de la actividad.');
    expect(state.editingQso).toBe(item);
    expect(el['btn-agregar-qso'].textContent).toBe('Guardar cambios');
    expect(el['qso-cazador'].value).toBe('LU1ABC');
  });

  it('a successful edit ends edit mode and says so', async () => {
    startEdit(dupItem());
    await submitQso();
    expect(deps.saveQso).not.toHaveBeenCalled();
    expect(state.editingQso).toBeNull();
    expect(el['qso-msg'].textContent).toBe('QSO actualizado.');
    expect(el['btn-agregar-qso'].textContent).toBe('+ Agregar QSO (Enter)');
  });

  it("an edit keeps the QSO's own station whatever station is selected, and checks that one", async () => {
    const item = dupItem({ indicativoActivador: 'LU9XX' });
    startEdit(item);
    await submitQso();
    expect(deps.editQso.mock.calls[0]![1].indicativoActivador).toBe('LU9XX');

    state.selectedStation = 'LU9XX';
    startEdit(dupItem({ indicativoActivador: 'LU5ZZ' }));
    await submitQso();
    expect(el['qso-msg'].textContent).toBe('No estás autorizado a cargar QSOs para la estación LU5ZZ.');
    expect(deps.editQso).toHaveBeenCalledTimes(1);
  });

  it('"Limpiar" ends an edit, and outside one empties the call sign only', () => {
    startEdit(dupItem());
    el['btn-reset-qso'].click();
    expect(state.editingQso).toBeNull();
    type('LU2XYZ');
    el['qso-rst-env'].value = '55';
    el['btn-reset-qso'].click();
    expect(el['qso-cazador'].value).toBe('');
    expect(el['qso-rst-env'].value).toBe('55');
  });
});

describe('automatic UTC clock', () => {
  it('writes every tick unless the operator is in the date or time field', () => {
    el['qso-hora'].value = '';
    clockTick();
    expect(el['qso-hora'].value).toBe('13:05');
    el['qso-hora'].value = '';
    el['qso-fecha'].focus();
    clockTick();
    expect(el['qso-hora'].value).toBe('');
  });

  it('a manual edit turns it off with the manual hint; the ⏱ button turns it back on at once', () => {
    el['qso-hora'].value = '10:00';
    el['qso-hora'].dispatchEvent(new Event('input'));
    expect(el['qso-utc-auto'].checked).toBe(false);
    expect(el['qso-utc-label'].title).toBe(HINT_MANUAL);
    clockTick();
    expect(el['qso-hora'].value).toBe('10:00');
    el['qso-utc-label'].click();
    expect(el['qso-utc-auto'].checked).toBe(true);
    expect(el['qso-utc-label'].title).toBe(HINT_AUTO);
    expect(el['qso-hora'].value).toBe('13:05');
  });
});

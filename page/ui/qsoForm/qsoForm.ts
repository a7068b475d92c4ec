// The QSO form: the call-sign field's keys and lookups, the frequency field,
// the duplicate warning, the save of a new QSO into the local queue, and edit
// mode for a QSO already in the list.
//
// Enter takes what the form holds at that moment: a new QSO that passes its
// checks is handed to the save path (qsoSave.ts) and the form is ready for the
// next contact at once, so what the operator types next is never lost or
// mixed with the QSO being saved. Saves are done in the order of the Enters,
// however quickly they come.
import {
  cancelPendingLookup,
  clearLookupFields,
  lookupCallsign,
  makeLookupsStale,
  scheduleLookup,
  setQrzLookup,
  type QrzLookup,
} from './callsignLookup';
import { clockOn, setClock, setUtcNow } from './clock';
import { instantOf } from '../../cloud/time';
import { isoDay } from '../dates';
import { duplicateWarningText, findDuplicate } from './duplicate';
import { errorMessage } from '../../cloud/errors';
import { bandFromFrequency, normaliseFrequency } from './frequency';
import { elements } from '../ids';
import {
  buildLoggerQso,
  inOrder,
  installQsoSave,
  prepareNewQso,
  queueSave,
  savesPending,
  type QsoValues,
  type SaveDeps,
} from './qsoSave';
import { qsoCheckFailure } from './qsoChecks';
import { state } from '../state';
import type { ActivationRecord, SessionUser } from '../../cloud/records';
import type { LoggerQso } from '../../local/loggerQso';
import type { QsoListItem } from '../types';

export const TITLE_NEW = 'Cargar QSO manual';
export const SUBMIT_NEW = '+ Agregar QSO (Enter)';
export const SUBMIT_EDIT = 'Guardar cambios';
export const SAVED_TEXT = 'Guardado localmente. Pendiente de sincronización.';
const INFO_HIDE_MS = 3000;

export interface QsoFormDeps {
  currentUser(): SessionUser | null;
  newQsoId(activationId: string): string;
  saveQso(activationId: string, qsoId: string, qso: LoggerQso): Promise<unknown>;
  /** Edits a listed QSO; the activation is the one open in the logger (its period is checked). */
  editQso(
    item: QsoListItem,
    qso: LoggerQso,
    compactDate: string,
    compactTime: string,
    activation: ActivationRecord,
  ): Promise<unknown>;
  /** Shows a QSO just saved in the list, without waiting for a reload. */
  showSavedQso(activationId: string, qsoId: string, qso: LoggerQso): void;
  /** Several QSOs at once, for other sources of QSOs that share the form's save path. */
  saveQsos: SaveDeps['saveQsos'];
  showSavedQsos: SaveDeps['showSavedQsos'];
  qrzLookup: QrzLookup;
}

let deps: QsoFormDeps | null = null;

/** What edit mode overwrites in the new-QSO form, and the clock's state. */
interface NewQsoSettings {
  clockOn: boolean;
  fields: Array<[HTMLInputElement | HTMLSelectElement, string]>;
}
/**
 * The new-QSO form as it was when edit mode began, put back when it ends: the
 * next QSO is logged with the operator's own band, mode, frequency, reports
 * and clock, not with those of the QSO edited. Kept from the first "✎ Editar"
 * only: a second one during an edit must not take the first QSO's values
 * (nor the clock it turned off) for the operator's.
 */
let beforeEdit: NewQsoSettings | null = null;
/** Told each time an edit ends, once the form holds the new-QSO settings again. */
const editEndedListeners = new Set<() => void>();

function newQsoSettings(): NewQsoSettings {
  const el = elements();
  const fields = [
    el['qso-banda'],
    el['qso-modo'],
    el['qso-frecuencia'],
    el['qso-rst-env'],
    el['qso-rst-rec'],
    el['qso-fecha'],
    el['qso-hora'],
  ];
  return { clockOn: clockOn(), fields: fields.map((field) => [field, field.value]) };
}
/** Numbers the texts of `qso-msg`, so that a hiding timer never hides a newer text. */
let messageSeq = 0;

function formDeps(): QsoFormDeps {
  if (!deps) {
    throw new Error('El formulario de QSO no está instalado.');
  }
  return deps;
}

/** Puts a text into `qso-msg`: "error" style, or accent colour for "info" (hidden 3 s later). */
export function showFormMessage(text: string, kind: 'info' | 'error' = 'info'): void {
  const msg = elements()['qso-msg'];
  msg.textContent = text;
  msg.classList.toggle('qso-msg--info', kind === 'info');
  msg.hidden = false;
  const shown = ++messageSeq;
  if (kind === 'info') {
    setTimeout(() => {
      if (messageSeq === shown && msg.textContent === text) {
        msg.hidden = true;
      }
    }, INFO_HIDE_MS);
  }
}

function showError(text: string): void {
  showFormMessage(text, 'error');
}

/** Shows or hides the duplicate warning for what the form holds now. */
export function checkDuplicate(): void {
  const values = readFormValues();
  const callsign = values.indicativoCazador.trim().toUpperCase();
  const found = findDuplicate(state.qsoList, {
    callsign,
    station: formStation(),
    band: values.banda,
    mode: values.modo,
    editingId: state.editingQso?.id ?? null,
  });
  const warning = elements()['qso-duplicado-aviso'];
  if (found) {
    warning.textContent = duplicateWarningText(callsign, found);
    warning.hidden = false;
  } else {
    warning.hidden = true;
    warning.textContent = '';
  }
}

/** Set while emptyCallsign takes the focus off the field: that blur is no operator's. */
let emptyingCallsign = false;

/**
 * Empties the call-sign field. The focused field is emptied while briefly
 * out of focus, within one task, so no keystroke falls in between: WebKit's
 * software renderer repaints the whole window, not just the field, when a
 * script changes the text typed into the focused field, and that frame
 * (about 20 ms on the main thread) delayed every save's "Guardado
 * localmente". Out of focus, only the field is repainted.
 */
function emptyCallsign(): void {
  const field = elements()['qso-cazador'];
  if (document.activeElement !== field) {
    field.value = '';
    return;
  }
  emptyingCallsign = true;
  try {
    field.blur();
    field.value = '';
  } finally {
    emptyingCallsign = false;
  }
  field.focus();
}

/** Empties the call sign and the lookup fields for the next contact; band, mode, frequency, station and reports stay. */
export function prepareNextQso(): void {
  makeLookupsStale();
  const el = elements();
  emptyCallsign();
  clearLookupFields();
  if (clockOn()) {
    setUtcNow();
  }
  el['qso-cazador'].focus();
  checkDuplicate();
}

/**
 * The station the form's QSO belongs to: the selected one for a new QSO; the
 * QSO's own during an edit (the station selector does not move a logged QSO).
 */
export function formStation(): string {
  const editing = state.editingQso;
  if (editing) {
    return typeof editing.indicativoActivador === 'string' ? editing.indicativoActivador.trim().toUpperCase() : '';
  }
  return state.selectedStation ?? '';
}

/** The submit button's text: what it does now, or that saves are under way. */
function drawSubmit(): void {
  const busy = savesPending();
  const editing = state.editingQso !== null;
  elements()['btn-agregar-qso'].textContent = busy
    ? editing
      ? 'Guardando cambios…'
      : 'Guardando…'
    : editing
      ? SUBMIT_EDIT
      : SUBMIT_NEW;
}

/** Loads a listed QSO into the form for editing. */
export function startEdit(item: QsoListItem): void {
  const el = elements();
  if (state.editingQso === null) beforeEdit = newQsoSettings();
  state.editingQso = item;
  makeLookupsStale();
  setClock(false);

  const text = (v: unknown): string => (typeof v === 'string' ? v : '');
  const report = (v: unknown): string => (typeof v === 'string' && v !== '' ? v : '59');
  const fecha = instantOf(item.fecha);
  el['qso-cazador'].value = text(item.indicativoCazador);
  el['qso-banda'].value = text(item.banda);
  el['qso-modo'].value = text(item.modo);
  el['qso-fecha'].value = fecha ? isoDay(fecha) : '';
  el['qso-hora'].value = text(item.hora).slice(0, 5);
  el['qso-frecuencia'].value = text(item.frecuencia);
  el['qso-rst-env'].value = report(item.rstEnviado);
  el['qso-rst-rec'].value = report(item.rstRecibido);
  el['qso-nombre'].value = text(item.nombreCazador);
  el['qso-pais'].value = text(item.pais);
  el['qso-localidad'].value = text(item.localidad);
  el['qso-gridsquare'].value = text(item.gridsquare);

  const call = text(item.indicativoCazador);
  el['form-qso-titulo'].textContent = `Editando QSO con ${call !== '' ? call : '—'}`;
  drawSubmit();
  el['btn-cancelar-edicion'].hidden = false;
  el['qso-msg'].hidden = true;
  el['qso-cazador'].focus();
  checkDuplicate();
}

/** Leaves edit mode: the form and its clock as they were before the edit, ready for the next QSO. */
export function endEdit(): void {
  const el = elements();
  state.editingQso = null;
  if (beforeEdit !== null) {
    for (const [field, value] of beforeEdit.fields) field.value = value;
    setClock(beforeEdit.clockOn);
    beforeEdit = null;
  }
  el['form-qso-titulo'].textContent = TITLE_NEW;
  drawSubmit();
  el['btn-cancelar-edicion'].hidden = true;
  prepareNextQso();
  for (const listener of editEndedListeners) listener();
}

/**
 * Calls `listener` whenever an edit ends: a source of the radio's values that
 * held them back during the edit fills the form with them then.
 */
export function onEditEnded(listener: () => void): void {
  editEndedListeners.add(listener);
}

export function isEditing(): boolean {
  return state.editingQso !== null;
}

/** What the form holds now. */
export function readFormValues(): QsoValues {
  const el = elements();
  return {
    indicativoCazador: el['qso-cazador'].value,
    banda: el['qso-banda'].value,
    modo: el['qso-modo'].value,
    fecha: el['qso-fecha'].value,
    hora: el['qso-hora'].value,
    frecuencia: el['qso-frecuencia'].value,
    rstEnviado: el['qso-rst-env'].value,
    rstRecibido: el['qso-rst-rec'].value,
    nombreCazador: el['qso-nombre'].value,
    pais: el['qso-pais'].value,
    localidad: el['qso-localidad'].value,
    gridsquare: el['qso-gridsquare'].value,
  };
}

/**
 * Puts the QSO of a failed save back, when the form is still as that save
 * left it (no edit, no new call sign typed): nothing the operator entered is lost.
 */
function restoreFailedQso(values: QsoValues): boolean {
  const el = elements();
  if (state.editingQso !== null || el['qso-cazador'].value.trim() !== '') return false;
  makeLookupsStale();
  el['qso-cazador'].value = values.indicativoCazador;
  el['qso-nombre'].value = values.nombreCazador ?? '';
  el['qso-pais'].value = values.pais ?? '';
  el['qso-localidad'].value = values.localidad ?? '';
  el['qso-gridsquare'].value = values.gridsquare ?? '';
  checkDuplicate();
  return true;
}

/** "No se guardó el QSO con {indicativo}: {motivo}" — for a failed save the form could not take back. */
export function unsavedQsoText(callsign: string, reason: string): string {
  return `No se guardó el QSO con ${callsign}: ${reason}`;
}

/** A new QSO: checked and taken now, saved in order, the form free at once. */
async function submitNewQso(values: QsoValues): Promise<void> {
  const prepared = prepareNewQso(values);
  if ('ok' in prepared) {
    showError(prepared.message);
    return;
  }
  prepareNextQso();
  const outcome = queueSave(prepared);
  drawSubmit();
  const result = await outcome;
  drawSubmit();
  if (result.ok) {
    showFormMessage(SAVED_TEXT, 'info');
  } else if (restoreFailedQso(values)) {
    showError(result.message);
  } else {
    // The operator has moved on to the next QSO: the message names the one
    // that is not saved, so that it can be typed again.
    showError(unsavedQsoText(values.indicativoCazador.trim().toUpperCase(), result.message));
  }
}

/**
 * An edit: checked against the QSO's own station, then recorded (in order
 * with the saves); the form stays in edit mode until it is recorded, and
 * stays there with the message when it fails.
 */
async function submitEdit(editing: QsoListItem, values: QsoValues): Promise<void> {
  const d = formDeps();
  const failure = qsoCheckFailure(values, formStation(), state.selectedActivation);
  if (failure !== null) {
    showError(failure);
    return;
  }
  const activation = state.selectedActivation!;
  const qso = buildLoggerQso(values, formStation(), d.currentUser()?.uid ?? '');
  const compactDate = values.fecha.replace(/-/g, '');
  const compactTime = values.hora.slice(0, 5).replace(/:/g, '');
  const recorded = inOrder(() => d.editQso(editing, qso, compactDate, compactTime, activation.act));
  drawSubmit();
  try {
    await recorded;
  } catch (e) {
    showError(errorMessage(e, 'Error al guardar el QSO.'));
    return;
  } finally {
    drawSubmit();
  }
  // Another edit started meanwhile stays open.
  if (state.editingQso === editing) {
    endEdit();
  }
  showFormMessage('QSO actualizado.', 'info');
}

/** The submit of `form-qso`: a new QSO into the local queue, or the edit of a listed one. */
export async function submitQso(): Promise<void> {
  const msg = elements()['qso-msg'];
  const values = readFormValues();
  const editing = state.editingQso;
  // An earlier error goes at once. An earlier "Guardado localmente" stays
  // until this save's own outcome replaces it: hiding it for the few
  // milliseconds of the save would make the line, and the whole list below
  // it, jump and be laid out and painted again on every Enter of a quick run.
  if (editing || !msg.classList.contains('qso-msg--info')) {
    msg.hidden = true;
    msg.classList.remove('qso-msg--info');
  }
  await (editing ? submitEdit(editing, values) : submitNewQso(values));
}

function onCallsignInput(): void {
  const field = elements()['qso-cazador'];
  const { selectionStart, selectionEnd, selectionDirection } = field;
  const upper = field.value.toUpperCase();
  if (upper !== field.value) {
    field.value = upper;
    if (selectionStart !== null && selectionEnd !== null) {
      field.setSelectionRange(
        Math.min(selectionStart, upper.length),
        Math.min(selectionEnd, upper.length),
        selectionDirection ?? undefined,
      );
    }
  }
  makeLookupsStale();
  clearLookupFields();
  const callsign = upper.trim();
  if (callsign.length >= 3) {
    scheduleLookup(callsign);
  }
  checkDuplicate();
}

function onCallsignBlur(): void {
  if (emptyingCallsign) return;
  cancelPendingLookup();
  const callsign = elements()['qso-cazador'].value.trim().toUpperCase();
  if (callsign.length >= 3) {
    void lookupCallsign(callsign);
  }
}

function onCallsignKey(event: KeyboardEvent): void {
  if (event.key === 'Enter') {
    event.preventDefault();
    elements()['form-qso'].requestSubmit();
  } else if (event.key === 'Escape') {
    event.preventDefault();
    makeLookupsStale();
    emptyCallsign();
    clearLookupFields();
    checkDuplicate();
  }
}

function onFrequencyBlur(): void {
  const el = elements();
  const normalised = normaliseFrequency(el['qso-frecuencia'].value);
  if (normalised === '') {
    return;
  }
  el['qso-frecuencia'].value = normalised;
  const band = bandFromFrequency(normalised);
  if (band !== '' && el['qso-banda'].value !== band) {
    el['qso-banda'].value = band;
    checkDuplicate();
  }
}

/** Installs the form's handlers (once per page). */
export function installQsoForm(formDependencies: QsoFormDeps): void {
  deps = formDependencies;
  beforeEdit = null;
  installQsoSave(formDependencies);
  setQrzLookup(formDependencies.qrzLookup);
  const el = elements();
  el['form-qso'].addEventListener('submit', (event) => {
    event.preventDefault();
    void submitQso();
  });
  el['qso-cazador'].addEventListener('input', onCallsignInput);
  el['qso-cazador'].addEventListener('blur', onCallsignBlur);
  el['qso-cazador'].addEventListener('keydown', onCallsignKey);
  el['qso-frecuencia'].addEventListener('blur', onFrequencyBlur);
  el['qso-banda'].addEventListener('change', checkDuplicate);
  el['qso-modo'].addEventListener('change', checkDuplicate);
  el['btn-reset-qso'].addEventListener('click', () => {
    if (isEditing()) {
      endEdit();
    } else {
      prepareNextQso();
    }
  });
  el['btn-cancelar-edicion'].addEventListener('click', endEdit);
}

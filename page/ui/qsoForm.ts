// The QSO form: the call-sign field's keys and lookups, the frequency field,
// the duplicate warning, the save of a new QSO into the local queue, and edit
// mode for a QSO already in the list.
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
import { isoDay, toDate } from './dates';
import { duplicateWarningText, findDuplicate } from './duplicate';
import { messageOr } from './errors';
import { bandFromFrequency, normaliseFrequency } from './frequency';
import { elements } from './ids';
import { ownCallsign, state } from './state';
import type { ActivationLike, LoggerQso, QsoListItem, SessionUser } from './types';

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
    activation: ActivationLike,
  ): Promise<unknown>;
  loadQsoList(): Promise<unknown>;
  qrzLookup: QrzLookup;
}

let deps: QsoFormDeps | null = null;
let saving = false;
let clockBeforeEdit = true;

function formDeps(): QsoFormDeps {
  if (!deps) {
    throw new Error('El formulario de QSO no está instalado.');
  }
  return deps;
}

const trimmed = (field: HTMLInputElement | HTMLSelectElement): string => field.value.trim();

/** Puts a text into `qso-msg`: "error" style, or accent colour for "info" (hidden 3 s later). */
export function showFormMessage(text: string, kind: 'info' | 'error' = 'info'): void {
  const msg = elements()['qso-msg'];
  msg.textContent = text;
  msg.classList.toggle('qso-msg--info', kind === 'info');
  msg.hidden = false;
  if (kind === 'info') {
    setTimeout(() => {
      if (msg.textContent === text) {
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
  const el = elements();
  const callsign = trimmed(el['qso-cazador']).toUpperCase();
  const found = findDuplicate(state.qsoList, {
    callsign,
    station: state.selectedStation ?? '',
    band: el['qso-banda'].value,
    mode: el['qso-modo'].value,
    editingId: state.editingQso?.id ?? null,
  });
  const warning = el['qso-duplicado-aviso'];
  if (found) {
    warning.textContent = duplicateWarningText(callsign, found);
    warning.hidden = false;
  } else {
    warning.hidden = true;
    warning.textContent = '';
  }
}

/** Empties the call sign and the lookup fields for the next contact; band, mode, frequency, station and reports stay. */
export function prepareNextQso(): void {
  makeLookupsStale();
  const el = elements();
  el['qso-cazador'].value = '';
  clearLookupFields();
  if (clockOn()) {
    setUtcNow();
  }
  el['qso-cazador'].focus();
  checkDuplicate();
}

function setSubmitIdle(): void {
  elements()['btn-agregar-qso'].textContent = state.editingQso ? SUBMIT_EDIT : SUBMIT_NEW;
}

/** Loads a listed QSO into the form for editing. */
export function startEdit(item: QsoListItem): void {
  const el = elements();
  state.editingQso = item;
  makeLookupsStale();
  clockBeforeEdit = clockOn();
  setClock(false);

  const text = (v: unknown): string => (typeof v === 'string' ? v : '');
  const report = (v: unknown): string => (typeof v === 'string' && v !== '' ? v : '59');
  const fecha = toDate(item.fecha);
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
  if (!saving) {
    el['btn-agregar-qso'].textContent = SUBMIT_EDIT;
  }
  el['btn-cancelar-edicion'].hidden = false;
  el['qso-msg'].hidden = true;
  el['qso-cazador'].focus();
  checkDuplicate();
}

/** Leaves edit mode and restores the clock as it was before the edit. */
export function endEdit(): void {
  const el = elements();
  state.editingQso = null;
  setClock(clockBeforeEdit);
  el['form-qso-titulo'].textContent = TITLE_NEW;
  if (!saving) {
    el['btn-agregar-qso'].textContent = SUBMIT_NEW;
  }
  el['btn-cancelar-edicion'].hidden = true;
  prepareNextQso();
}

export function isEditing(): boolean {
  return state.editingQso !== null;
}

/** The QSO as the form holds it, keys in the order the local queue stores them. */
export function buildLoggerQso(uid: string): LoggerQso {
  const el = elements();
  const orNull = (v: string): string | null => (v !== '' ? v : null);
  const own = ownCallsign();
  return {
    indicativoCazador: trimmed(el['qso-cazador']).toUpperCase(),
    indicativoActivador: state.selectedStation ?? '',
    banda: el['qso-banda'].value,
    modo: el['qso-modo'].value,
    registradoPorUid: uid,
    creadoPorIndicativo: orNull(own),
    creadoDesdePerfilTipo: 'personal',
    creadoDesdePerfilId: null,
    creadoDesdePerfilIndicativo: null,
    creadoDesdePerfilNombre: null,
    fecha: new Date(`${el['qso-fecha'].value}T00:00:00.000Z`),
    hora: el['qso-hora'].value.slice(0, 5),
    rstEnviado: trimmed(el['qso-rst-env']) || '59',
    rstRecibido: trimmed(el['qso-rst-rec']) || '59',
    gridsquare: orNull(trimmed(el['qso-gridsquare'])),
    pais: orNull(trimmed(el['qso-pais'])),
    localidad: trimmed(el['qso-localidad']),
    zonaCQ: null,
    frecuencia: trimmed(el['qso-frecuencia']),
    nombreCazador: trimmed(el['qso-nombre']),
    fuenteImportacion: 'logger',
  };
}

/** The first failed check of a save, or null when the form may be saved. */
export function saveCheckFailure(): string | null {
  const el = elements();
  const station = state.selectedStation ?? '';
  const checks: Array<[boolean, string]> = [
    [trimmed(el['qso-cazador']) === '', 'El indicativo del cazador es obligatorio.'],
    [station === '', 'No hay una estación colaboradora seleccionada.'],
    [el['qso-banda'].value === '', 'Selecciona la banda.'],
    [el['qso-modo'].value === '', 'Selecciona el modo.'],
    [el['qso-fecha'].value === '', 'La fecha es obligatoria.'],
    [el['qso-hora'].value === '', 'La hora es obligatoria.'],
    [state.selectedActivation === null, 'No hay una activación seleccionada.'],
  ];
  for (const [failed, message] of checks) {
    if (failed) {
      return message;
    }
  }
  if (!state.selectedActivation?.autorizados.has(station.trim().toUpperCase())) {
    return `No estás autorizado a cargar QSOs para la estación ${station}.`;
  }
  return null;
}

/** The submit of `form-qso`: checks, then a new QSO into the local queue or the edit of a listed one. */
export async function submitQso(): Promise<void> {
  if (saving) {
    return;
  }
  const d = formDeps();
  const el = elements();
  el['qso-msg'].hidden = true;
  el['qso-msg'].classList.remove('qso-msg--info');

  const failure = saveCheckFailure();
  if (failure !== null) {
    showError(failure);
    return;
  }
  const activation = state.selectedActivation!;
  const editing = state.editingQso;
  saving = true;
  const button = el['btn-agregar-qso'];
  button.disabled = true;
  button.textContent = editing ? 'Guardando cambios…' : 'Guardando…';
  try {
    const qso = buildLoggerQso(d.currentUser()?.uid ?? '');
    if (!editing) {
      await d.saveQso(activation.id, d.newQsoId(activation.id), qso);
      showFormMessage(SAVED_TEXT, 'info');
      prepareNextQso();
      await d.loadQsoList();
    } else {
      const compactDate = el['qso-fecha'].value.replace(/-/g, '');
      const compactTime = el['qso-hora'].value.slice(0, 5).replace(/:/g, '');
      await d.editQso(editing, qso, compactDate, compactTime, activation.act);
      // Another edit started while this one was saving stays open.
      if (state.editingQso === editing) {
        endEdit();
      }
      showFormMessage('QSO actualizado.', 'info');
      await d.loadQsoList();
    }
  } catch (e) {
    showError(messageOr(e, 'Error al guardar el QSO.'));
  } finally {
    saving = false;
    button.disabled = false;
    setSubmitIdle();
  }
}

/** True while a save is under way. */
export function isSaving(): boolean {
  return saving;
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
    elements()['qso-cazador'].value = '';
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
  saving = false;
  clockBeforeEdit = true;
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

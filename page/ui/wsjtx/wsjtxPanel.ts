// WSJT-X/JTDX in the logger view: the listener started with the operator's
// settings, the status chip (port, last program heard), the line that shows
// each QSO received and saved, the inbox of QSOs waiting for an activation
// (accept or discard), the Status messages that fill the form's frequency,
// band and mode while CAT is off, and the "WSJT-X/JTDX" settings dialog.
import { inboxNoticeText, waitingReason, waitReasonText, type LoggerContext } from '../../wsjtx/intake';
import type { WaitingQso } from '../../wsjtx/inbox';
import { formModeOf, frequencyAndBand, type WsjtxContact } from '../../wsjtx/mapping';
import type { WsjtxStatus } from '../../wsjtx/messages';
import { WsjtxReceiver, type SaveOutcome } from '../../wsjtx/receiver';
import {
  listeningAddress,
  parseWsjtxForm,
  readWsjtxConfig,
  saveWsjtxConfig,
  type KeyValueStorage,
  type WsjtxConfig,
} from '../../wsjtx/settings';
import {
  listenerStatusHint,
  listenerStatusText,
  receivedSavedText,
  type LastHeard,
  type ListenerState,
} from '../../wsjtx/statusText';
import { duplicateWarningText } from '../qsoForm/duplicate';
import { errorMessage } from '../../cloud/errors';
import { elements } from '../ids';
import { isEditing, onEditEnded } from '../qsoForm/qsoForm';
import type { QsoValues, SaveOutcome as FormSaveOutcome } from '../qsoForm/qsoSave';
import { state } from '../state';
import { closeDialog as closeModal, openDialog as openModal } from '../dialog';

export interface WsjtxPanelDeps {
  storage(): KeyValueStorage;
  /** The host's listener: (re)start on an address and port, stop, and its messages. */
  startListener(address: string, port: number): Promise<unknown>;
  stopListener(): Promise<unknown>;
  onMessage(handler: (payload: unknown) => void): Promise<unknown>;
  /**
   * Contacts into the open activation and station: the form's checks and
   * local-first save, not the form. `qsoIds` (one per contact) saves under ids
   * the contacts already have: those kept in the inbox.
   */
  saveContacts(contacts: readonly WsjtxContact[], qsoIds?: readonly string[]): Promise<SaveOutcome[]>;
  newQsoId(): string;
  addWaiting(id: string, contact: WsjtxContact, receivedAt: Date): Promise<void>;
  listWaiting(): Promise<WaitingQso[]>;
  removeWaiting(id: string): Promise<void>;
  /** Whether our CAT connection is open (then the radio fills the form, not WSJT-X). */
  catConnected(): boolean;
  logError(message: string, error: unknown): void;
  now(): Date;
  /**
   * Starts the listener with the saved settings and reads the inbox: at once
   * by default; the page runs it once the first screen is ready (reading the
   * settings is the page's first use of local storage, which waits on WebKit).
   */
  startLater?(start: () => void): void;
}

let deps: WsjtxPanelDeps | null = null;
let listener: ListenerState = { estado: 'desactivado' };
let lastHeard: LastHeard | null = null;
let lastApplied: { hz: number; mode: string } | null = null;
/** The newest Status that came during an edit, applied once the edit ends. */
let heldStatus: WsjtxStatus | null = null;
/** Numbers listener (re)starts: the answer of one that is no longer the latest is dropped. */
let listenSeq = 0;
/** Inbox items being accepted or discarded (their buttons stay disabled). */
const busy = new Set<string>();
let waiting: WaitingQso[] = [];
/** Numbers inbox reads: an older read never replaces a newer one. */
let inboxSeq = 0;
/** Whether the chip's redraw for the last program heard is already asked for. */
let statusDrawQueued = false;

/** The values the save path takes for a received contact (the form's QSO values and its program). */
export function valuesOfContact(contact: WsjtxContact): QsoValues {
  return {
    indicativoCazador: contact.indicativoCazador,
    banda: contact.banda,
    modo: contact.modo,
    fecha: contact.fecha,
    hora: contact.hora,
    frecuencia: contact.frecuencia,
    rstEnviado: contact.rstEnviado,
    rstRecibido: contact.rstRecibido,
    nombreCazador: contact.nombreCazador,
    gridsquare: contact.gridsquare ?? '',
    programaOrigen: contact.programa,
  };
}

/**
 * Received contacts through the save path of the form (`save`: saveNewQsos),
 * their outcomes as the panel words them.
 */
export async function saveContactsWith(
  save: (list: readonly QsoValues[]) => Promise<FormSaveOutcome[]>,
  contacts: readonly WsjtxContact[],
  qsoIds?: readonly string[],
): Promise<SaveOutcome[]> {
  const outcomes = await save(
    contacts.map((c, i) => {
      const qsoId = qsoIds?.[i];
      return qsoId === undefined ? valuesOfContact(c) : { ...valuesOfContact(c), qsoId };
    }),
  );
  return outcomes.map((outcome): SaveOutcome => {
    if (!outcome.ok) return { ok: false, texto: outcome.message };
    const duplicate = outcome.duplicate ? duplicateWarningText(outcome.qso.indicativoCazador, outcome.duplicate) : null;
    return { ok: true, duplicateText: duplicate };
  });
}

function panelDeps(): WsjtxPanelDeps {
  if (!deps) throw new Error('WSJT-X/JTDX no está instalado.');
  return deps;
}

/** What the logger has open: an activation and a station only while the logger view is shown. */
export function loggerContext(): LoggerContext {
  const entry = state.selectedActivation;
  if (entry === null || elements()['view-logger'].hidden) {
    return { activation: null, station: null };
  }
  const nombre = typeof entry.act.nombre === 'string' && entry.act.nombre !== '' ? entry.act.nombre : entry.id;
  return { activation: { id: entry.id, nombre, autorizados: entry.autorizados }, station: state.selectedStation };
}

function drawStatus(): void {
  const label = elements()['wsjtx-estado'];
  label.textContent = listenerStatusText(listener, lastHeard);
  label.title = listenerStatusHint(listener, lastHeard);
  const style = listener.estado === 'escuchando' ? 'connected' : listener.estado === 'error' ? 'error' : 'disconnected';
  label.className = `status ${style}`;
}

function showReceivedLine(text: string, kind: 'info' | 'duplicado' | 'error'): void {
  const line = elements()['wsjtx-msg'];
  line.textContent = text;
  line.className = kind === 'info' ? 'wsjtx-msg' : `wsjtx-msg wsjtx-msg--${kind}`;
  line.hidden = false;
}

function showSaved(contact: WsjtxContact, duplicateText: string | null): void {
  const saved = receivedSavedText(contact);
  showReceivedLine(duplicateText === null ? saved : `${saved} ${duplicateText}`, duplicateText ? 'duplicado' : 'info');
}

function inboxItem(item: WaitingQso, context: LoggerContext): HTMLLIElement {
  const li = document.createElement('li');
  li.className = 'wsjtx-bandeja__item';
  li.dataset.id = item.id;
  const text = document.createElement('span');
  const c = item.contacto;
  text.textContent = c
    ? `${c.indicativoCazador || '—'} · ${c.fecha || '—'} ${c.hora || ''} UTC · ${c.banda || '—'} ${c.modo} · ${item.programa}`
    : `QSO ilegible · ${item.programa}`;
  const accept = document.createElement('button');
  accept.type = 'button';
  accept.className = 'btn btn--sm btn--primary';
  accept.textContent = 'Aceptar';
  accept.dataset.accion = 'aceptar';
  const reason = c ? waitingReason(c, context) : null;
  accept.disabled = busy.has(item.id) || c === null || reason !== null;
  if (reason !== null) accept.title = waitReasonText(reason);
  const discard = document.createElement('button');
  discard.type = 'button';
  discard.className = 'btn btn--sm';
  discard.textContent = 'Descartar';
  discard.dataset.accion = 'descartar';
  discard.disabled = busy.has(item.id);
  li.append(text, accept, discard);
  return li;
}

/** Draws the inbox for what the logger has open now (also when the activation or station changes). */
export function drawWsjtxInbox(): void {
  if (!deps) return;
  const el = elements();
  const context = loggerContext();
  el['wsjtx-bandeja'].hidden = waiting.length === 0;
  el['wsjtx-bandeja-aviso'].textContent = inboxNoticeText(waiting, context);
  el['wsjtx-bandeja-lista'].replaceChildren(...waiting.map((item) => inboxItem(item, context)));
}

/** Reads the inbox again and draws it. */
export async function refreshWsjtxInbox(): Promise<void> {
  const seq = ++inboxSeq;
  try {
    const items = await panelDeps().listWaiting();
    if (seq !== inboxSeq) return;
    waiting = items;
  } catch (e) {
    panelDeps().logError('[Desktop] WSJT-X: no se pudo leer la bandeja:', e);
  }
  drawWsjtxInbox();
}

async function acceptWaiting(id: string): Promise<void> {
  const d = panelDeps();
  const item = waiting.find((w) => w.id === id);
  if (!item?.contacto || busy.has(id)) return;
  const reason = waitingReason(item.contacto, loggerContext());
  if (reason !== null) {
    drawWsjtxInbox();
    return;
  }
  busy.add(id);
  drawWsjtxInbox();
  try {
    // Saved under the id it waited with: accepting it again (after a save
    // whose removal from the inbox did not happen) rewrites the same QSO.
    const [outcome = { ok: false, texto: 'Error al guardar el QSO.' }] = await d.saveContacts([item.contacto], [id]);
    if (outcome.ok) {
      await d.removeWaiting(id);
      showSaved(item.contacto, outcome.duplicateText);
    } else {
      showReceivedLine(`No se pudo registrar ${item.contacto.indicativoCazador}: ${outcome.texto}`, 'error');
    }
  } catch (e) {
    showReceivedLine(errorMessage(e, 'Error al guardar el QSO.'), 'error');
  } finally {
    busy.delete(id);
    await refreshWsjtxInbox();
  }
}

async function discardWaiting(id: string): Promise<void> {
  if (busy.has(id)) return;
  busy.add(id);
  drawWsjtxInbox();
  try {
    await panelDeps().removeWaiting(id);
  } catch (e) {
    showReceivedLine(errorMessage(e, 'No se pudo descartar el QSO.'), 'error');
  } finally {
    busy.delete(id);
    await refreshWsjtxInbox();
  }
}

/**
 * A Status message fills the form's frequency, band and mode by the rules of
 * CAT (a focused field is left alone), but only while our CAT is off, never
 * during an edit, and only when the program's frequency or mode changed (so
 * that a band the operator picked by hand stays until the radio moves).
 * One that comes during an edit is held and applied when the edit ends: the
 * program may say nothing more for a while, and the next QSO must not be
 * logged on the band the radio has left.
 */
export function applyWsjtxStatus(status: WsjtxStatus): void {
  const d = panelDeps();
  if (d.catConnected() || status.dialFrequencyHz <= 0) {
    return;
  }
  if (isEditing()) {
    heldStatus = status;
    return;
  }
  heldStatus = null;
  const mode = formModeOf(status.mode, status.subMode);
  if (lastApplied !== null && lastApplied.hz === status.dialFrequencyHz && lastApplied.mode === mode) {
    return;
  }
  lastApplied = { hz: status.dialFrequencyHz, mode };
  const el = elements();
  const focused = document.activeElement;
  const { frecuencia, banda } = frequencyAndBand(status.dialFrequencyHz);
  if (focused !== el['qso-banda']) el['qso-banda'].value = banda;
  if (focused !== el['qso-modo']) el['qso-modo'].value = mode;
  if (focused !== el['qso-frecuencia']) el['qso-frecuencia'].value = frecuencia;
}

/** Told by the form when an edit ends. */
function applyHeldStatus(): void {
  const held = heldStatus;
  heldStatus = null;
  if (held !== null) applyWsjtxStatus(held);
}

/** Starts, restarts or stops the host's listener for `config`; its failure shows in the chip and is returned. */
export async function applyWsjtxConfig(config: WsjtxConfig): Promise<string | null> {
  const d = panelDeps();
  const seq = ++listenSeq;
  let next: ListenerState;
  try {
    if (config.activo) {
      await d.startListener(listeningAddress(config), config.puerto);
      next = { estado: 'escuchando', puerto: config.puerto, grupo: config.grupoMulticast };
    } else {
      await d.stopListener();
      next = { estado: 'desactivado' };
    }
  } catch (e) {
    next = { estado: 'error', mensaje: errorMessage(e, 'No se pudo abrir el puerto UDP.') };
  }
  if (seq !== listenSeq) return null;
  listener = next;
  drawStatus();
  return next.estado === 'error' ? next.mensaje : null;
}

function openDialog(): void {
  const el = elements();
  const config = readWsjtxConfig(panelDeps().storage());
  el['wsjtx-activo'].checked = config.activo;
  el['wsjtx-puerto'].value = String(config.puerto);
  el['wsjtx-grupo'].value = config.grupoMulticast ?? '';
  el['wsjtx-modal-error'].hidden = true;
  // A modal like the others: the page behind is inert (no Enter saves a QSO
  // there, no shortcut acts), Tab stays inside, Escape closes it.
  openModal(el['modal-wsjtx'], { initialFocus: () => el['wsjtx-activo'], onEscape: closeDialog });
}

function closeDialog(): void {
  closeModal(elements()['modal-wsjtx']);
}

/** "Guardar": the settings are kept and the listener follows them; a refusal stays in the dialog. */
async function saveDialog(): Promise<void> {
  const el = elements();
  const parsed = parseWsjtxForm(el['wsjtx-activo'].checked, el['wsjtx-puerto'].value, el['wsjtx-grupo'].value);
  const error = el['wsjtx-modal-error'];
  if (!parsed.ok) {
    error.textContent = parsed.error;
    error.hidden = false;
    return;
  }
  saveWsjtxConfig(panelDeps().storage(), parsed.value);
  el['wsjtx-guardar'].disabled = true;
  try {
    const failure = await applyWsjtxConfig(parsed.value);
    if (failure !== null) {
      error.textContent = failure;
      error.hidden = false;
      return;
    }
    closeDialog();
  } finally {
    el['wsjtx-guardar'].disabled = false;
  }
}

/** Installs the chip, the inbox, the dialog and the listener with the saved settings (once per page). */
export function installWsjtxPanel(panelDependencies: WsjtxPanelDeps): void {
  deps = panelDependencies;
  listener = { estado: 'desactivado' };
  lastHeard = null;
  lastApplied = null;
  heldStatus = null;
  waiting = [];
  busy.clear();
  const d = panelDependencies;
  const el = elements();
  const receiver = new WsjtxReceiver({
    context: loggerContext,
    newQsoId: d.newQsoId,
    saveContacts: d.saveContacts,
    addWaiting: d.addWaiting,
    saved: showSaved,
    waiting: () => void refreshWsjtxInbox(),
    lost: (contact, error) => {
      // The call sign is the operator's to see, not the log's (personal data).
      d.logError(`[Desktop] ${contact.programa}: no se pudo guardar ni dejar en espera un QSO recibido:`, error);
      showReceivedLine(`No se pudo guardar ${contact.indicativoCazador} de ${contact.programa}: ${error}`, 'error');
    },
    heard: (programa, at) => {
      lastHeard = { programa, at };
      // A burst delivered at once redraws the chip once, after its last message.
      if (!statusDrawQueued) {
        statusDrawQueued = true;
        queueMicrotask(() => {
          statusDrawQueued = false;
          drawStatus();
        });
      }
    },
    status: applyWsjtxStatus,
    now: d.now,
  });
  onEditEnded(applyHeldStatus);

  el['btn-wsjtx'].addEventListener('click', (event) => {
    event.preventDefault();
    openDialog();
  });
  el['wsjtx-guardar'].addEventListener('click', () => void saveDialog());
  el['modal-wsjtx-cerrar'].addEventListener('click', closeDialog);
  el['modal-wsjtx-cerrar-x'].addEventListener('click', closeDialog);
  el['modal-wsjtx'].addEventListener('click', (event) => {
    if (event.target === el['modal-wsjtx']) closeDialog();
  });
  // The inbox's notice and buttons depend on what the logger has open.
  new MutationObserver(drawWsjtxInbox).observe(el['view-logger'], { attributes: true, attributeFilter: ['hidden'] });
  el['qso-activador'].addEventListener('change', drawWsjtxInbox);
  el['wsjtx-bandeja-lista'].addEventListener('click', (event) => {
    const button = (event.target as Element).closest('button');
    const id = button?.closest('li')?.dataset.id;
    if (!button || id === undefined) return;
    if (button.dataset.accion === 'aceptar') void acceptWaiting(id);
    else if (button.dataset.accion === 'descartar') void discardWaiting(id);
  });

  drawStatus();
  void d
    .onMessage((payload) => void receiver.receive(payload))
    .catch((e: unknown) => d.logError('[Desktop] WSJT-X: no se pudo escuchar los mensajes del anfitrión:', e));
  const start = (): void => {
    void applyWsjtxConfig(readWsjtxConfig(d.storage()));
    void refreshWsjtxInbox();
  };
  if (d.startLater) d.startLater(start);
  else start();
}

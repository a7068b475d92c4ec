// The dialog "¿Eliminar este QSO?". It closes only through "Cancelar" and its
// cross (no Escape, no backdrop): a deletion is not to be dismissed by accident.
// It opens on "Cancelar", so that Enter never deletes by itself, and gives the
// focus back to the row's button, or after a deletion to the same button of
// the row that took its place (the list keeps that place).
import { instantOf } from '../../cloud/time';
import { isoDay } from '../dates';
import { errorMessage } from '../../cloud/errors';
import { closeDialog, openDialog } from '../dialog';
import { elements } from '../ids';
import { focusListPlace } from './listPlace';
import { state } from '../state';
import type { QsoListItem } from '../types';
import type { RefusedDelete } from '../../local/sync';

export const DELETE_LABEL = 'Eliminar QSO';
export const DELETING_LABEL = 'Eliminando…';
export const DELETE_FAILED = 'No se pudo eliminar el QSO.';
export const DELETED_MESSAGE = 'QSO eliminado.';

export interface DeleteDeps {
  /** Deletes locally (and in the cloud later), after the saves and edits asked for before it. */
  deleteQso(item: QsoListItem, activationId: string): Promise<unknown>;
  endEdit(): void;
  showFormMessage(text: string, kind?: 'info' | 'error'): void;
  loadQsoList(): Promise<unknown>;
  /** Tells the list that a QSO was deleted here: it leaves the list for good, whatever a read brings later. */
  deletedHere(qsoId: string): void;
  /** Tells the list that the cloud refused a deletion: the QSO is to be listed again (read again when needed). */
  deletionRefused(qsoId: string): Promise<unknown>;
}

let deps: DeleteDeps | null = null;
let remembered: QsoListItem | null = null;

/** "Indicativo {indicativo} — {fecha} {hora} UTC". */
export function deleteDetail(item: QsoListItem): string {
  const call =
    typeof item.indicativoCazador === 'string' && item.indicativoCazador.trim() !== ''
      ? item.indicativoCazador.trim()
      : '—';
  const date = instantOf(item.fecha);
  const hora = typeof item.hora === 'string' ? item.hora.slice(0, 5) : '';
  return `Indicativo ${call} — ${date ? isoDay(date) : '—'} ${hora} UTC`;
}

export function openDeleteDialog(item: QsoListItem): void {
  const el = elements();
  remembered = item;
  el['modal-eliminar-qso-detalle'].textContent = deleteDetail(item);
  el['modal-eliminar-qso-error'].hidden = true;
  openDialog(el['modal-eliminar-qso'], {
    initialFocus: () => el['modal-eliminar-qso-cancelar'],
    returnFocus: focusListPlace,
  });
}

function closeDeleteDialog(): void {
  remembered = null;
  closeDialog(elements()['modal-eliminar-qso']);
}

/** "Eliminar QSO". */
export async function confirmDelete(): Promise<void> {
  const item = remembered;
  const activation = state.selectedActivation;
  if (!deps || !item || !activation) return;
  const el = elements();
  const button = el['btn-eliminar-qso-confirmar'];
  const errorLine = el['modal-eliminar-qso-error'];
  errorLine.hidden = true;
  button.disabled = true;
  button.textContent = DELETING_LABEL;
  try {
    await deps.deleteQso(item, activation.id);
    deps.deletedHere(item.id);
    closeDeleteDialog();
    if (state.editingQso?.id === item.id) {
      deps.endEdit();
    }
    await deps.loadQsoList();
    deps.showFormMessage(DELETED_MESSAGE);
  } catch (e) {
    errorLine.textContent = errorMessage(e, DELETE_FAILED);
    errorLine.hidden = false;
  } finally {
    button.disabled = false;
    button.textContent = DELETE_LABEL;
  }
}

/** "La nube no eliminó el QSO de {indicativo}: {motivo} Sigue en la lista." (without a call: "un QSO"). */
export function refusedDeleteText(call: string | null, reason: string): string {
  const which = call ? `el QSO de ${call}` : 'un QSO';
  return `La nube no eliminó ${which}: ${reason} Sigue en la lista.`;
}

/**
 * The cloud refused a deletion the operator was told had been made: the QSO
 * is shown again (read from the queue, where it is no longer marked deleted)
 * and the form says so, with the cloud's reason, until the next message.
 */
export async function showRefusedDelete(refused: Pick<RefusedDelete, 'qsoId' | 'reason'>): Promise<void> {
  if (!deps) return;
  await deps.deletionRefused(refused.qsoId);
  await deps.loadQsoList();
  const back = state.qsoList.find((qso) => qso.id === refused.qsoId);
  const call = typeof back?.indicativoCazador === 'string' ? back.indicativoCazador.trim() : '';
  deps.showFormMessage(refusedDeleteText(call || null, refused.reason), 'error');
}

export function installDeleteDialog(deleteDeps: DeleteDeps): void {
  deps = deleteDeps;
  remembered = null;
  const el = elements();
  el['modal-eliminar-qso-cancelar'].addEventListener('click', closeDeleteDialog);
  el['modal-eliminar-qso-cerrar-x'].addEventListener('click', closeDeleteDialog);
  el['btn-eliminar-qso-confirmar'].addEventListener('click', () => void confirmDelete());
}

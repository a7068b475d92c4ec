// The texts of the WSJT-X/JTDX status line and of a received QSO's save
// message.

import type { WsjtxContact } from './mapping';

export type ListenerState =
  | { estado: 'desactivado' }
  | { estado: 'escuchando'; puerto: number; grupo: string | null }
  | { estado: 'error'; mensaje: string };

export interface LastHeard {
  programa: string;
  at: Date;
}

/** "UDP 2237 · JTDX 13:45:07 UTC": where the listener is and who was heard last. */
export function listenerStatusText(state: ListenerState, last: LastHeard | null): string {
  switch (state.estado) {
    case 'desactivado':
      return 'Desactivado';
    case 'error':
      return 'Error';
    case 'escuchando': {
      const where = state.grupo === null ? `UDP ${state.puerto}` : `UDP ${state.puerto} (${state.grupo})`;
      const heard = last === null ? 'sin mensajes' : `${last.programa} ${last.at.toISOString().slice(11, 19)} UTC`;
      return `${where} · ${heard}`;
    }
  }
}

/** The hint of the status line: the full sentence, or the error. */
export function listenerStatusHint(state: ListenerState, last: LastHeard | null): string {
  switch (state.estado) {
    case 'desactivado':
      return 'La recepción de QSOs de WSJT-X/JTDX está desactivada.';
    case 'error':
      return state.mensaje;
    case 'escuchando': {
      const where =
        state.grupo === null
          ? `Escuchando en 127.0.0.1, puerto UDP ${state.puerto}`
          : `Escuchando el grupo multicast ${state.grupo}, puerto UDP ${state.puerto}`;
      return last === null
        ? `${where}. Todavía no llegó ningún mensaje.`
        : `${where}. Último mensaje: ${last.programa}, ${last.at.toISOString().slice(11, 19)} UTC.`;
    }
  }
}

/** The save message of a received QSO: "Guardado localmente: EA4XYZ (20m FT8) desde WSJT-X. Pendiente de sincronización." */
export function receivedSavedText(contact: WsjtxContact): string {
  return `Guardado localmente: ${contact.indicativoCazador} (${contact.banda} ${contact.modo}) desde ${contact.programa}. Pendiente de sincronización.`;
}

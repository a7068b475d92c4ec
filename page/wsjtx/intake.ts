// Where a contact that WSJT-X or JTDX logged goes: into the activation and
// station open in the logger, or, when none can take it, into the inbox with
// the reason. Pure: the logger's situation is passed in.

import type { WsjtxContact } from './mapping';

/** What the logger has open when a contact arrives (or when the inbox is shown). */
export interface LoggerContext {
  /** The activation open in the logger and the stations the operator may log for. */
  activation: { id: string; nombre: string; autorizados: ReadonlySet<string> } | null;
  /** The selected activating station. */
  station: string | null;
}

export type WaitReason =
  | { motivo: 'sin_activacion' }
  | { motivo: 'estacion_no_autorizada'; estacion: string }
  | { motivo: 'otro_indicativo'; miIndicativo: string; estacion: string }
  /** A check of the save refused it (no call sign, no band, …): its own text. */
  | { motivo: 'no_guardado'; texto: string };

const upper = (text: string | null | undefined): string => (text ?? '').trim().toUpperCase();

/**
 * Why the contact cannot go into what the logger has open, or null when it
 * can: an activation and a station must be open, the operator authorised for
 * the station, and the call sign the contact was made as ("my call", when the
 * program says it) must be the station's.
 */
export function waitingReason(contact: WsjtxContact, context: LoggerContext): WaitReason | null {
  const station = upper(context.station);
  if (context.activation === null || station === '') {
    return { motivo: 'sin_activacion' };
  }
  if (!context.activation.autorizados.has(station)) {
    return { motivo: 'estacion_no_autorizada', estacion: station };
  }
  if (contact.miIndicativo !== null && upper(contact.miIndicativo) !== station) {
    return { motivo: 'otro_indicativo', miIndicativo: upper(contact.miIndicativo), estacion: station };
  }
  return null;
}

/** The reason as the notice words it, after "… en espera: ". */
export function waitReasonText(reason: WaitReason): string {
  switch (reason.motivo) {
    case 'sin_activacion':
      return 'abre una activación para registrarlo';
    case 'estacion_no_autorizada':
      return `no estás autorizado a cargar QSOs para la estación ${reason.estacion}`;
    case 'otro_indicativo':
      return `se hizo como ${reason.miIndicativo} y la estación abierta es ${reason.estacion}`;
    case 'no_guardado':
      return reason.texto.replace(/\.$/, '');
  }
}

/**
 * The inbox notice: "1 QSO de WSJT-X en espera: abre una activación para
 * registrarlo". The count is of every waiting QSO; the program and the reason
 * are those of the oldest. Empty when nothing waits.
 */
export function inboxNoticeText(
  waiting: ReadonlyArray<{ programa: string; contacto: WsjtxContact | null }>,
  context: LoggerContext,
): string {
  const first = waiting[0];
  if (first === undefined) {
    return '';
  }
  const programs = new Set(waiting.map((w) => w.programa));
  const program = programs.size === 1 ? first.programa : 'WSJT-X/JTDX';
  const head = `${waiting.length} ${waiting.length === 1 ? 'QSO' : 'QSOs'} de ${program} en espera`;
  if (first.contacto === null) {
    return `${head}: no se puede leer; descartalo`;
  }
  const reason = waitingReason(first.contacto, context);
  if (reason === null) {
    return `${head}: aceptalo para registrarlo en ${context.activation!.nombre}`;
  }
  return `${head}: ${waitReasonText(reason)}`;
}

// The checks a QSO passes before it is saved, over plain values: the form's
// Enter, an edit and a QSO from another program (WSJT-X, JTDX) all go through
// them, in the same order. Nothing here reads the page or its state.
import type { QsoValues } from './qsoSave';
import type { ActivationEntry } from '../types';

export const NO_STATION_TEXT = 'No hay una estación colaboradora seleccionada.';

export function notAuthorisedText(station: string): string {
  return `No estás autorizado a cargar QSOs para la estación ${station}.`;
}

/**
 * The first failed check of a QSO for `station` in `activation` (the one
 * open in the logger, null when none is), or null when it may be saved.
 */
export function qsoCheckFailure(
  values: QsoValues,
  station: string,
  activation: Pick<ActivationEntry, 'autorizados'> | null,
): string | null {
  const checks: Array<[boolean, string]> = [
    [values.indicativoCazador.trim() === '', 'El indicativo del cazador es obligatorio.'],
    [station.trim() === '', NO_STATION_TEXT],
    [values.banda === '', 'Selecciona la banda.'],
    [values.modo === '', 'Selecciona el modo.'],
    [values.fecha === '', 'La fecha es obligatoria.'],
    [values.hora === '', 'La hora es obligatoria.'],
    [activation === null, 'No hay una activación seleccionada.'],
  ];
  for (const [failed, message] of checks) {
    if (failed) return message;
  }
  if (!activation?.autorizados.has(station.trim().toUpperCase())) {
    return notAuthorisedText(station);
  }
  return null;
}

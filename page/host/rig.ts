// Typed wrappers of the host's rig-control commands (rigctld supervisor and CAT session).
import { invoke } from './bridge';

/** The radio's state as one poll reads it. */
export interface CatData {
  freq_hz: number;
  mode: string;
  band: string;
}

/** Starts rigctld for the model on the port at the speed and opens the session; rejects with a Spanish text. */
export function connectRig(comPort: string, rigModel: string, baud: string): Promise<null> {
  return invoke<null>('connect', { comPort, rigModel, baud });
}

/** Closes the session and stops rigctld; `motivo` goes to the host log. */
export function disconnectRig(motivo: string): Promise<null> {
  return invoke<null>('disconnect', { motivo });
}

/** One poll of frequency and mode; rejects with "[categoría] texto" on a definitive failure. */
export function getCatData(): Promise<CatData> {
  return invoke<CatData>('get_cat_data');
}

/** Serial port names in the host's order. */
export function listPorts(): Promise<string[]> {
  return invoke<string[]>('list_ports');
}

/** The lines of `rigctld -l`. */
export function listRigModels(): Promise<string[]> {
  return invoke<string[]>('list_rig_models');
}

/** The text of `rigctld --dump-caps` for one model number. */
export function getRigCaps(rigModel: string): Promise<string> {
  return invoke<string>('get_rig_caps', { rigModel });
}

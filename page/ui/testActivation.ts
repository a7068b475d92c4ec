// Test support: an activation under way as the activation list hands it to
// the logger, and the state of a logger that has it open.
import { state } from './state';
import type { ActivationEntry } from './types';

/** An activation under way, with the stations the operator may log for. */
export function testActivation(id: string, stations: readonly string[], nombre = 'Faros 2026'): ActivationEntry {
  return {
    id,
    act: { id, nombre, estado: 'en_curso' },
    colaboradores: [],
    autorizados: new Set(stations),
    estado: 'en_curso',
    organizaNombre: 'Radio Club',
  };
}

/** The logger open on `entry` for `station`, signed in as `own`. */
export function openInLogger(entry: ActivationEntry, station: string, own: string): void {
  state.selectedActivation = entry;
  state.selectedStation = station;
  state.currentProfile = { indicativo: own };
}

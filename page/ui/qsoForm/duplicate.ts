// The duplicate warning: has this hunter already been worked by this station on
// this band and mode? It only warns; a duplicate can always be saved.
import { instantOf } from '../../cloud/time';
import { displayDay } from '../dates';
import type { QsoListItem } from '../types';

export interface DuplicateQuery {
  callsign: string;
  station: string;
  band: string;
  mode: string;
  /** The id of the QSO being edited, which never counts as its own duplicate. */
  editingId: string | null;
}

const norm = (v: unknown): string => (typeof v === 'string' ? v.trim().toUpperCase() : '');

/** The first listed QSO (in display order) that the query repeats, or null. */
export function findDuplicate(list: readonly QsoListItem[], q: DuplicateQuery): QsoListItem | null {
  const callsign = norm(q.callsign);
  const station = norm(q.station);
  if (!callsign || !station || !q.band || !q.mode) {
    return null;
  }
  // The plain comparisons first: most QSOs of a big list differ in band or
  // mode, and then no call sign is trimmed and upper-cased for them.
  return (
    list.find(
      (item) =>
        item.banda === q.band &&
        item.modo === q.mode &&
        item.estado !== 'duplicado' &&
        item.id !== q.editingId &&
        norm(item.indicativoCazador) === callsign &&
        norm(item.indicativoActivador) === station,
    ) ?? null
  );
}

/** "DUPLICADO — …" for a found QSO. */
export function duplicateWarningText(callsign: string, found: QsoListItem): string {
  const date = instantOf(found.fecha);
  const fecha = date ? displayDay(date) : '—';
  const hora = typeof found.hora === 'string' && found.hora !== '' ? found.hora.slice(0, 5) : '—';
  return `DUPLICADO — ${norm(callsign)} ya fue trabajada en ${found.banda ?? ''} ${found.modo ?? ''} el ${fecha} a las ${hora}`;
}

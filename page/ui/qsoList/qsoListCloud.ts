// The cloud's half of the QSO list kept up to date without reading the
// station's QSOs again: after one full read, only the documents whose
// `actualizadoEn` is later than the newest one seen are read, and patched into
// what the list holds. Each such read costs one document read per change (one
// when nothing changed), whatever the size of the activation.
import { compareQsosNewestFirst, sortQsosNewestFirst } from '../../cloud/model';
import type { CloudQso } from './qsoList';

/** A store timestamp as the SDK hands it over. */
interface StoreTime {
  seconds: number;
  nanoseconds: number;
}

function storeTime(value: unknown): StoreTime | null {
  if (typeof value !== 'object' || value === null) return null;
  const { seconds, nanoseconds } = value as Partial<StoreTime>;
  return typeof seconds === 'number' && typeof nanoseconds === 'number' ? (value as StoreTime) : null;
}

function later(a: StoreTime, b: StoreTime): boolean {
  return a.seconds !== b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

/** The latest `actualizadoEn` of `qsos`, or `since` when none is later (values that are no timestamp are skipped). */
export function latestChange(qsos: readonly Record<string, unknown>[], since: unknown): unknown {
  let latest = since;
  let latestTime = storeTime(since);
  for (const qso of qsos) {
    const time = storeTime(qso.actualizadoEn);
    if (time && (!latestTime || later(time, latestTime))) {
      latest = qso.actualizadoEn;
      latestTime = time;
    }
  }
  return latest;
}

const stationOf = (qso: Record<string, unknown>): string =>
  typeof qso.indicativoActivador === 'string' ? qso.indicativoActivador.trim().toUpperCase() : '';

const order = compareQsosNewestFirst;

/** The index at which `qso` joins the sorted `list`: after every QSO not older than it. */
function placeOf(list: readonly CloudQso[], qso: CloudQso): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (order(list[middle]!, qso) <= 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

/** `changed` applied by id (new QSOs after the others), then the whole list sorted (a stable sort). */
function patchAndSort(list: readonly CloudQso[], changed: readonly CloudQso[], wanted: string): CloudQso[] {
  const byId = new Map(list.map((qso) => [qso.id, qso]));
  for (const qso of changed) {
    if (qso.estado === 'eliminado' || stationOf(qso) !== wanted) {
      byId.delete(qso.id);
    } else {
      byId.set(qso.id, qso);
    }
  }
  return sortQsosNewestFirst([...byId.values()]);
}

/**
 * The station's cloud QSOs (newest first) with `changed` applied: a QSO of
 * the station replaces its older version or joins the list; one deleted
 * (`estado` "eliminado") or now of another station leaves it. Other
 * stations' QSOs are not the list's. The result is what sorting the patched
 * list again gives (a stable sort: new QSOs after those they tie with), made
 * without a sort: a new QSO is put in its place, a changed one replaced
 * where it is. Only a QSO whose date or time changed sorts the list again.
 */
export function patchCloudQsos(list: readonly CloudQso[], changed: readonly CloudQso[], station: string): CloudQso[] {
  const wanted = station.trim().toUpperCase();
  const result = [...list];
  for (const qso of changed) {
    const at = result.findIndex((known) => known.id === qso.id);
    if (qso.estado === 'eliminado' || stationOf(qso) !== wanted) {
      if (at >= 0) result.splice(at, 1);
    } else if (at < 0) {
      result.splice(placeOf(result, qso), 0, qso);
    } else if (order(result[at]!, qso) === 0) {
      result[at] = qso;
    } else {
      return patchAndSort(list, changed, wanted);
    }
  }
  return result;
}

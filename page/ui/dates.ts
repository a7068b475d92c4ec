// Reading the date values a QSO or an activation may carry (a cloud timestamp,
// a Date, ISO-8601 text from the local queue) and writing them in UTC.

/** The instant a stored date value names, or null when it names none. */
export function toDate(value: unknown): Date | null {
  if (value === null || value === undefined || value === '') {
    return null;
  }
  let date: Date | null = null;
  if (value instanceof Date) {
    date = value;
  } else if (typeof value === 'string' || typeof value === 'number') {
    date = new Date(value);
  } else if (typeof value === 'object') {
    const v = value as { toDate?: () => unknown; seconds?: unknown; nanoseconds?: unknown };
    if (typeof v.toDate === 'function') {
      const d = v.toDate();
      date = d instanceof Date ? d : null;
    } else if (typeof v.seconds === 'number') {
      date = new Date(v.seconds * 1000 + (typeof v.nanoseconds === 'number' ? v.nanoseconds / 1e6 : 0));
    }
  }
  return date && !Number.isNaN(date.getTime()) ? date : null;
}

const pad = (n: number, width = 2): string => String(n).padStart(width, '0');

/** yyyy-mm-dd of the UTC day. */
export function isoDay(date: Date): string {
  return `${pad(date.getUTCFullYear(), 4)}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}`;
}

/** dd/mm/yyyy of the UTC day. */
export function displayDay(date: Date): string {
  return `${pad(date.getUTCDate())}/${pad(date.getUTCMonth() + 1)}/${pad(date.getUTCFullYear(), 4)}`;
}

/** HH:MM of the UTC time of day. */
export function hourMinute(date: Date): string {
  return `${pad(date.getUTCHours())}:${pad(date.getUTCMinutes())}`;
}

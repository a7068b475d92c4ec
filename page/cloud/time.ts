// The page's one reader of the date values the cloud and the local queue hold
// (store timestamps, Date objects, ISO-8601 text and epoch milliseconds), in
// UTC only: the machine's time zone is never consulted.

/** Anything with the shape of a store timestamp (firebase Timestamp). */
interface TimestampLike {
  toDate(): Date;
}

function isTimestampLike(value: unknown): value is TimestampLike {
  return typeof value === 'object' && value !== null && typeof (value as TimestampLike).toDate === 'function';
}

/** A store timestamp's fields without its methods. */
interface SecondsLike {
  seconds: number;
  nanoseconds?: unknown;
}

function isSecondsLike(value: unknown): value is SecondsLike {
  return typeof value === 'object' && value !== null && typeof (value as SecondsLike).seconds === 'number';
}

// A date-time text without a zone designator would otherwise be read as local
// time by Date.parse; all our times are UTC, so such text is read as UTC.
const ZONELESS_DATE_TIME = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/;

/**
 * The instant a stored date value names, or null when the value is missing or
 * does not name a valid instant.
 */
export function instantOf(value: unknown): Date | null {
  if (value === null || value === undefined) {
    return null;
  }
  let date: Date;
  if (value instanceof Date) {
    date = new Date(value.getTime());
  } else if (isTimestampLike(value)) {
    const named = value.toDate();
    if (!(named instanceof Date)) {
      return null;
    }
    date = named;
  } else if (isSecondsLike(value)) {
    // A timestamp that lost its class on the way (JSON, a structured copy).
    date = new Date(value.seconds * 1000 + (typeof value.nanoseconds === 'number' ? value.nanoseconds / 1e6 : 0));
  } else if (typeof value === 'string') {
    const text = value.trim();
    if (text === '') {
      return null;
    }
    date = new Date(ZONELESS_DATE_TIME.test(text) ? `${text.replace(' ', 'T')}Z` : text);
  } else if (typeof value === 'number') {
    date = new Date(value);
  } else {
    return null;
  }
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Two-digit (or wider) zero padding. */
export function pad(value: number, width = 2): string {
  return String(value).padStart(width, '0');
}

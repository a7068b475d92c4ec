// Writing dates in UTC as the views show them. Stored date values are read by
// cloud/time.ts's instantOf, the page's one date reader.

import { pad } from '../cloud/time';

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

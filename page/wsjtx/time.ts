// The UTC instant of a WSJT-X date-time. The host resolves every time spec it
// can (UTC, offset, local taken as UTC, fixed zones); a date-time in a named
// time zone comes with its wall-clock time and zone id, and is resolved here
// with the time-zone data of the JavaScript engine.

import type { WsjtxDateTime } from './messages';

const WALL_CLOCK = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,3})?$/;

function validDate(ms: number): Date | null {
  return Number.isFinite(ms) ? new Date(ms) : null;
}

/** Milliseconds that `zone`'s clock is ahead of UTC at `instant` (whole seconds). */
function zoneOffsetMs(instant: number, zone: string): number {
  const parts = new Intl.DateTimeFormat('en-US', {
    timeZone: zone,
    hourCycle: 'h23',
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  }).formatToParts(new Date(instant));
  const part = (type: Intl.DateTimeFormatPartTypes): number => Number(parts.find((p) => p.type === type)?.value);
  const asUtc = Date.UTC(part('year'), part('month') - 1, part('day'), part('hour'), part('minute'), part('second'));
  return asUtc - Math.floor(instant / 1000) * 1000;
}

/**
 * The UTC instant of a wall-clock time in an IANA zone, or null when the zone
 * is unknown. Two passes settle the offset across a change of daylight time.
 */
export function zonedWallClockToUtc(wallClock: string, zone: string): Date | null {
  if (!WALL_CLOCK.test(wallClock)) {
    return null;
  }
  const wall = Date.parse(`${wallClock}Z`);
  try {
    const first = wall - zoneOffsetMs(wall, zone);
    return validDate(wall - zoneOffsetMs(first, zone));
  } catch {
    return null;
  }
}

/**
 * The instant a date-time names, or null for none. A zone this engine does
 * not know is read as UTC, as a local time is: both programs log UTC.
 */
export function utcInstantOf(value: WsjtxDateTime | null): Date | null {
  if (value === null) {
    return null;
  }
  if (value.utc !== null) {
    return validDate(Date.parse(value.utc));
  }
  if (!WALL_CLOCK.test(value.wallClock)) {
    return null;
  }
  if (value.zone !== null) {
    const resolved = zonedWallClockToUtc(value.wallClock, value.zone);
    if (resolved !== null) {
      return resolved;
    }
  }
  return validDate(Date.parse(`${value.wallClock}Z`));
}

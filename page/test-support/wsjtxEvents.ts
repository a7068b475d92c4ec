// The WSJT-X/JTDX events of the host's listener as tests build them.
import type { WsjtxDateTime } from '../wsjtx/messages';

/** A date and time as the listener reports it: UTC, with the same wall clock. */
export const wsjtxTime = (iso: string): WsjtxDateTime => ({
  utc: `${iso}Z`,
  wallClock: iso,
  timeSpec: 1,
  offsetSeconds: null,
  zone: null,
});

/** A QSO Logged event payload as the host sends it (EA4XYZ on 20 m FT8), with `fields` over it. */
export function qsoLoggedEvent(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    type: 'qso_logged',
    id: 'WSJT-X',
    schema: 2,
    timeOff: wsjtxTime('2024-05-01T13:46:00.000'),
    dxCall: ' ea4xyz ',
    dxGrid: 'IN80',
    txFrequencyHz: 14_074_000,
    mode: 'FT8',
    reportSent: '-10',
    reportReceived: '-07',
    txPower: '100',
    comments: '',
    name: 'Juan',
    timeOn: wsjtxTime('2024-05-01T13:45:07.123'),
    operatorCall: '',
    myCall: 'qz1dem',
    myGrid: 'GF05',
    ...fields,
  };
}

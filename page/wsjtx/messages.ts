// The messages of WSJT-X and JTDX as the host hands them to the page (the
// event "wsjtx-message"): the host decodes the UDP datagrams and sends one
// JSON object per Heartbeat, Status, QSO Logged and Logged ADIF. This module
// names their shapes and reads a payload defensively: anything that is not
// one of the four shapes reads as null.

/** A Qt date-time as the sender wrote it. `utc` is null when the host could not resolve the zone. */
export interface WsjtxDateTime {
  utc: string | null;
  wallClock: string;
  /** 0 local, 1 UTC, 2 offset from UTC, 3 time zone. */
  timeSpec: number;
  offsetSeconds: number | null;
  zone: string | null;
}

interface WsjtxHead {
  /** The sender's id: "WSJT-X", "JTDX", or what the operator named the instance. */
  id: string | null;
  schema: number;
}

export interface WsjtxHeartbeat extends WsjtxHead {
  type: 'heartbeat';
  maxSchema: number;
  version: string | null;
  revision: string | null;
}

export interface WsjtxStatus extends WsjtxHead {
  type: 'status';
  dialFrequencyHz: number;
  mode: string | null;
  dxCall: string | null;
  report: string | null;
  txMode: string | null;
  txEnabled: boolean;
  transmitting: boolean;
  decoding: boolean;
  deCall: string | null;
  deGrid: string | null;
  dxGrid: string | null;
  subMode: string | null;
  configurationName: string | null;
}

export interface WsjtxQsoLogged extends WsjtxHead {
  type: 'qso_logged';
  timeOff: WsjtxDateTime | null;
  dxCall: string | null;
  dxGrid: string | null;
  txFrequencyHz: number;
  mode: string | null;
  reportSent: string | null;
  reportReceived: string | null;
  txPower: string | null;
  comments: string | null;
  name: string | null;
  timeOn: WsjtxDateTime | null;
  operatorCall: string | null;
  myCall: string | null;
  myGrid: string | null;
}

export interface WsjtxLoggedAdif extends WsjtxHead {
  type: 'logged_adif';
  adif: string | null;
}

export type WsjtxMessage = WsjtxHeartbeat | WsjtxStatus | WsjtxQsoLogged | WsjtxLoggedAdif;

type Fields = Record<string, unknown>;

const text = (o: Fields, key: string): string | null => (typeof o[key] === 'string' ? (o[key] as string) : null);
const num = (o: Fields, key: string): number =>
  typeof o[key] === 'number' && Number.isFinite(o[key]) ? (o[key] as number) : 0;
const bool = (o: Fields, key: string): boolean => o[key] === true;

function dateTime(value: unknown): WsjtxDateTime | null {
  if (typeof value !== 'object' || value === null) {
    return null;
  }
  const o = value as Fields;
  return {
    utc: text(o, 'utc'),
    wallClock: text(o, 'wallClock') ?? '',
    timeSpec: num(o, 'timeSpec'),
    offsetSeconds: typeof o.offsetSeconds === 'number' ? o.offsetSeconds : null,
    zone: text(o, 'zone'),
  };
}

/** The message a host event carries, or null when the payload is none of the four. */
export function readWsjtxMessage(payload: unknown): WsjtxMessage | null {
  if (typeof payload !== 'object' || payload === null) {
    return null;
  }
  const o = payload as Fields;
  const head: WsjtxHead = { id: text(o, 'id'), schema: num(o, 'schema') };
  switch (o.type) {
    case 'heartbeat':
      return {
        ...head,
        type: 'heartbeat',
        maxSchema: num(o, 'maxSchema'),
        version: text(o, 'version'),
        revision: text(o, 'revision'),
      };
    case 'status':
      return {
        ...head,
        type: 'status',
        dialFrequencyHz: num(o, 'dialFrequencyHz'),
        mode: text(o, 'mode'),
        dxCall: text(o, 'dxCall'),
        report: text(o, 'report'),
        txMode: text(o, 'txMode'),
        txEnabled: bool(o, 'txEnabled'),
        transmitting: bool(o, 'transmitting'),
        decoding: bool(o, 'decoding'),
        deCall: text(o, 'deCall'),
        deGrid: text(o, 'deGrid'),
        dxGrid: text(o, 'dxGrid'),
        subMode: text(o, 'subMode'),
        configurationName: text(o, 'configurationName'),
      };
    case 'qso_logged':
      return {
        ...head,
        type: 'qso_logged',
        timeOff: dateTime(o.timeOff),
        dxCall: text(o, 'dxCall'),
        dxGrid: text(o, 'dxGrid'),
        txFrequencyHz: num(o, 'txFrequencyHz'),
        mode: text(o, 'mode'),
        reportSent: text(o, 'reportSent'),
        reportReceived: text(o, 'reportReceived'),
        txPower: text(o, 'txPower'),
        comments: text(o, 'comments'),
        name: text(o, 'name'),
        timeOn: dateTime(o.timeOn),
        operatorCall: text(o, 'operatorCall'),
        myCall: text(o, 'myCall'),
        myGrid: text(o, 'myGrid'),
      };
    case 'logged_adif':
      return { ...head, type: 'logged_adif', adif: text(o, 'adif') };
    default:
      return null;
  }
}

/** The program's name to show and store: the sender's id, or "WSJT-X" when it sent none. */
export function programName(message: { id: string | null }): string {
  const id = (message.id ?? '').trim();
  return id !== '' ? id : 'WSJT-X';
}

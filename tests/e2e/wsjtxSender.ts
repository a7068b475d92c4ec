// Sends WSJT-X/JTDX UDP datagrams to the app as those programs do: Qt's data
// stream, big-endian, built byte by byte. Used by the end-to-end tests and
// the benchmarks.
import { createSocket, type Socket } from 'node:dgram';

const MAGIC = 0xadbccbda;

/** A datagram under construction. */
export class Datagram {
  private readonly parts: Buffer[] = [];

  u8(v: number): this {
    this.parts.push(Buffer.from([v & 0xff]));
    return this;
  }
  bool(v: boolean): this {
    return this.u8(v ? 1 : 0);
  }
  u32(v: number): this {
    const b = Buffer.alloc(4);
    b.writeUInt32BE(v >>> 0);
    this.parts.push(b);
    return this;
  }
  i32(v: number): this {
    const b = Buffer.alloc(4);
    b.writeInt32BE(v);
    this.parts.push(b);
    return this;
  }
  u64(v: number): this {
    const b = Buffer.alloc(8);
    b.writeBigUInt64BE(BigInt(v));
    this.parts.push(b);
    return this;
  }
  /** A Qt utf8 string; null is Qt's null string. */
  utf8(text: string | null): this {
    if (text === null) return this.u32(0xffffffff);
    const bytes = Buffer.from(text, 'utf8');
    this.u32(bytes.length);
    this.parts.push(bytes);
    return this;
  }
  /** A QDateTime in UTC (time spec 1), or in local time (spec 0) as JTDX writes it. */
  dateTime(instant: Date, spec: 0 | 1 = 1): this {
    const ms = instant.getTime();
    const day = Math.floor(ms / 86_400_000);
    const b = Buffer.alloc(8);
    b.writeBigInt64BE(BigInt(day + 2_440_588));
    this.parts.push(b);
    return this.u32(ms - day * 86_400_000).u8(spec);
  }
  header(type: number, id = 'WSJT-X', schema = 2): this {
    return this.u32(MAGIC).u32(schema).u32(type).utf8(id);
  }
  bytes(): Buffer {
    return Buffer.concat(this.parts);
  }
}

export function heartbeat(id = 'WSJT-X'): Buffer {
  return new Datagram().header(0, id).u32(3).utf8('2.7.0').utf8('e2e').bytes();
}

export function status(dialHz: number, mode: string, id = 'WSJT-X'): Buffer {
  return new Datagram()
    .header(1, id)
    .u64(dialHz)
    .utf8(mode)
    .utf8('')
    .utf8('')
    .utf8(mode)
    .bool(false)
    .bool(false)
    .bool(true)
    .u32(1500)
    .u32(1500)
    .utf8('QZ1DEM')
    .utf8('GF05')
    .utf8('')
    .bool(false)
    .utf8('')
    .bool(false)
    .u8(0)
    .u32(0)
    .u32(15)
    .utf8('Default')
    .utf8('')
    .bytes();
}

export interface LoggedContact {
  call: string;
  timeOn: Date;
  hz: number;
  mode: 'FT8' | 'FT4' | 'JT65' | 'Q65';
  myCall: string;
  id?: string;
  name?: string;
  grid?: string;
}

/** QSO Logged (type 5), as WSJT-X writes it. */
export function qsoLogged(c: LoggedContact): Buffer {
  const timeOff = new Date(c.timeOn.getTime() + 60_000);
  return new Datagram()
    .header(5, c.id ?? 'WSJT-X')
    .dateTime(timeOff)
    .utf8(c.call)
    .utf8(c.grid ?? 'IN80')
    .u64(c.hz)
    .utf8(c.mode)
    .utf8('-10')
    .utf8('-07')
    .utf8('100')
    .utf8('')
    .utf8(c.name ?? '')
    .dateTime(c.timeOn)
    .utf8('')
    .utf8(c.myCall)
    .utf8('GF05')
    .utf8('')
    .utf8('')
    .utf8('')
    .bytes();
}

const adifField = (name: string, value: string): string => `<${name}:${Buffer.byteLength(value, 'utf8')}>${value} `;

/** Logged ADIF (type 12) of the same contact: FT4 goes as MODE MFSK with SUBMODE FT4. */
export function loggedAdif(c: LoggedContact): Buffer {
  const iso = c.timeOn.toISOString();
  const date = iso.slice(0, 10).replace(/-/g, '');
  const time = iso.slice(11, 19).replace(/:/g, '');
  const mode = c.mode === 'FT4' ? adifField('mode', 'MFSK') + adifField('submode', 'FT4') : adifField('mode', c.mode);
  const record =
    adifField('call', c.call) +
    adifField('gridsquare', c.grid ?? 'IN80') +
    mode +
    adifField('rst_sent', '-10') +
    adifField('rst_rcvd', '-07') +
    adifField('qso_date', date) +
    adifField('time_on', time) +
    adifField('freq', (c.hz / 1e6).toFixed(6)) +
    adifField('station_callsign', c.myCall) +
    '<eor>';
  const adif = `\n<adif_ver:5>3.1.1\n<programid:6>WSJT-X\n<EOH>\n${record}`;
  return new Datagram()
    .header(12, c.id ?? 'WSJT-X')
    .utf8(adif)
    .bytes();
}

/** A UDP socket that sends to the app on 127.0.0.1 (or a multicast group). */
export class WsjtxSender {
  private constructor(private readonly socket: Socket) {}

  static async open(): Promise<WsjtxSender> {
    const socket = createSocket('udp4');
    await new Promise<void>((resolve) => socket.bind(0, '127.0.0.1', resolve));
    // Multicast goes out through loopback, as WSJT-X sends it unless told otherwise.
    socket.setMulticastInterface('127.0.0.1');
    socket.setMulticastLoopback(true);
    return new WsjtxSender(socket);
  }

  send(bytes: Buffer, port: number, address = '127.0.0.1'): Promise<void> {
    return new Promise((resolve, reject) => {
      this.socket.send(bytes, port, address, (e) => (e ? reject(e) : resolve()));
    });
  }

  close(): Promise<void> {
    return new Promise((resolve) => this.socket.close(() => resolve()));
  }
}

import { describe, expect, it } from 'vitest';
import { contactFromLoggedAdif, contactFromQsoLogged, formModeOf, frequencyAndBand } from './mapping';
import { readWsjtxMessage, type WsjtxLoggedAdif, type WsjtxQsoLogged } from './messages';
import { ContactPairing } from './pairing';
import { utcInstantOf } from './time';
import { qsoLoggedEvent, wsjtxTime } from '../test-support/wsjtxEvents';

const qsoLogged = (fields: Record<string, unknown> = {}): WsjtxQsoLogged =>
  readWsjtxMessage(qsoLoggedEvent(fields)) as WsjtxQsoLogged;

const ADIF_FT4 =
  '<adif_ver:5>3.1.0\n<programid:6>WSJT-X\n<EOH>\n' +
  '<call:6>EA4XYZ <gridsquare:4>IN80 <mode:4>MFSK <submode:3>FT4 <rst_sent:3>-10 <rst_rcvd:3>-07 ' +
  '<qso_date:8>20240501 <time_on:6>134507 <qso_date_off:8>20240501 <time_off:6>134600 <band:3>20m ' +
  '<freq:9>14.080000 <station_callsign:6>QZ1DEM <my_gridsquare:4>GF05 <name:4>Juan <EOR>';

const loggedAdif = (adif: string | null, id: string | null = 'WSJT-X'): WsjtxLoggedAdif =>
  readWsjtxMessage({ type: 'logged_adif', id, schema: 2, adif }) as WsjtxLoggedAdif;

describe('formModeOf', () => {
  it.each([
    ['FT8', null, 'FT8'],
    ['ft4', null, 'FT4'],
    ['MFSK', 'FT4', 'FT4'],
    ['MFSK', 'FT8', 'FT8'],
    ['FT8', '', 'FT8'],
    ['JT65', null, 'Digitales'],
    ['JT9', null, 'Digitales'],
    ['Q65', null, 'Digitales'],
    ['MSK144', null, 'Digitales'],
    ['FST4', null, 'Digitales'],
    ['WSPR', null, 'Digitales'],
    ['MFSK', 'JS8', 'Digitales'],
    ['', null, 'Digitales'],
    [null, null, 'Digitales'],
  ])('%s / %s → %s', (mode, submode, expected) => {
    expect(formModeOf(mode, submode)).toBe(expected);
  });
});

describe('frequencyAndBand', () => {
  it.each([
    [14_074_000, '14.074', '20m'],
    [7_047_500, '7.048', '40m'],
    [5_357_000, '5.357', '60m'],
    [5_403_500, '5.404', '60m'], // a UK 60 m channel, outside the form's own 60 m: the ADIF table's band
    [50_313_000, '50.313', '6m'],
    [144_174_000, '144.174', '2m'],
    [475_200, '0.475', ''], // 630 m is not a band of the form
    [7_299_900, '7.300', '40m'],
    [7_300_400, '7.300', ''], // the band comes from the exact value, not the rounded text
    [0, '', ''],
  ])('%d Hz → %s %s', (hz, frecuencia, banda) => {
    expect(frequencyAndBand(hz)).toEqual({ frecuencia, banda });
  });
});

describe('utcInstantOf', () => {
  it.each([
    { why: 'resolved by the host', value: wsjtxTime('2024-05-01T13:45:07.123'), expected: '2024-05-01T13:45:07.123Z' },
    {
      why: 'a named zone in summer time',
      value: {
        utc: null,
        wallClock: '2024-07-01T15:45:00.000',
        timeSpec: 3,
        offsetSeconds: null,
        zone: 'Europe/Madrid',
      },
      expected: '2024-07-01T13:45:00.000Z',
    },
    {
      why: 'a named zone in winter time',
      value: {
        utc: null,
        wallClock: '2024-01-15T14:45:00.000',
        timeSpec: 3,
        offsetSeconds: null,
        zone: 'Europe/Madrid',
      },
      expected: '2024-01-15T13:45:00.000Z',
    },
    {
      why: 'a zone west of UTC',
      value: {
        utc: null,
        wallClock: '2024-05-01T10:45:00.000',
        timeSpec: 3,
        offsetSeconds: null,
        zone: 'America/Argentina/Buenos_Aires',
      },
      expected: '2024-05-01T13:45:00.000Z',
    },
    {
      why: 'an unknown zone is read as UTC',
      value: {
        utc: null,
        wallClock: '2024-05-01T13:45:00.000',
        timeSpec: 3,
        offsetSeconds: null,
        zone: 'Mars/Olympus',
      },
      expected: '2024-05-01T13:45:00.000Z',
    },
  ])('$why', ({ value, expected }) => {
    expect(utcInstantOf(value)?.toISOString()).toBe(expected);
  });

  it('gives null for no date-time', () => {
    expect(utcInstantOf(null)).toBeNull();
    expect(utcInstantOf({ utc: null, wallClock: '', timeSpec: 3, offsetSeconds: null, zone: 'UTC' })).toBeNull();
  });
});

describe('contactFromQsoLogged', () => {
  it('maps a WSJT-X QSO Logged to the logger values', () => {
    expect(contactFromQsoLogged(qsoLogged())).toEqual({
      programa: 'WSJT-X',
      origen: 'qso_logged',
      indicativoCazador: 'EA4XYZ',
      inicio: new Date('2024-05-01T13:45:07.123Z'),
      fecha: '2024-05-01',
      hora: '13:45',
      banda: '20m',
      modo: 'FT8',
      frecuencia: '14.074',
      rstEnviado: '-10',
      rstRecibido: '-07',
      gridsquare: 'IN80',
      nombreCazador: 'Juan',
      miIndicativo: 'QZ1DEM',
    });
  });

  it.each([
    {
      why: 'JTDX: local spec, ends after my grid',
      fields: {
        id: 'JTDX',
        timeOn: {
          utc: '2024-05-01T23:59:30.000Z',
          wallClock: '2024-05-01T23:59:30.000',
          timeSpec: 0,
          offsetSeconds: null,
          zone: null,
        },
        operatorCall: null,
      },
      expected: { programa: 'JTDX', fecha: '2024-05-01', hora: '23:59' },
    },
    {
      why: 'null texts and an older sender without my call',
      fields: { dxGrid: null, name: null, reportSent: null, myCall: null },
      expected: { gridsquare: null, nombreCazador: '', rstEnviado: '', miIndicativo: null },
    },
    {
      why: 'time off stands in for a missing time on',
      fields: { timeOn: null },
      expected: { fecha: '2024-05-01', hora: '13:46' },
    },
    {
      why: 'no time at all',
      fields: { timeOn: null, timeOff: null },
      expected: { inicio: null, fecha: '', hora: '' },
    },
    {
      why: 'Q65 on 6 m',
      fields: { mode: 'Q65', txFrequencyHz: 50_275_000 },
      expected: { modo: 'Digitales', banda: '6m' },
    },
    { why: 'no sender id', fields: { id: null }, expected: { programa: 'WSJT-X' } },
  ])('$why', ({ fields, expected }) => {
    expect(contactFromQsoLogged(qsoLogged(fields))).toMatchObject(expected);
  });
});

describe('contactFromLoggedAdif', () => {
  it('maps the ADIF record, FT4 arriving as MODE MFSK and SUBMODE FT4', () => {
    expect(contactFromLoggedAdif(loggedAdif(ADIF_FT4))).toEqual({
      programa: 'WSJT-X',
      origen: 'logged_adif',
      indicativoCazador: 'EA4XYZ',
      inicio: new Date('2024-05-01T13:45:07.000Z'),
      fecha: '2024-05-01',
      hora: '13:45',
      banda: '20m',
      modo: 'FT4',
      frecuencia: '14.080',
      rstEnviado: '-10',
      rstRecibido: '-07',
      gridsquare: 'IN80',
      nombreCazador: 'Juan',
      miIndicativo: 'QZ1DEM',
    });
  });

  it('takes the band from BAND when there is no frequency, and gives null without a record', () => {
    const noFreq = ADIF_FT4.replace('<freq:9>14.080000 ', '');
    expect(contactFromLoggedAdif(loggedAdif(noFreq))).toMatchObject({ frecuencia: '', banda: '20m' });
    expect(contactFromLoggedAdif(loggedAdif('<adif_ver:5>3.1.0 <eoh>'))).toBeNull();
    expect(contactFromLoggedAdif(loggedAdif(null))).toBeNull();
  });

  it('refuses an impossible date as a time', () => {
    const bad = ADIF_FT4.replace('<qso_date:8>20240501', '<qso_date:8>20240231');
    expect(contactFromLoggedAdif(loggedAdif(bad))).toMatchObject({ fecha: '2024-05-01', hora: '13:46' });
  });
});

describe('readWsjtxMessage', () => {
  it.each([null, 'text', 42, { type: 'decode', id: 'WSJT-X' }, {}])('%j is no message', (payload) => {
    expect(readWsjtxMessage(payload)).toBeNull();
  });

  it('reads odd field types as empty values', () => {
    const m = readWsjtxMessage({ type: 'qso_logged', id: 7, dxCall: ['x'], txFrequencyHz: 'a', timeOn: 'now' });
    expect(m).toMatchObject({ id: null, dxCall: null, txFrequencyHz: 0, timeOn: null });
  });
});

describe('ContactPairing', () => {
  const now = Date.parse('2024-05-01T13:46:01Z');

  it('a QSO Logged and the Logged ADIF of one contact make one QSO, in either order', () => {
    const five = contactFromQsoLogged(qsoLogged());
    const twelve = contactFromLoggedAdif(loggedAdif(ADIF_FT4))!;
    const pairing = new ContactPairing();
    expect(pairing.isRepeat(five, now)).toBe(false);
    expect(pairing.isRepeat(twelve, now + 5)).toBe(true);
    const reversed = new ContactPairing();
    expect(reversed.isRepeat(twelve, now)).toBe(false);
    expect(reversed.isRepeat(five, now + 5)).toBe(true);
  });

  it.each([
    { why: 'another call sign', fields: { dxCall: 'K1ABC' } },
    { why: 'another program', fields: { id: 'JTDX' } },
    { why: 'time on more than a minute apart', fields: { timeOn: wsjtxTime('2024-05-01T13:46:07.200') } },
    { why: 'another band within the minute', fields: { txFrequencyHz: 7_047_500 } },
  ])('$why is another contact', ({ fields }) => {
    const pairing = new ContactPairing();
    expect(pairing.isRepeat(contactFromQsoLogged(qsoLogged()), now)).toBe(false);
    expect(pairing.isRepeat(contactFromQsoLogged(qsoLogged(fields)), now)).toBe(false);
  });

  it.each([
    { why: 'time on within a minute', fields: { timeOn: wsjtxTime('2024-05-01T13:46:07.000') } },
    { why: 'one of the two without a frequency', fields: { txFrequencyHz: 0 } },
  ])('$why is the same contact', ({ fields }) => {
    const pairing = new ContactPairing();
    expect(pairing.isRepeat(contactFromQsoLogged(qsoLogged()), now)).toBe(false);
    expect(pairing.isRepeat(contactFromQsoLogged(qsoLogged(fields)), now)).toBe(true);
  });

  it('forgets contacts after ten minutes', () => {
    const pairing = new ContactPairing();
    const five = contactFromQsoLogged(qsoLogged());
    expect(pairing.isRepeat(five, now)).toBe(false);
    expect(pairing.isRepeat(five, now + 10 * 60_000 + 1)).toBe(false);
  });
});

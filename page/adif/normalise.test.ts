import { describe, expect, it } from 'vitest';
import {
  adifBandFromFrequency,
  modeFromSubmode,
  normaliseAdifDate,
  normaliseAdifRecord,
  normaliseAdifTime,
  readAdifNumber,
  type AdifFields,
  type NormalisationCode,
} from './normalise';

function normalised(fields: AdifFields): { fields: AdifFields; codes: NormalisationCode[] } {
  const copy = { ...fields };
  const codes: NormalisationCode[] = [];
  normaliseAdifRecord(copy, codes);
  return { fields: copy, codes };
}

describe('normaliseAdifDate', () => {
  it.each([
    ['20240501', '20240501'],
    ['  20240501 ', '20240501'],
    ['2024-05-01', '20240501'],
    ['2024/05/01', '20240501'],
    ['2024/05/01T10:00', '20240501'],
    ['2024-05/01', '20240501'],
    ['25/12/2024', '20241225'],
    ['13-01-2024', '20240113'],
    ['20241301', '20241301'], // shape only; the calendar is checked later
    ['05/06/2024', undefined], // day and month cannot be told apart
    ['12/12/2024', undefined],
    ['25/12/2024 10:00', undefined],
    ['2024-5-1', undefined],
    ['240501', undefined],
    ['2024.05.01', undefined],
    ['', undefined],
  ])('%j → %j', (input, expected) => {
    expect(normaliseAdifDate(input)).toBe(expected);
  });

  it('treats a missing value as empty text', () => {
    expect(normaliseAdifDate(undefined)).toBeUndefined();
    expect(normaliseAdifDate(null)).toBeUndefined();
  });
});

describe('normaliseAdifTime', () => {
  it.each([
    ['123456', '123456'],
    ['1234', '123400'],
    ['12:34', '123400'],
    ['12:34:56', '123456'],
    [' 0930 ', '093000'],
    ['9:05', undefined],
    ['12345', undefined],
    ['12:3', undefined],
    ['12:34:5', undefined],
    ['1234567', undefined],
    ['2960', '296000'], // ranges are checked later
    ['', undefined],
  ])('%j → %j', (input, expected) => {
    expect(normaliseAdifTime(input)).toBe(expected);
  });
});

describe('reading numbers', () => {
  it.each([
    ['14.074', 14.074],
    ['14,074', 14.074],
    ['7,050', 7.05],
    ['1,234,5', 1.234], // only the first comma is a decimal point
    ['14.074 MHz', 14.074],
    ['-3.5', -3.5],
    ['+7', 7],
    ['1e3', 1000],
    ['1.5E-1x', 0.15],
    ['MHz 14', undefined],
    ['.5', undefined],
    ['', undefined],
    ['1e999', undefined],
  ])('%j → %j', (input, expected) => {
    expect(readAdifNumber(input)).toBe(expected);
  });
});

describe('adifBandFromFrequency', () => {
  it.each([
    ['0.1357', '2190m'],
    ['0.475', '630m'],
    ['1.8', '160m'],
    ['2', '160m'],
    ['3.65', '80m'],
    ['5.3', '60m'], // the ADIF table's 60 m reaches 5.45
    ['5.45', '60m'],
    ['7.074', '40m'],
    ['7,3', '40m'],
    ['10.136', '30m'],
    ['14.35', '20m'],
    ['18.1', '17m'],
    ['21.074', '15m'],
    ['24.915', '12m'],
    ['28.5', '10m'],
    ['50.313', '6m'],
    ['70.2', '4m'],
    ['145.5', '2m'],
    ['223.5', '1.25m'],
    ['432.1', '70cm'],
    ['915', '33cm'],
    ['1296', '23cm'],
    ['2.5', undefined],
    ['14.3501', undefined],
    ['2400', undefined],
    ['abc', undefined],
  ])('%j MHz → %j', (input, expected) => {
    expect(adifBandFromFrequency(input)).toBe(expected);
  });
});

describe('modeFromSubmode', () => {
  it.each([
    ['USB', 'SSB'],
    ['lsb', 'SSB'],
    [' ft8 ', 'MFSK'],
    ['FT4', 'MFSK'],
    ['JS8', 'MFSK'],
    ['JT65', 'MFSK'],
    ['JT9', 'MFSK'],
    ['MSK144', 'MFSK'],
    ['Q65', 'MFSK'],
    ['WSPR', 'MFSK'],
    ['ASCI', 'RTTY'],
    ['OLIVIA', undefined],
    ['PKTUSB', undefined],
    ['', undefined],
  ])('%j → %j', (input, expected) => {
    expect(modeFromSubmode(input)).toBe(expected);
  });
});

describe('normaliseAdifRecord', () => {
  it.each<[string, AdifFields, AdifFields, NormalisationCode[]]>([
    ['upper-cases a lower-case CALL', { CALL: 'lu1aa' }, { CALL: 'LU1AA' }, ['call_normalizado']],
    ['leaves a CALL in capitals alone', { CALL: 'LU1AA' }, { CALL: 'LU1AA' }, []],
    [
      'codes every station field in field order',
      { MY_CALL: 'lu9var', CALL: 'lu1aa', OPERATOR: 'lu2op', STATION_CALLSIGN: 'lu9var' },
      { MY_CALL: 'LU9VAR', CALL: 'LU1AA', OPERATOR: 'LU2OP', STATION_CALLSIGN: 'LU9VAR' },
      ['call_normalizado', 'station_callsign_normalizado', 'operator_normalizado', 'my_call_normalizado'],
    ],
    [
      'rewrites a dashed date',
      { CALL: 'X1X', QSO_DATE: '2024-05-01' },
      { CALL: 'X1X', QSO_DATE: '20240501' },
      ['fecha_normalizada'],
    ],
    ['removes an ambiguous date', { CALL: 'X1X', QSO_DATE: '05/06/2024' }, { CALL: 'X1X' }, ['fecha_no_interpretable']],
    [
      'keeps an impossible compact date',
      { CALL: 'X1X', QSO_DATE: '20241301' },
      { CALL: 'X1X', QSO_DATE: '20241301' },
      [],
    ],
    [
      'pads a four-digit time',
      { CALL: 'X1X', TIME_ON: '1234' },
      { CALL: 'X1X', TIME_ON: '123400' },
      ['hora_normalizada'],
    ],
    [
      'joins a time with colons',
      { CALL: 'X1X', TIME_ON: '12:34' },
      { CALL: 'X1X', TIME_ON: '123400' },
      ['hora_normalizada'],
    ],
    ['keeps a six-digit time', { CALL: 'X1X', TIME_ON: '123456' }, { CALL: 'X1X', TIME_ON: '123456' }, []],
    ['removes a one-digit hour', { CALL: 'X1X', TIME_ON: '9:05' }, { CALL: 'X1X' }, ['hora_no_interpretable']],
    [
      'reads a decimal comma without a code and infers the band',
      { CALL: 'X1X', FREQ: '14,074' },
      { CALL: 'X1X', FREQ: '14.074', BAND: '20m' },
      ['banda_inferida_freq'],
    ],
    [
      'drops trailing zeros of FREQ',
      { CALL: 'X1X', FREQ: '14.0740', BAND: '20m' },
      { CALL: 'X1X', FREQ: '14.074', BAND: '20m' },
      [],
    ],
    [
      'writes a whole FREQ without a point',
      { CALL: 'X1X', FREQ: '50.000', BAND: '6m' },
      { CALL: 'X1X', FREQ: '50', BAND: '6m' },
      [],
    ],
    ['leaves a FREQ without a number alone', { CALL: 'X1X', FREQ: 'n/a' }, { CALL: 'X1X', FREQ: 'n/a' }, []],
    [
      'infers 40m from 7.074',
      { CALL: 'X1X', FREQ: '7.074' },
      { CALL: 'X1X', FREQ: '7.074', BAND: '40m' },
      ['banda_inferida_freq'],
    ],
    [
      'infers 60m from 5.3',
      { CALL: 'X1X', FREQ: '5.3' },
      { CALL: 'X1X', FREQ: '5.3', BAND: '60m' },
      ['banda_inferida_freq'],
    ],
    ['infers no band from 2.5', { CALL: 'X1X', FREQ: '2.5' }, { CALL: 'X1X', FREQ: '2.5' }, []],
    [
      'infers into an empty BAND',
      { CALL: 'X1X', FREQ: '7.074', BAND: '' },
      { CALL: 'X1X', FREQ: '7.074', BAND: '40m' },
      ['banda_inferida_freq'],
    ],
    [
      'lower-cases BAND and does not use FREQ',
      { CALL: 'X1X', BAND: '20M', FREQ: '7.074' },
      { CALL: 'X1X', BAND: '20m', FREQ: '7.074' },
      [],
    ],
    [
      'turns usb into SSB with its submode',
      { CALL: 'X1X', MODE: 'usb' },
      { CALL: 'X1X', MODE: 'SSB', SUBMODE: 'USB' },
      ['modo_lsb_usb_a_ssb'],
    ],
    [
      'keeps a submode already there',
      { CALL: 'X1X', MODE: 'LSB', SUBMODE: 'pktusb' },
      { CALL: 'X1X', MODE: 'SSB', SUBMODE: 'PKTUSB' },
      ['modo_lsb_usb_a_ssb'],
    ],
    ['upper-cases MODE without a code', { CALL: 'X1X', MODE: 'cw' }, { CALL: 'X1X', MODE: 'CW' }, []],
    [
      'infers MFSK from ft4',
      { CALL: 'X1X', SUBMODE: 'ft4' },
      { CALL: 'X1X', SUBMODE: 'FT4', MODE: 'MFSK' },
      ['modo_inferido_submodo'],
    ],
    [
      'infers SSB from a USB submode',
      { CALL: 'X1X', SUBMODE: 'usb' },
      { CALL: 'X1X', SUBMODE: 'USB', MODE: 'SSB' },
      ['modo_inferido_submodo'],
    ],
    ['leaves MODE absent for OLIVIA', { CALL: 'X1X', SUBMODE: 'olivia' }, { CALL: 'X1X', SUBMODE: 'OLIVIA' }, []],
    [
      'infers into an empty MODE',
      { CALL: 'X1X', MODE: '', SUBMODE: 'FT8' },
      { CALL: 'X1X', MODE: 'MFSK', SUBMODE: 'FT8' },
      ['modo_inferido_submodo'],
    ],
  ])('%s', (_name, input, expected, codes) => {
    const result = normalised(input);
    expect(result.fields).toEqual(expected);
    expect(result.codes).toEqual(codes);
  });

  it('adds its codes in step order whatever the field order', () => {
    const { codes } = normalised({
      SUBMODE: 'FT8',
      FREQ: '14,074',
      TIME_ON: '12:34',
      QSO_DATE: '2024-05-01',
      CALL: 'lu1aa',
    });
    expect(codes).toEqual([
      'call_normalizado',
      'fecha_normalizada',
      'hora_normalizada',
      'banda_inferida_freq',
      'modo_inferido_submodo',
    ]);
  });

  it('appends to the codes it is given', () => {
    const codes: NormalisationCode[] = ['call_normalizado'];
    normaliseAdifRecord({ CALL: 'X1X', MODE: 'lsb' }, codes);
    expect(codes).toEqual(['call_normalizado', 'modo_lsb_usb_a_ssb']);
  });
});

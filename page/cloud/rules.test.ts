import { describe, expect, it } from 'vitest';
import {
  activityPeriod,
  activityPhase,
  checkQsoDateTime,
  checkQsoInPeriod,
  compactQsoDate,
  compactQsoTime,
  displayState,
  isValidCallsign,
  periodError,
  periodErrorText,
  qsoInstant,
} from './rules';

const utc = (iso: string) => new Date(iso);

/** A stored timestamp as the SDK hands it back. */
const stamp = (iso: string) => ({ toDate: () => new Date(iso), toMillis: () => Date.parse(iso) });

/** A two-day activation: 2024-05-10 08:00 to 2024-05-11 20:30 UTC. */
const weekend = {
  fechaInicio: stamp('2024-05-10T00:00:00Z'),
  horaInicio: '08:00',
  fechaFin: stamp('2024-05-11T00:00:00Z'),
  horaFin: '20:30',
  estado: 'publicada',
};

describe('isValidCallsign', () => {
  it.each([
    ['LU1ABC', true],
    [' lu1abc ', true],
    ['QZ1DEM/P', true],
    ['LU1ABC/QRP123', true],
    ['A1', true],
    ['ABCDEFGH12', true],
    ['ABCDEFGHI12', false], // base of 11 characters
    ['LU1ABC/', false], // "/" with nothing after it
    ['LUABC/1', false], // no digit before the first "/"
    ['123/P', false], // no letter in the base
    ['LU1ABC/ABCDEFG', false], // suffix of seven characters
    ['LU1ABC/P/M', false], // second "/" lands in the suffix
    ['LU-1ABC', false],
    ['', false],
    ['   ', false],
    ['LÜ1ABC', false],
    [null, false],
    [42, false],
  ])('%j → %s', (call, expected) => {
    expect(isValidCallsign(call)).toBe(expected);
  });
});

describe('checkQsoDateTime and qsoInstant', () => {
  it.each([
    ['20240229', '1200', null, '2024-02-29T12:00:00.000Z'],
    ['20230229', '1200', 'fecha_qso_invalida', null],
    ['19000229', '1200', 'fecha_qso_invalida', null], // century, not a leap year
    ['20000229', '0000', null, '2000-02-29T00:00:00.000Z'], // divisible by 400
    ['20240431', '1200', 'fecha_qso_invalida', null],
    ['20241301', '1200', 'fecha_qso_invalida', null],
    ['20240001', '1200', 'fecha_qso_invalida', null],
    ['20240100', '1200', 'fecha_qso_invalida', null],
    ['00991231', '1200', 'fecha_qso_invalida', null], // year below 100
    ['01001231', '1200', null, '0100-12-31T12:00:00.000Z'],
    ['2024-05-10', '1200', 'fecha_qso_invalida', null],
    ['2024051', '1200', 'fecha_qso_invalida', null],
    ['20240510', 'abcd', 'hora_qso_invalida', null],
    ['20230229', '9999', 'fecha_qso_invalida', null], // date is tested first
    ['20240510', '2400', 'hora_qso_invalida', null],
    ['20240510', '2360', 'hora_qso_invalida', null],
    ['20240510', '235959', null, '2024-05-10T23:59:59.000Z'],
    ['20240510', '235960', 'hora_qso_invalida', null],
    ['20240510', '12345', null, '2024-05-10T12:34:00.000Z'], // fifth digit ignored
    ['20240510', '123', 'hora_qso_invalida', null],
    ['20240510', '1234567', 'hora_qso_invalida', null],
    ['20240510', '12:34', 'hora_qso_invalida', null],
    [20240510, '1234', 'fecha_qso_invalida', null],
    ['20240510', null, 'hora_qso_invalida', null],
  ])('%j %j → %s', (date, time, code, instant) => {
    expect(checkQsoDateTime(date, time)).toBe(code);
    expect(qsoInstant(date, time)?.toISOString() ?? null).toBe(instant);
  });
});

describe('activityPeriod', () => {
  it('joins each date value with its time on the UTC calendar day', () => {
    expect(activityPeriod(weekend)).toEqual({
      inicio: utc('2024-05-10T08:00:00Z'),
      fin: utc('2024-05-11T20:30:00Z'),
    });
  });

  it.each([
    [
      'Date values',
      { ...weekend, fechaInicio: utc('2024-05-10T23:00:00Z'), fechaFin: utc('2024-05-11T01:00:00Z') },
      '2024-05-10T08:00:00.000Z',
    ],
    ['ISO text', { ...weekend, fechaInicio: '2024-05-10T00:00:00.000Z' }, '2024-05-10T08:00:00.000Z'],
    ['zoneless ISO text read as UTC', { ...weekend, fechaInicio: '2024-05-10T23:30:00' }, '2024-05-10T08:00:00.000Z'],
    ['padded time', { ...weekend, horaInicio: ' 08:00 ' }, '2024-05-10T08:00:00.000Z'],
  ])('accepts %s', (_name, activation, start) => {
    expect(activityPeriod(activation)?.inicio.toISOString()).toBe(start);
  });

  it.each([
    ['no activation', null],
    ['one-digit hour', { ...weekend, horaInicio: '9:00' }],
    ['hour 24', { ...weekend, horaFin: '24:00' }],
    ['minute 60', { ...weekend, horaFin: '20:60' }],
    ['seconds given', { ...weekend, horaInicio: '08:00:00' }],
    ['missing end date', { ...weekend, fechaFin: undefined }],
    ['unparsable date text', { ...weekend, fechaInicio: 'pronto' }],
    ['time not text', { ...weekend, horaInicio: 800 }],
    ['end before start', { ...weekend, fechaFin: stamp('2024-05-09T00:00:00Z') }],
  ])('has none with %s', (_name, activation) => {
    expect(activityPeriod(activation)).toBeNull();
  });
});

describe('checkQsoInPeriod', () => {
  it.each([
    ['exactly the start', '2024-05-10T08:00:00Z', null],
    ['exactly the end', '2024-05-11T20:30:00Z', null],
    ['inside', '2024-05-11T00:00:00Z', null],
    ['a second before the start', '2024-05-10T07:59:59Z', 'antes_del_inicio'],
    ['a second after the end', '2024-05-11T20:30:01Z', 'despues_del_fin'],
  ])('%s → %s', (_name, instant, code) => {
    expect(checkQsoInPeriod(weekend, utc(instant))).toBe(code);
  });

  it.each([
    ['no instant', weekend, null],
    ['an invalid Date', weekend, new Date(Number.NaN)],
    ['no activation', null, utc('2024-05-10T10:00:00Z')],
    ['a one-digit start hour', { ...weekend, horaInicio: '9:00' }, utc('2024-05-10T10:00:00Z')],
  ])('refuses %s as periodo_actividad_invalido', (_name, activation, instant) => {
    expect(checkQsoInPeriod(activation, instant)).toBe('periodo_actividad_invalido');
  });

  it('accepts the one instant of a period whose end equals its start', () => {
    const instantly = { ...weekend, fechaFin: weekend.fechaInicio, horaFin: '08:00' };
    expect(checkQsoInPeriod(instantly, utc('2024-05-10T08:00:00Z'))).toBeNull();
    expect(checkQsoInPeriod(instantly, utc('2024-05-10T08:00:01Z'))).toBe('despues_del_fin');
  });
});

describe('period error texts', () => {
  it.each([
    ['antes_del_inicio', 'El QSO es anterior al inicio de la actividad.'],
    ['despues_del_fin', 'El QSO es posterior al fin de la actividad.'],
    [
      'periodo_actividad_invalido',
      'La actividad no tiene un período (fecha/hora de inicio y fin) configurado correctamente. Completá esos datos antes de registrar o importar QSOs.',
    ],
    [
      'fecha_qso_invalida',
      'El QSO no tiene una fecha propia válida (QSO_DATE). No se puede ubicar en el tiempo ni validar contra el período de la actividad.',
    ],
    [
      'hora_qso_invalida',
      'El QSO no tiene una hora UTC propia válida (TIME_ON). No se puede ubicar en el tiempo ni validar contra el período de la actividad.',
    ],
    ['otra_cosa', 'El QSO está fuera del período de la actividad.'],
    ['toString', 'El QSO está fuera del período de la actividad.'],
  ])('%s', (code, text) => {
    expect(periodErrorText(code)).toBe(text);
    const error = periodError(code);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(text);
    expect(error.motivo).toBe(code);
  });
});

describe('compactQsoDate and compactQsoTime', () => {
  it.each([
    [stamp('2024-05-10T00:00:00Z'), '20240510'],
    [utc('2024-05-10T23:59:59Z'), '20240510'],
    ['2024-05-10T00:00:00.000Z', '20240510'],
    ['2024-05-10T23:30:00', '20240510'], // zoneless text is UTC, never local time
    [utc('0999-01-02T00:00:00Z'), '09990102'],
    ['no es fecha', null],
    ['', null],
    [null, null],
    [undefined, null],
  ])('date %j → %s', (fecha, compact) => {
    expect(compactQsoDate(fecha)).toBe(compact);
  });

  it.each([
    ['14:05', '1405'],
    [' 14:05:33 ', '1405'],
    ['1405', '1405'],
    ['9:05', null], // three characters left
    ['', null],
    [null, null],
    [undefined, null],
  ])('time %j → %s', (hora, compact) => {
    expect(compactQsoTime(hora)).toBe(compact);
  });
});

describe('activityPhase and displayState', () => {
  const day = {
    fechaInicio: stamp('2024-05-10T00:00:00Z'),
    horaInicio: '10:00',
    fechaFin: stamp('2024-05-10T00:00:00Z'),
    horaFin: '12:00',
    estado: 'borrador',
  };

  it.each([
    ['2024-05-10T09:59:59Z', 'futura', 0, 'publicada'],
    ['2024-05-10T10:00:00Z', 'en_curso', 0, 'en_curso'],
    ['2024-05-10T10:00:36Z', 'en_curso', 1, 'en_curso'], // 0.5 % rounds up
    ['2024-05-10T10:00:35Z', 'en_curso', 0, 'en_curso'],
    ['2024-05-10T11:00:00Z', 'en_curso', 50, 'en_curso'],
    ['2024-05-10T11:59:59Z', 'en_curso', 100, 'en_curso'],
    ['2024-05-10T12:00:00Z', 'finalizada', 100, 'finalizada'],
    ['2024-06-01T00:00:00Z', 'finalizada', 100, 'finalizada'],
  ])('at %s: %s %d%%, shown as %s', (now, fase, porcentaje, shown) => {
    const phase = activityPhase(day, utc(now));
    expect(phase).toEqual({ fase, porcentaje, inicio: utc('2024-05-10T10:00:00Z'), fin: utc('2024-05-10T12:00:00Z') });
    expect(displayState(day, phase)).toBe(shown);
  });

  it.each([
    ['a period of no length', { ...day, horaFin: '10:00' }, utc('2024-05-10T10:00:00Z')],
    ['no period', { ...day, horaInicio: '9:00' }, utc('2024-05-10T10:00:00Z')],
    ['an invalid now', day, new Date(Number.NaN)],
  ])('has no phase with %s, and shows the stored state', (_name, activation, now) => {
    const phase = activityPhase(activation, now);
    expect(phase).toBeNull();
    expect(displayState(activation, phase)).toBe('borrador');
  });

  it('reads the current time when no "now" is given', () => {
    const now = Date.now();
    const runningNow = {
      fechaInicio: new Date(now - 86_400_000),
      horaInicio: '00:00',
      fechaFin: new Date(now + 2 * 86_400_000),
      horaFin: '00:00',
    };
    expect(activityPhase(runningNow)?.fase).toBe('en_curso');
  });
});

// The checks before a save, over plain values: which text stops a QSO, and
// which failure is reported when several checks fail at once.
import { describe, expect, it } from 'vitest';
import { NO_STATION_TEXT, qsoCheckFailure } from './qsoChecks';
import type { QsoValues } from './qsoSave';

const valid: QsoValues = {
  indicativoCazador: 'EA4XYZ',
  banda: '20m',
  modo: 'SSB',
  fecha: '2024-05-01',
  hora: '13:45',
};
const open = { autorizados: new Set(['LU0VAR', 'LU9XX']) };

describe('qsoCheckFailure', () => {
  it.each([
    { why: 'a complete QSO for an authorised station', values: {}, station: 'LU0VAR', expected: null },
    { why: 'the station typed in lower case with blanks', values: {}, station: ' lu9xx ', expected: null },
    {
      why: 'a call sign of blanks',
      values: { indicativoCazador: '   ' },
      station: 'LU0VAR',
      expected: 'El indicativo del cazador es obligatorio.',
    },
    { why: 'no station', values: {}, station: '', expected: NO_STATION_TEXT },
    { why: 'a station of blanks', values: {}, station: '  ', expected: NO_STATION_TEXT },
    { why: 'no band', values: { banda: '' }, station: 'LU0VAR', expected: 'Selecciona la banda.' },
    { why: 'no mode', values: { modo: '' }, station: 'LU0VAR', expected: 'Selecciona el modo.' },
    { why: 'no date', values: { fecha: '' }, station: 'LU0VAR', expected: 'La fecha es obligatoria.' },
    { why: 'no time', values: { hora: '' }, station: 'LU0VAR', expected: 'La hora es obligatoria.' },
    {
      why: 'a station the operator may not log for',
      values: {},
      station: 'LU5ZZ',
      expected: 'No estás autorizado a cargar QSOs para la estación LU5ZZ.',
    },
    {
      why: 'several missing fields (the first in the form order wins)',
      values: { indicativoCazador: '', banda: '', hora: '' },
      station: '',
      expected: 'El indicativo del cazador es obligatorio.',
    },
    {
      why: 'a missing mode and an unauthorised station (fields come first)',
      values: { modo: '' },
      station: 'LU5ZZ',
      expected: 'Selecciona el modo.',
    },
  ])('$why: $expected', ({ values, station, expected }) => {
    expect(qsoCheckFailure({ ...valid, ...values }, station, open)).toBe(expected);
  });

  it('stops a complete QSO when no activation is open', () => {
    expect(qsoCheckFailure(valid, 'LU0VAR', null)).toBe('No hay una activación seleccionada.');
  });
});

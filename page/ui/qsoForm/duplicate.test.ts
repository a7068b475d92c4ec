import { describe, expect, it } from 'vitest';
import { duplicateWarningText, findDuplicate, type DuplicateQuery } from './duplicate';
import type { QsoListItem } from '../types';

const worked: QsoListItem = {
  id: 'q1',
  estadoSync: 'sincronizado',
  indicativoCazador: 'lu1abc ',
  indicativoActivador: 'LU0VAR',
  banda: '20m',
  modo: 'SSB',
  fecha: '2026-03-05T00:00:00.000Z',
  hora: '14:07',
};
const flagged: QsoListItem = { ...worked, id: 'q0', estado: 'duplicado' };
const query: DuplicateQuery = { callsign: 'LU1ABC', station: 'lu0var', band: '20m', mode: 'SSB', editingId: null };

describe('findDuplicate', () => {
  it.each([
    { why: 'same call, station, band and mode', q: query, found: 'q1' },
    { why: 'call sign compared trimmed and upper case', q: { ...query, callsign: ' lu1abc' }, found: 'q1' },
    { why: 'another band', q: { ...query, band: '40m' }, found: null },
    { why: 'another mode', q: { ...query, mode: 'CW' }, found: null },
    { why: 'band compared exactly', q: { ...query, band: '20M' }, found: null },
    { why: 'another station', q: { ...query, station: 'LU9XX' }, found: null },
    { why: 'the QSO being edited', q: { ...query, editingId: 'q1' }, found: null },
    { why: 'empty call sign', q: { ...query, callsign: '  ' }, found: null },
    { why: 'no station', q: { ...query, station: '' }, found: null },
    { why: 'no band', q: { ...query, band: '' }, found: null },
    { why: 'no mode', q: { ...query, mode: '' }, found: null },
  ])('$why', ({ q, found }) => {
    expect(findDuplicate([flagged, worked], q)?.id ?? null).toBe(found);
  });

  it('a QSO the platform flagged as duplicate never warns', () => {
    expect(findDuplicate([flagged], query)).toBeNull();
  });

  it('takes the first match in display order', () => {
    const later = { ...worked, id: 'q2', hora: '18:00' };
    expect(findDuplicate([later, worked], query)?.id).toBe('q2');
  });
});

describe('duplicateWarningText', () => {
  it('names the earlier contact by UTC date and time', () => {
    expect(duplicateWarningText('lu1abc', { ...worked, hora: '14:07:30' })).toBe(
      'DUPLICADO — LU1ABC ya fue trabajada en 20m SSB el 05/03/2026 a las 14:07',
    );
  });

  it('uses a dash for a missing date or time', () => {
    expect(duplicateWarningText('LU1ABC', { ...worked, fecha: null, hora: '' })).toBe(
      'DUPLICADO — LU1ABC ya fue trabajada en 20m SSB el — a las —',
    );
  });

  it('reads a cloud timestamp', () => {
    const ts = { seconds: Date.UTC(2026, 0, 31) / 1000, nanoseconds: 0 };
    expect(duplicateWarningText('LU1ABC', { ...worked, fecha: ts })).toContain('el 31/01/2026');
  });
});

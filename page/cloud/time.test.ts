import { describe, expect, it } from 'vitest';
import { instantOf } from './time';

// Every view and the cloud's checks read stored dates through instantOf, so
// text without a zone must mean UTC wherever the machine runs.
describe('instantOf', () => {
  it.each([
    ['zoneless text is UTC', '2024-05-01T23:30', '2024-05-01T23:30:00.000Z'],
    ['zoneless text with a blank', '2024-05-01 23:30:15', '2024-05-01T23:30:15.000Z'],
    ['text with a zone keeps it', '2024-05-01T23:30:00-03:00', '2024-05-02T02:30:00.000Z'],
    ['a day alone is UTC midnight', '2024-05-01', '2024-05-01T00:00:00.000Z'],
    ['store timestamp', { toDate: () => new Date('2024-05-01T10:00:00Z') }, '2024-05-01T10:00:00.000Z'],
    ['timestamp fields without methods', { seconds: 1714557600, nanoseconds: 5e8 }, '2024-05-01T10:00:00.500Z'],
    ['epoch milliseconds', 1714557600000, '2024-05-01T10:00:00.000Z'],
    ['Date', new Date('2024-05-01T10:00:00Z'), '2024-05-01T10:00:00.000Z'],
  ])('%s', (_name, value, iso) => {
    expect(instantOf(value)?.toISOString()).toBe(iso);
  });

  it.each([[null], [undefined], [''], ['  '], ['no es fecha'], [{}], [{ toDate: () => 'x' }], [Number.NaN]])(
    '%j names no instant',
    (value) => {
      expect(instantOf(value)).toBeNull();
    },
  );
});

import { describe, expect, it } from 'vitest';
import { bandFromFrequency, normaliseFrequency } from './frequency';

describe('normaliseFrequency', () => {
  it.each([
    { typed: '14074', expected: '14.074', why: 'five digits without a point are kHz' },
    { typed: '7,1', expected: '7.100', why: 'a comma is the decimal point' },
    { typed: '144', expected: '0.144', why: '100 or more without a point is kHz' },
    { typed: '145.5', expected: '145.500', why: 'with a point it stays MHz' },
    { typed: '  14.2 ', expected: '14.200', why: 'surrounding blanks go' },
    { typed: '99', expected: '99.000', why: 'below 100 without a point is MHz' },
    { typed: '14.074abc', expected: '14.074', why: 'the leading number is read' },
    { typed: '', expected: '', why: 'empty stays empty' },
    { typed: '   ', expected: '', why: 'blanks are empty' },
    { typed: 'abc', expected: 'abc', why: 'no number: unchanged' },
    { typed: ' abc ', expected: ' abc ', why: 'no number: unchanged exactly as typed' },
    { typed: '0', expected: '0', why: 'zero is refused' },
    { typed: '-7.1', expected: '-7.1', why: 'negative is refused' },
  ])('$typed → $expected ($why)', ({ typed, expected }) => {
    expect(normaliseFrequency(typed)).toBe(expected);
  });
});

describe('bandFromFrequency', () => {
  it.each([
    ['1.8', '160m'],
    ['2', '160m'],
    ['3.5', '80m'],
    ['5.36', '60m'],
    ['5.4', ''],
    ['7.100', '40m'],
    ['7.3', '40m'],
    ['7.301', ''],
    ['10.125', '30m'],
    ['14.074', '20m'],
    ['14.35', '20m'],
    ['18.1', '17m'],
    ['21.2', '15m'],
    ['24.9', '12m'],
    ['28.5', '10m'],
    ['50.1', '6m'],
    ['70.2', '4m'],
    ['145.500', '2m'],
    ['0.144', ''],
    ['432.1', '70cm'],
    ['1296', '23cm'],
    ['11', ''],
    ['texto', ''],
  ])('%s MHz → "%s"', (mhz, band) => {
    expect(bandFromFrequency(mhz)).toBe(band);
  });
});

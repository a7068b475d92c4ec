// What a chosen file's bytes read as: UTF-8 as written by most loggers, the
// ANSI code page of older Windows programs, and UTF-16 with its mark.
import { describe, expect, it } from 'vitest';
import { decodeAdifFile } from './decode';

const RECORD = '<NAME:5>Muñoz <QTH:10>San Martín <EOR>';

function utf16(text: string, bigEndian: boolean): Uint8Array {
  const bytes = new Uint8Array(2 + text.length * 2);
  bytes.set(bigEndian ? [0xfe, 0xff] : [0xff, 0xfe]);
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    bytes[2 + 2 * i + (bigEndian ? 1 : 0)] = unit & 0xff;
    bytes[2 + 2 * i + (bigEndian ? 0 : 1)] = unit >> 8;
  }
  return bytes;
}

describe('decodeAdifFile', () => {
  it.each([
    ['UTF-8', new TextEncoder().encode(RECORD)],
    ['UTF-8 with its byte-order mark', new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(RECORD)])],
    // ñ is 0xF1 and í 0xED in Windows-1252: not valid UTF-8.
    ['Windows-1252', Uint8Array.from(RECORD, (c) => c.charCodeAt(0))],
    ['UTF-16 little-endian with its mark', utf16(RECORD, false)],
    ['UTF-16 big-endian with its mark', utf16(RECORD, true)],
  ])('reads %s', (_encoding, bytes) => {
    expect(decodeAdifFile(bytes)).toBe(RECORD);
  });

  it('reads an empty file as empty text', () => {
    expect(decodeAdifFile(new Uint8Array())).toBe('');
  });
});

import { describe, expect, it } from 'vitest';
import {
  DEFAULT_WSJTX_CONFIG,
  isMulticastGroup,
  type KeyValueStorage,
  listeningAddress,
  parseWsjtxForm,
  readWsjtxConfig,
  saveWsjtxConfig,
  WSJTX_CONFIG_KEY,
} from './settings';

function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage {
  const items = new Map(Object.entries(initial));
  return { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) };
}

describe('WSJT-X settings', () => {
  it('default to on, port 2237, unicast on 127.0.0.1', () => {
    const config = readWsjtxConfig(memoryStorage());
    expect(config).toEqual({ activo: true, puerto: 2237, grupoMulticast: null });
    expect(listeningAddress(config)).toBe('127.0.0.1');
  });

  it('round-trip through the storage', () => {
    const storage = memoryStorage();
    saveWsjtxConfig(storage, { activo: false, puerto: 2238, grupoMulticast: '239.255.0.1' });
    const config = readWsjtxConfig(storage);
    expect(config).toEqual({ activo: false, puerto: 2238, grupoMulticast: '239.255.0.1' });
    expect(listeningAddress(config)).toBe('239.255.0.1');
  });

  it.each([
    ['not JSON', '{'],
    ['an array', '[1]'],
    ['wrong types', '{"activo":"sí","puerto":"2238","grupoMulticast":5}'],
    ['port out of range', '{"puerto":70000}'],
    ['a unicast address as group', '{"grupoMulticast":"192.168.1.2"}'],
  ])('read %s field by field as the defaults', (_why, stored) => {
    expect(readWsjtxConfig(memoryStorage({ [WSJTX_CONFIG_KEY]: stored }))).toEqual(DEFAULT_WSJTX_CONFIG);
  });

  it('ignore a storage that fails', () => {
    const broken = {
      getItem: () => {
        throw new Error('no storage');
      },
      setItem: () => {
        throw new Error('no storage');
      },
    };
    expect(readWsjtxConfig(broken)).toEqual(DEFAULT_WSJTX_CONFIG);
    expect(() => saveWsjtxConfig(broken, DEFAULT_WSJTX_CONFIG)).not.toThrow();
  });
});

describe('isMulticastGroup', () => {
  it.each([
    ['239.255.0.1', true],
    ['224.0.0.0', true],
    ['239.255.255.255', true],
    ['240.0.0.1', false],
    ['223.255.255.255', false],
    ['127.0.0.1', false],
    ['239.256.0.1', false],
    ['239.255.0', false],
    ['', false],
  ])('%s → %s', (text, expected) => {
    expect(isMulticastGroup(text)).toBe(expected);
  });
});

describe('parseWsjtxForm', () => {
  it.each([
    { activo: true, puerto: '2237', grupo: '', expected: { activo: true, puerto: 2237, grupoMulticast: null } },
    {
      activo: false,
      puerto: ' 2240 ',
      grupo: ' 239.255.0.1 ',
      expected: { activo: false, puerto: 2240, grupoMulticast: '239.255.0.1' },
    },
  ])('accepts $puerto / $grupo', ({ activo, puerto, grupo, expected }) => {
    expect(parseWsjtxForm(activo, puerto, grupo)).toEqual({ ok: true, value: expected });
  });

  it.each(['0', '65536', 'abc', '', '22.37', '-1'])('refuses the port %j', (puerto) => {
    expect(parseWsjtxForm(true, puerto, '')).toEqual({
      ok: false,
      error: 'El puerto UDP debe ser un número entre 1 y 65535.',
    });
  });

  it('refuses a group that is not multicast', () => {
    expect(parseWsjtxForm(true, '2237', '127.0.0.1')).toMatchObject({
      ok: false,
      error: expect.stringMatching(/^El grupo multicast/),
    });
  });
});

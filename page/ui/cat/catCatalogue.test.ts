import { describe, expect, it } from 'vitest';
import {
  brandsOf,
  catModeToFormMode,
  modelsOf,
  offeredSpeeds,
  parseCatConfig,
  parseRigCaps,
  parseRigModels,
  preselectedBrand,
  preselectedModel,
  preselectedSpeed,
  savedBrand,
  savedModelNumber,
} from './catCatalogue';

// Lines as Debian's `rigctld -l` prints them (heading, a status in the fifth
// column, a line whose fifth column is missing, and noise).
const LIST_LINES = [
  ' Rig #  Mfg                    Model                   Version         Status      Macro',
  '     1  Hamlib                 Dummy                   20221128.0      Stable      RIG_MODEL_DUMMY',
  '  3073  Icom                   IC-7300                 20230109.0      Stable      RIG_MODEL_IC7300',
  '  2028  Kenwood                TS-590S                 20220917.0      Stable',
  '  9999  Odd Brand              Model X                 Beta',
  '  only  two  pieces',
  '',
  '   42a  Weird                  Lettered id             1.0             Alpha       M',
];

describe('model catalogue lines', () => {
  it('reads number, brand, model and status; skips the heading and short lines', () => {
    expect(parseRigModels(LIST_LINES)).toEqual([
      { id: 1, mfg: 'Hamlib', model: 'Dummy', status: 'Stable' },
      { id: 3073, mfg: 'Icom', model: 'IC-7300', status: 'Stable' },
      { id: 2028, mfg: 'Kenwood', model: 'TS-590S', status: 'Stable' },
      // Only four pieces: the status is the fourth.
      { id: 9999, mfg: 'Odd Brand', model: 'Model X', status: 'Beta' },
      // The first piece only has to begin with a number.
      { id: 42, mfg: 'Weird', model: 'Lettered id', status: 'Alpha' },
    ]);
  });

  it('keeps single blanks inside names and splits at runs of two or more (tabs too)', () => {
    expect(parseRigModels(['12 \tElecraft  K3 / K3S\t\t1.0  Beta'])).toEqual([
      { id: 12, mfg: 'Elecraft', model: 'K3 / K3S', status: 'Beta' },
    ]);
  });
});

describe('capabilities', () => {
  it.each([
    ['Serial speed: 4800..115200 bauds, 8N1\nPort type: RS-232\n', 4800, 115200, 'RS-232'],
    ['Port type:   None  \r\nSerial speed:0..0 bauds', 0, 0, 'None'],
    ['Serial speed: 300..38400 bauds\nSerial speed: 1..2', 300, 38400, null],
    ['Nothing known here', null, null, null],
  ])('%j', (text, minBaud, maxBaud, portType) => {
    expect(parseRigCaps(text)).toEqual({ minBaud, maxBaud, portType });
  });
});

describe('speeds offered', () => {
  it.each([
    // range, saved, offered, preselected
    [{ minBaud: 4800, maxBaud: 115200 }, null, [4800, 9600, 19200, 38400, 57600, 115200], 115200],
    [{ minBaud: 300, maxBaud: 38400 }, null, [1200, 2400, 4800, 9600, 19200, 38400], 38400],
    [{ minBaud: 4800, maxBaud: 500000 }, null, [4800, 9600, 19200, 38400, 57600, 115200, 500000], 500000],
    [{ minBaud: 4800, maxBaud: 115200 }, '19200', [4800, 9600, 19200, 38400, 57600, 115200], 19200],
    // A saved speed the model does not offer falls back to the upper end.
    [{ minBaud: 300, maxBaud: 38400 }, '115200', [1200, 2400, 4800, 9600, 19200, 38400], 38400],
    // Zero ends (the dummy rig) and no capabilities at all keep the defaults.
    [{ minBaud: 0, maxBaud: 0 }, null, [4800, 9600, 19200, 38400, 57600, 115200], 115200],
    [null, null, [4800, 9600, 19200, 38400, 57600, 115200], 115200],
    // An upper end between list entries is added last.
    [{ minBaud: 1200, maxBaud: 50000 }, '50000', [1200, 2400, 4800, 9600, 19200, 38400, 50000], 50000],
  ])('%j saved %j', (range, saved, speeds, selected) => {
    const caps = range ? { ...range, portType: null } : null;
    const offered = offeredSpeeds(caps);
    expect(offered.speeds).toEqual(speeds);
    expect(preselectedSpeed(offered.speeds, offered.upper, saved)).toBe(selected);
  });
});

describe('saved choice', () => {
  it.each([
    [null, {}],
    ['not json', {}],
    ['[1,2]', {}],
    [
      '{"marca":"Yaesu","modelo":"1035","modeloNombre":"FT-991","puerto":"/dev/ttyUSB0","baud":"38400"}',
      { marca: 'Yaesu', modelo: '1035', modeloNombre: 'FT-991', puerto: '/dev/ttyUSB0', baud: '38400' },
    ],
    [
      '{"marca":"icom","modelo":"ic7300","puerto":null,"baud":null}',
      { marca: 'icom', modelo: 'ic7300', puerto: null, baud: null },
    ],
  ])('%j', (text, config) => {
    expect(parseCatConfig(text)).toEqual(config);
  });

  it.each([
    [{ marca: 'icom', modelo: 'ic7300' }, 'Icom', 3073],
    [{ marca: 'Kenwood', modelo: '2028' }, 'Kenwood', 2028],
    [{ modelo: '0' }, undefined, null],
    [{ modelo: 'abc' }, undefined, null],
    [{}, undefined, null],
  ])('%j reads as brand %j model %j', (config, brand, model) => {
    expect(savedBrand(config)).toBe(brand);
    expect(savedModelNumber(config)).toBe(model);
  });
});

describe('brand and model preselection', () => {
  const catalogue = parseRigModels([
    '1  Hamlib  Dummy  1.0  Stable',
    '3073  Icom  IC-7300  1.0  Stable',
    '3070  Icom  IC-705  1.0  Stable',
    '3081  Icom  IC-9700  1.0  Stable',
    '1035  Yaesu  FT-991  1.0  Stable',
    '2  Élan  Zeta  1.0  Stable',
  ]);

  it('lists each brand once in locale order', () => {
    expect(brandsOf(catalogue)).toEqual(['Élan', 'Hamlib', 'Icom', 'Yaesu']);
  });

  it('orders models by name, numbers within names in numeric order', () => {
    expect(modelsOf(catalogue, 'Icom').map((m) => m.model)).toEqual(['IC-705', 'IC-7300', 'IC-9700']);
  });

  it.each([
    [undefined, 'Icom'],
    ['Yaesu', 'Yaesu'],
    ['Gone', 'Icom'],
  ])('saved brand %j selects %j', (saved, brand) => {
    expect(preselectedBrand(brandsOf(catalogue), saved)).toBe(brand);
  });

  it('without Icom the first brand is chosen, and nothing from an empty catalogue', () => {
    expect(preselectedBrand(['Yaesu', 'Kenwood'], undefined)).toBe('Yaesu');
    expect(preselectedBrand([], 'Icom')).toBeNull();
  });

  it.each([
    ['Icom', null, 3073],
    ['Icom', 3081, 3081],
    ['Icom', 1035, 3073], // a number of another brand
    ['Yaesu', null, 1035],
    ['Hamlib', 3073, 1],
  ])('brand %s with number %j selects %j', (brand, wanted, id) => {
    expect(preselectedModel(modelsOf(catalogue, brand), brand, wanted)?.id).toBe(id);
  });
});

describe('radio mode to form mode', () => {
  it.each([
    ['USB', 'SSB'],
    ['LSB', 'SSB'],
    [' usb ', 'SSB'],
    ['CWR', 'CW'],
    ['CW', 'CW'],
    ['RTTYR', 'RTTY'],
    ['RTTY', 'RTTY'],
    ['PKTUSB', 'Digitales'],
    ['PKTLSB', 'Digitales'],
    ['PKTFM', 'Digitales'],
    ['DV', 'Digitales'],
    ['AM', 'AM'],
    ['FM', 'FM'],
    ['FT8', 'FT8'],
    ['FT4', 'FT4'],
    ['WFM', null],
    ['', null],
    ['constructor', null],
    [undefined, null],
  ])('%j → %j', (mode, form) => {
    expect(catModeToFormMode(mode)).toBe(form);
  });
});

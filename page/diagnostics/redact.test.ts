import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { isSensitiveKey, redactStack, redactText, redactValue } from './redact';

const JWT =
  'eyJhbGciOiJIUzI1NiJ9.eyJ1c2VyX2lkIjoiYWJjIiwiZW1haWwiOiJkZW1vQHZhcmx1bmUudGVzdCJ9.c2lnbmF0dXJlLXNpZ25hdHVyZQ';
const API_KEY = 'AIzaSyA1b2C3d4E5f6G7h8I9j0K_l-M2n3O4p5Q';

describe('redactText', () => {
  it.each([
    ['a missing value', undefined, ''],
    ['null', null, ''],
    ['a number', 42, '42'],
    ['plain text', 'QSO guardado', 'QSO guardado'],
    ['a token alone', JWT, '[jwt-redactado]'],
    [
      'a token inside a URL keeps the rest of the URL',
      `https://x.test/cb?state=9&idToken=${JWT}&accessToken=null#f`,
      'https://x.test/cb?state=9&idToken=[jwt-redactado]&accessToken=null#f',
    ],
    ['a bearer credential', 'Authorization: Bearer ya29.a0AfB_byC-xyz', 'Authorization: Bearer [redactado]'],
    ['bearer in any case, several blanks', 'bearer \t abcdefgh12', 'Bearer [redactado]'],
    ['a bearer credential too short stays', 'Bearer abc1234', 'Bearer abc1234'],
    ['a bearer JSON Web Token', `Bearer ${JWT}`, 'Bearer [jwt-redactado]'],
    ['an API key', `key=${API_KEY}&x=1`, 'key=[api-key-redactada]&x=1'],
    ['an API key prefix with too few characters stays', 'AIzaShort', 'AIzaShort'],
    [
      'a minisign public key comment and its key line',
      'antes\nuntrusted comment: minisign public key 9B2F\nRWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\ndespués',
      'antes\n[clave-minisign-redactada]\ndespués',
    ],
    [
      'a signature comment in capitals at the end of the text',
      'UNTRUSTED COMMENT: signature from MINISIGN secret key',
      '[clave-minisign-redactada]',
    ],
    ['a comment without minisign stays', 'untrusted comment: hola\nRWQ', 'untrusted comment: hola\nRWQ'],
    ['every occurrence', `${JWT} y ${JWT}`, '[jwt-redactado] y [jwt-redactado]'],
    ['a Google access token in free text', 'token ya29.a0AfB_byC-xyz.123 vencido', 'token [token-redactado] vencido'],
    ['a Google refresh token', 'rt=1//0gAbCdEfGhIjKlMnOpQrStUvWxYz-_12', 'rt=[token-redactado]'],
    ['a Firebase refresh token', `guardado AMf-vB${'x9_-'.repeat(30)} fin`, 'guardado [token-redactado] fin'],
    [
      'a refresh token of any form after its name',
      'grant_type=refresh_token&refresh_token=Zm9vYmFyYmF6cXV4&x=1 {"refreshToken": "abcdefghijklmnop"}',
      'grant_type=refresh_token&refresh_token=[token-redactado]&x=1 {"refreshToken": "[token-redactado]"}',
    ],
    ['an e-mail address in free text', 'Sesión de demo@varlune.test iniciada', 'Sesión de [email-redactado] iniciada'],
    [
      'e-mail addresses with plus, subdomains and accents',
      '<cbustos+qrz@mail.example.com.ar>, maría.núñez@correo.ejemplo.ar.',
      '<[email-redactado]>, [email-redactado].',
    ],
    [
      'a page location is no e-mail address',
      'x@app://localhost/assets/index-3f2a.js:1:2',
      'x@app://localhost/assets/index-3f2a.js:1:2',
    ],
    ['an "at" without a domain stays', 'QSO @ 14.074 MHz', 'QSO @ 14.074 MHz'],
  ])('%s', (_name, input, expected) => {
    expect(redactText(input)).toBe(expected);
  });

  it('never cuts a long text', () => {
    const long = 'x'.repeat(2000);
    expect(redactText(long)).toBe(long);
  });

  it('survives values whose text form throws', () => {
    const hostile = {
      toString: () => {
        throw new Error('no');
      },
    };
    expect(redactText(hostile)).toBe('[object Object]');
    expect(redactText(Object.create(null))).toBe('[object Object]');
  });
});

describe('credentials never survive redactText', () => {
  const b64url = fc.string({
    unit: fc.constantFrom(...'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-'.split('')),
    minLength: 5,
    maxLength: 60,
  });
  const tokenChars = fc.string({
    unit: fc.constantFrom(...'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-'.split('')),
    minLength: 8,
    maxLength: 80,
  });
  const surrounding = fc.string({ maxLength: 20 });

  it('JSON Web Tokens', () => {
    fc.assert(
      fc.property(surrounding, b64url, b64url, b64url, surrounding, (before, a, b, c, after) => {
        const token = `eyJ${a}.${b}.${c}`;
        expect(redactText(`${before}${token}${after}`)).not.toContain(token);
      }),
    );
  });

  it('bearer credentials', () => {
    fc.assert(
      fc.property(
        surrounding,
        fc.constantFrom('Bearer', 'bearer', 'BEARER'),
        fc.constantFrom(' ', '  ', '\t', '\n'),
        tokenChars,
        (before, word, blank, secret) => {
          // A surrounding text that happens to hold the secret itself proves nothing about redaction.
          fc.pre(!before.includes(secret));
          const out = redactText(`${before}${word}${blank}${secret}`);
          expect(out).not.toContain(secret);
        },
      ),
    );
  });

  it('Google API keys', () => {
    fc.assert(
      fc.property(
        surrounding,
        fc.string({
          unit: fc.constantFrom(...'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-'.split('')),
          minLength: 35,
          maxLength: 35,
        }),
        surrounding,
        (before, rest, after) => {
          expect(redactText(`${before}AIza${rest}${after}`)).not.toContain(`AIza${rest}`);
        },
      ),
    );
  });
});

describe('redactStack', () => {
  it('keeps the first 15 of 40 lines, line breaks included, and redacts them', () => {
    const lines = Array.from({ length: 40 }, (_, i) => `at f${i} (app://localhost/a.js:${i}:1)`);
    lines[3] = `at cb (app://localhost/cb?idToken=${JWT}:1:1)`;
    const out = redactStack(lines.join('\n'));
    const kept = out.split('\n');
    expect(kept).toHaveLength(15);
    expect(kept[14]).toBe(lines[14]);
    expect(kept[3]).toBe('at cb (app://localhost/cb?idToken=[jwt-redactado]:1:1)');
  });

  it('gives empty text for a missing stack', () => {
    expect(redactStack(undefined)).toBe('');
  });
});

describe('sensitive keys', () => {
  it.each([
    ['pais', true],
    ['Pais', true],
    ['PAIS', true],
    ['pais-origen', true],
    ['paisaje', false],
    ['mi_pais', false],
    ['pais2', false],
    ['nombreCazadorExtra', true],
    ['miIndicativo', true],
    ['password', true],
    ['Contraseña', true],
    ['refreshToken', true],
    ['correoElectronico', true],
    ['localidad', true],
    ['corresponsal', true],
    ['rigModel', false],
    ['mensaje', false],
    ['banda', false],
  ])('%s → %s', (key, sensitive) => {
    expect(isSensitiveKey(key)).toBe(sensitive);
  });
});

describe('redactValue', () => {
  it('replaces sensitive keys at any level', () => {
    expect(redactValue({ email: 'x', nested: { token: 'y', banda: '20m' } })).toEqual({
      email: '[redactado]',
      nested: { token: '[redactado]', banda: '20m' },
    });
  });

  it('cuts a text of 600 characters to 500 and marks it', () => {
    expect(redactValue('a'.repeat(600))).toBe('a'.repeat(500) + '…[truncado]');
    expect(redactValue('a'.repeat(500))).toBe('a'.repeat(500));
  });

  it('cuts after redacting, so a long token does not push text out', () => {
    expect(redactValue(`${JWT} ${'b'.repeat(490)}`)).toBe('[jwt-redactado] ' + 'b'.repeat(484) + '…[truncado]');
  });

  it('keeps the first 20 elements of a list', () => {
    const out = redactValue(Array.from({ length: 30 }, (_, i) => i)) as number[];
    expect(out).toEqual(Array.from({ length: 20 }, (_, i) => i));
  });

  it('drops values nested five levels below the top', () => {
    const deep = { l1: { l2: { l3: { l4: { l5: 'x' } } } } };
    expect(redactValue(deep)).toEqual({ l1: { l2: { l3: { l4: { l5: null } } } } });
    expect(redactValue(['a'], 4)).toEqual([null]);
  });

  it('ends a cyclic structure at the depth limit', () => {
    const cyclic: Record<string, unknown> = { n: 1 };
    cyclic.self = cyclic;
    expect(() => JSON.stringify(redactValue(cyclic))).not.toThrow();
  });

  it('replaces an error object inside an object by its name, redacted message and stack', () => {
    const error = new TypeError(`fallo con ${JWT}`);
    error.stack = `TypeError: fallo\nat a (x.js:1:1)`;
    expect(redactValue({ causa: error })).toEqual({
      causa: { nombre: 'TypeError', mensaje: 'fallo con [jwt-redactado]', stack: 'TypeError: fallo\nat a (x.js:1:1)' },
    });
  });

  it.each([
    ['null', null, null],
    ['missing', undefined, null],
    ['a number', 3.5, 3.5],
    ['a boolean', false, false],
    ['text with a bearer credential', 'Bearer abcdefghijk', 'Bearer [redactado]'],
  ])('%s', (_name, input, expected) => {
    expect(redactValue(input)).toEqual(expected);
  });

  it('never throws on a getter that throws', () => {
    const hostile = Object.defineProperty({}, 'boom', {
      enumerable: true,
      get() {
        throw new Error('no');
      },
    });
    expect(redactValue(hostile)).toEqual({ boom: null });
  });
});

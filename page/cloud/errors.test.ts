import { afterEach, describe, expect, it, vi } from 'vitest';
import { AUTH_ERROR_TEXTS, GENERAL_ERROR_TEXTS, cloudErrorText, errorMessage } from './errors';

const failure = (code?: string, message?: string) => Object.assign(new Error(message ?? ''), code ? { code } : {});

describe('cloudErrorText', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['auth/wrong-password', 'Contraseña incorrecta.'],
    ['auth/invalid-credential', 'Correo o contraseña incorrectos.'],
    ['auth/user-disabled', 'Esta cuenta está deshabilitada. Contacta al administrador.'],
    ['auth/network-request-failed', 'Error de red. Verifica tu conexión a internet.'],
    ['auth/made-up-code', 'Error de autenticación (auth/made-up-code).'],
    ['auth/', 'Error de autenticación (auth/).'],
    ['auth/toString', 'Error de autenticación (auth/toString).'],
    ['permission-denied', 'No tienes permiso para realizar esta acción.'],
    ['unavailable', 'El servicio no está disponible en este momento. Intenta de nuevo.'],
    ['internal', 'Ocurrió un error interno. Intenta de nuevo.'],
    ['storage/quota-exceeded', 'Error de almacenamiento: cuota superada'],
    // Codes of other services fall back to the error's own message.
    ['functions/not-found', 'cuota superada'],
    ['constructor', 'cuota superada'],
  ])('maps %s', (code, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(cloudErrorText(failure(code, 'cuota superada'), 'ctx')).toBe(text);
  });

  it('covers every row of both tables', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(Object.keys(AUTH_ERROR_TEXTS)).toHaveLength(14);
    expect(Object.keys(GENERAL_ERROR_TEXTS)).toHaveLength(12);
    for (const [code, text] of [...Object.entries(AUTH_ERROR_TEXTS), ...Object.entries(GENERAL_ERROR_TEXTS)]) {
      expect(cloudErrorText({ code, message: 'x' })).toBe(text);
    }
  });

  it.each([
    ['an error without code or message', new Error('')],
    ['a plain object', {}],
    ['null', null],
    ['undefined', undefined],
    ['a number', 7],
    ['an unknown code and no message', { code: 'x-y' }],
  ])('gives the generic text for %s', (_name, error) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(cloudErrorText(error)).toBe('Ocurrió un error inesperado.');
  });

  it('gives the own message when there is no code', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(cloudErrorText(new Error('Falló la red'))).toBe('Falló la red');
  });

  it('logs the failure at error level under its context tag, or [Error]', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const error = failure('auth/wrong-password', 'bad');
    cloudErrorText(error, 'loginUser');
    cloudErrorText(error);
    expect(log.mock.calls).toEqual([
      ['[loginUser]', error],
      ['[Error]', error],
    ]);
  });
});

describe('errorMessage', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['texto', 'texto'],
    [{ message: 'objeto' }, 'objeto'],
    [{ message: 3 }, ''],
    [null, ''],
    [undefined, ''],
  ])('%j → %j', (error, message) => {
    expect(errorMessage(error)).toBe(message);
  });
});

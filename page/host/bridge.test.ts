import { afterEach, describe, expect, it } from 'vitest';
import { errorMessage } from '../cloud/errors';
import { BridgeError, invoke } from './bridge';

// The host's page script rejects with an Error today; older hosts and other
// paths rejected with bare text. Either way the operator reads the host's text.
function hostRejecting(reason: unknown): void {
  globalThis.varluneHost = {
    invoke: () => Promise.reject(reason),
    listen: () => 0,
    unlisten: () => undefined,
    os: {} as never,
  };
}

afterEach(() => {
  globalThis.varluneHost = undefined;
});

describe('invoke failures', () => {
  it.each([
    [new Error('No se pudo abrir el puerto'), 'No se pudo abrir el puerto'],
    ['Comando desconocido: x', 'Comando desconocido: x'],
    [42, '42'],
  ])('host rejects with %j → BridgeError "%s"', async (reason, text) => {
    hostRejecting(reason);
    const failure = await invoke('connect', {}).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BridgeError);
    expect((failure as BridgeError).command).toBe('connect');
    expect(errorMessage(failure, 'Error al guardar el QSO.')).toBe(text);
  });

  it('without the host, the call fails with the bridge-missing text', async () => {
    await expect(invoke('connect')).rejects.toThrow('El puente con la aplicación no está disponible.');
  });
});

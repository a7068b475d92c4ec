import { describe, expect, it } from 'vitest';
import { listenerStatusHint, listenerStatusText, receivedSavedText, type ListenerState } from './statusText';

const at = new Date('2024-05-01T13:45:07.500Z');

describe('listener status', () => {
  it.each<{ state: ListenerState; heard: { programa: string; at: Date } | null; text: string; hint: string }>([
    {
      state: { estado: 'escuchando', puerto: 2237, grupo: null },
      heard: null,
      text: 'UDP 2237 · sin mensajes',
      hint: 'Escuchando en 127.0.0.1, puerto UDP 2237. Todavía no llegó ningún mensaje.',
    },
    {
      state: { estado: 'escuchando', puerto: 2237, grupo: null },
      heard: { programa: 'JTDX', at },
      text: 'UDP 2237 · JTDX 13:45:07 UTC',
      hint: 'Escuchando en 127.0.0.1, puerto UDP 2237. Último mensaje: JTDX, 13:45:07 UTC.',
    },
    {
      state: { estado: 'escuchando', puerto: 2238, grupo: '239.255.0.1' },
      heard: { programa: 'WSJT-X', at },
      text: 'UDP 2238 (239.255.0.1) · WSJT-X 13:45:07 UTC',
      hint: 'Escuchando el grupo multicast 239.255.0.1, puerto UDP 2238. Último mensaje: WSJT-X, 13:45:07 UTC.',
    },
    {
      state: { estado: 'desactivado' },
      heard: null,
      text: 'Desactivado',
      hint: 'La recepción de QSOs de WSJT-X/JTDX está desactivada.',
    },
    {
      state: { estado: 'error', mensaje: 'El puerto UDP 2237 ya está en uso…' },
      heard: null,
      text: 'Error',
      hint: 'El puerto UDP 2237 ya está en uso…',
    },
  ])('$text', ({ state, heard, text, hint }) => {
    expect(listenerStatusText(state, heard)).toBe(text);
    expect(listenerStatusHint(state, heard)).toBe(hint);
  });

  it('words the save of a received QSO', () => {
    expect(
      receivedSavedText({
        programa: 'JTDX',
        origen: 'qso_logged',
        indicativoCazador: 'EA4XYZ',
        inicio: at,
        fecha: '2024-05-01',
        hora: '13:45',
        banda: '20m',
        modo: 'FT8',
        frecuencia: '14.074',
        rstEnviado: '',
        rstRecibido: '',
        gridsquare: null,
        nombreCazador: '',
        miIndicativo: null,
      }),
    ).toBe('Guardado localmente: EA4XYZ (20m FT8) desde JTDX. Pendiente de sincronización.');
  });
});

// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { WaitingQso } from '../../wsjtx/inbox';
import type { WsjtxContact } from '../../wsjtx/mapping';
import type { SaveOutcome } from '../../wsjtx/receiver';
import { WSJTX_CONFIG_KEY } from '../../wsjtx/settings';
import { elements, type Elements } from '../ids';
import { state } from '../state';
import { loadPageMarkup } from '../testPage';
import { drawWsjtxInbox, installWsjtxPanel, type WsjtxPanelDeps } from './wsjtxPanel';
import { endEdit, installQsoForm, startEdit } from '../qsoForm/qsoForm';
import { formDoubles } from '../qsoForm/formDoubles';
import { qsoLoggedEvent, wsjtxTime } from '../../test-support/wsjtxEvents';

async function settle(): Promise<void> {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
}

const qsoLogged = (call: string, myCall = 'QZ5RT') =>
  qsoLoggedEvent({ dxCall: call, timeOn: wsjtxTime('2024-05-01T13:45:07.000'), txPower: '', name: '', myCall });

function status(hz: number, mode: string) {
  return { type: 'status', id: 'JTDX', schema: 2, dialFrequencyHz: hz, mode };
}

let el: Elements;
let stored: Map<string, string>;
let inbox: Map<string, WaitingQso>;
let deliver: (payload: unknown) => void;
let saves: WsjtxContact[];
let savedIds: Array<string | null>;
let saveAnswer: SaveOutcome;
let catOn: boolean;
let deps: WsjtxPanelDeps & {
  startListener: ReturnType<typeof vi.fn>;
  stopListener: ReturnType<typeof vi.fn>;
};

function openLogger(): void {
  state.selectedActivation = {
    id: 'act-1',
    act: { id: 'act-1', nombre: 'Día de la Patagonia en el aire' },
    colaboradores: [],
    autorizados: new Set(['QZ5RT']),
    estado: 'en_curso',
    organizaNombre: '',
  };
  state.selectedStation = 'QZ5RT';
  el['view-logger'].hidden = false;
}

beforeEach(() => {
  loadPageMarkup();
  el = elements();
  stored = new Map();
  inbox = new Map();
  saves = [];
  savedIds = [];
  saveAnswer = { ok: true, duplicateText: null };
  catOn = false;
  let ids = 0;
  deps = {
    storage: () => ({ getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) }),
    startListener: vi.fn(async () => null),
    stopListener: vi.fn(async () => null),
    onMessage: async (handler) => {
      deliver = handler;
      return () => undefined;
    },
    saveContacts: async (contacts, qsoIds) => {
      saves.push(...contacts);
      savedIds.push(...(qsoIds ?? contacts.map(() => null)));
      return contacts.map(() => saveAnswer);
    },
    newQsoId: () => `q${++ids}`,
    addWaiting: async (id, contacto, at) =>
      void inbox.set(id, { id, programa: contacto.programa, contacto, recibidoEn: at.toISOString() }),
    listWaiting: async () => [...inbox.values()],
    removeWaiting: async (id) => void inbox.delete(id),
    catConnected: () => catOn,
    logError: () => undefined,
    now: () => new Date('2024-05-01T13:46:01Z'),
  };
});

describe('WSJT-X/JTDX panel', () => {
  it('listens with the defaults and shows the port and the last program heard', async () => {
    installWsjtxPanel(deps);
    await settle();
    expect(deps.startListener).toHaveBeenCalledWith('127.0.0.1', 2237);
    expect(el['wsjtx-estado'].textContent).toBe('UDP 2237 · sin mensajes');
    expect(el['wsjtx-estado'].className).toBe('status connected');
    // Messages delivered together: the chip names the last program heard.
    deliver({ type: 'heartbeat', id: 'WSJT-X', schema: 2, maxSchema: 3 });
    deliver({ type: 'heartbeat', id: 'JTDX', schema: 2, maxSchema: 3 });
    await settle();
    expect(el['wsjtx-estado'].textContent).toBe('UDP 2237 · JTDX 13:46:01 UTC');
  });

  it('started later: neither listens nor reads the inbox until then', async () => {
    let start: (() => void) | null = null;
    deps.startLater = (task) => {
      start = task;
    };
    const listWaiting = vi.spyOn(deps, 'listWaiting');
    installWsjtxPanel(deps);
    await settle();
    expect(deps.startListener).not.toHaveBeenCalled();
    expect(listWaiting).not.toHaveBeenCalled();
    (start as unknown as () => void)();
    await settle();
    expect(deps.startListener).toHaveBeenCalledWith('127.0.0.1', 2237);
    expect(listWaiting).toHaveBeenCalledTimes(1);
    expect(el['wsjtx-estado'].textContent).toBe('UDP 2237 · sin mensajes');
  });

  it('shows a port in use as an error with its text', async () => {
    deps.startListener.mockRejectedValueOnce('El puerto UDP 2237 ya está en uso por otro programa.');
    installWsjtxPanel(deps);
    await settle();
    expect(el['wsjtx-estado'].textContent).toBe('Error');
    expect(el['wsjtx-estado'].className).toBe('status error');
    expect(el['wsjtx-estado'].title).toBe('El puerto UDP 2237 ya está en uso por otro programa.');
  });

  it("keeps the dialog's settings and follows them; a refusal stays in the dialog", async () => {
    installWsjtxPanel(deps);
    await settle();
    el['btn-wsjtx'].click();
    expect(el['modal-wsjtx'].hidden).toBe(false);
    expect([el['wsjtx-activo'].checked, el['wsjtx-puerto'].value, el['wsjtx-grupo'].value]).toEqual([true, '2237', '']);

    el['wsjtx-puerto'].value = '99999';
    el['wsjtx-guardar'].click();
    await settle();
    expect(el['wsjtx-modal-error'].textContent).toBe('El puerto UDP debe ser un número entre 1 y 65535.');
    expect(el['modal-wsjtx'].hidden).toBe(false);

    deps.startListener.mockRejectedValueOnce('El puerto UDP 2240 ya está en uso por otro programa.');
    el['wsjtx-puerto'].value = '2240';
    el['wsjtx-guardar'].click();
    await settle();
    expect(el['wsjtx-modal-error'].textContent).toBe('El puerto UDP 2240 ya está en uso por otro programa.');
    expect(el['modal-wsjtx'].hidden).toBe(false);

    el['wsjtx-grupo'].value = '239.255.0.1';
    el['wsjtx-guardar'].click();
    await settle();
    expect(deps.startListener).toHaveBeenLastCalledWith('239.255.0.1', 2240);
    expect(el['modal-wsjtx'].hidden).toBe(true);
    expect(JSON.parse(stored.get(WSJTX_CONFIG_KEY)!)).toEqual({
      activo: true,
      puerto: 2240,
      grupoMulticast: '239.255.0.1',
    });
    expect(el['wsjtx-estado'].textContent).toBe('UDP 2240 (239.255.0.1) · sin mensajes');

    el['btn-wsjtx'].click();
    el['wsjtx-activo'].checked = false;
    el['wsjtx-guardar'].click();
    await settle();
    expect(deps.stopListener).toHaveBeenCalled();
    expect(el['wsjtx-estado'].textContent).toBe('Desactivado');
  });

  it('its dialog is modal: the logger behind it is inert, and Escape gives the focus back to the chip', async () => {
    installWsjtxPanel(deps);
    openLogger();
    await settle();
    el['btn-wsjtx'].focus();
    el['btn-wsjtx'].click();
    expect(document.activeElement).toBe(el['wsjtx-activo']);
    expect(el['qso-cazador'].closest('[inert]')).not.toBeNull();
    document.activeElement!.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
    );
    expect(el['modal-wsjtx'].hidden).toBe(true);
    expect(el['qso-cazador'].closest('[inert]')).toBeNull();
    expect(document.activeElement).toBe(el['btn-wsjtx']);
  });

  it('starts nothing when the saved settings say off', async () => {
    stored.set(WSJTX_CONFIG_KEY, JSON.stringify({ activo: false, puerto: 2237, grupoMulticast: null }));
    installWsjtxPanel(deps);
    await settle();
    expect(deps.startListener).not.toHaveBeenCalled();
    expect(el['wsjtx-estado'].textContent).toBe('Desactivado');
  });

  it('saves a QSO into the open station and says so with its program', async () => {
    installWsjtxPanel(deps);
    openLogger();
    await settle();
    deliver(qsoLogged('EA4XYZ'));
    await settle();
    expect(saves.map((c) => [c.indicativoCazador, c.banda, c.modo])).toEqual([['EA4XYZ', '20m', 'FT8']]);
    expect(el['wsjtx-msg'].hidden).toBe(false);
    expect(el['wsjtx-msg'].textContent).toBe(
      'Guardado localmente: EA4XYZ (20m FT8) desde WSJT-X. Pendiente de sincronización.',
    );
    expect(el['wsjtx-bandeja'].hidden).toBe(true);

    saveAnswer = { ok: true, duplicateText: 'DUPLICADO — K1ABC ya fue trabajada en 20m FT8 el 01/05/2024 a las 13:00' };
    deliver(qsoLogged('K1ABC'));
    await settle();
    expect(el['wsjtx-msg'].textContent).toMatch(/desde WSJT-X\. Pendiente de sincronización\. DUPLICADO — K1ABC/);
    expect(el['wsjtx-msg'].className).toBe('wsjtx-msg wsjtx-msg--duplicado');
  });

  it('keeps a QSO in the inbox while nothing is open, and accepts it once the logger is open', async () => {
    installWsjtxPanel(deps);
    await settle();
    deliver(qsoLogged('EA4XYZ'));
    await settle();
    expect(saves).toEqual([]);
    expect(el['wsjtx-bandeja'].hidden).toBe(false);
    expect(el['wsjtx-bandeja-aviso'].textContent).toBe(
      '1 QSO de WSJT-X en espera: abre una activación para registrarlo',
    );
    const accept = () => el['wsjtx-bandeja-lista'].querySelector<HTMLButtonElement>('[data-accion="aceptar"]')!;
    expect(accept().disabled).toBe(true);

    openLogger();
    drawWsjtxInbox();
    expect(el['wsjtx-bandeja-aviso'].textContent).toBe(
      '1 QSO de WSJT-X en espera: aceptalo para registrarlo en Día de la Patagonia en el aire',
    );
    expect(accept().disabled).toBe(false);
    accept().click();
    await settle();
    expect(saves.map((c) => c.indicativoCazador)).toEqual(['EA4XYZ']);
    // Under the id it waited with, so that accepting it twice stays one QSO.
    expect(savedIds).toEqual(['q1']);
    expect(inbox.size).toBe(0);
    expect(el['wsjtx-bandeja'].hidden).toBe(true);
    expect(el['wsjtx-msg'].textContent).toMatch(/^Guardado localmente: EA4XYZ/);
  });

  it('a QSO that can be neither saved nor kept is said on screen with its call, and logged without it', async () => {
    const logged: unknown[][] = [];
    deps.logError = (...args: unknown[]) => void logged.push(args);
    deps.saveContacts = async () => Promise.reject(new Error('database is locked'));
    deps.addWaiting = async () => Promise.reject(new Error('database is locked'));
    installWsjtxPanel(deps);
    openLogger();
    await settle();
    deliver(qsoLogged('EA4XYZ'));
    await settle();
    expect(el['wsjtx-msg'].textContent).toContain('EA4XYZ');
    expect(logged).toHaveLength(1);
    expect(JSON.stringify(logged[0]![0])).not.toContain('EA4XYZ');
  });

  it('keeps what a check refuses, says why, and discards on request', async () => {
    installWsjtxPanel(deps);
    openLogger();
    await settle();
    deliver(qsoLogged('EA4XYZ', 'QZ1DEM'));
    await settle();
    expect(saves).toEqual([]);
    expect(el['wsjtx-bandeja-aviso'].textContent).toBe(
      '1 QSO de WSJT-X en espera: se hizo como QZ1DEM y la estación abierta es QZ5RT',
    );
    el['wsjtx-bandeja-lista'].querySelector<HTMLButtonElement>('[data-accion="descartar"]')!.click();
    await settle();
    expect(inbox.size).toBe(0);
    expect(el['wsjtx-bandeja'].hidden).toBe(true);
  });

  it('lets Status fill the form only while CAT is off and no edit is open, leaving a focused field', async () => {
    installWsjtxPanel(deps);
    await settle();
    const form = () => [el['qso-frecuencia'].value, el['qso-banda'].value, el['qso-modo'].value];
    deliver(status(7_074_000, 'FT8'));
    expect(form()).toEqual(['7.074', '40m', 'FT8']);

    catOn = true;
    deliver(status(14_074_000, 'FT4'));
    expect(form()).toEqual(['7.074', '40m', 'FT8']);
    catOn = false;

    state.editingQso = { id: 'x', estadoSync: 'sincronizado' };
    deliver(status(14_074_000, 'FT4'));
    expect(form()).toEqual(['7.074', '40m', 'FT8']);
    state.editingQso = null;

    el['qso-frecuencia'].focus();
    deliver(status(10_136_000, 'JT65'));
    expect(form()).toEqual(['7.074', '30m', 'Digitales']);
  });

  it('holds a Status that comes during an edit and fills the form with it when the edit ends', async () => {
    installQsoForm(formDoubles());
    installWsjtxPanel(deps);
    openLogger();
    await settle();
    const form = () => [el['qso-frecuencia'].value, el['qso-banda'].value, el['qso-modo'].value];
    deliver(status(7_074_000, 'FT8'));
    const logged = { id: 'q1', estadoSync: 'pendiente', banda: '15m', modo: 'CW', frecuencia: '21.030' } as const;

    // The radio moves during an edit: the edited QSO keeps its own values.
    startEdit(logged);
    deliver(status(14_074_000, 'FT4'));
    expect(form()).toEqual(['21.030', '15m', 'CW']);
    endEdit();
    expect(form()).toEqual(['14.074', '20m', 'FT4']);

    // A band the operator picked by hand stays while the radio does not move.
    el['qso-banda'].value = '17m';
    startEdit(logged);
    deliver(status(14_074_000, 'FT4'));
    endEdit();
    expect(form()).toEqual(['14.074', '17m', 'FT4']);
  });
});

// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CatData } from '../../host/rig';
import { CAT_CONFIG_KEY } from './catCatalogue';
import { CatController, POLL_INTERVAL_MS } from './catController';
import { applyCatData, installCatPanel, loadModelCatalogue, resetCatPanel, type CatPanelDeps } from './catPanel';
import { elements, type Elements } from '../ids';
import { state } from '../state';
import { loadPageMarkup } from '../testPage';

/** A host answer given by hand. */
function held(): { promise: Promise<null>; resolve(v: null): void } {
  let resolve!: (v: null) => void;
  const promise = new Promise<null>((r) => (resolve = r));
  return { promise, resolve };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

const CATALOGUE = [
  ' Rig #  Mfg                    Model                   Version         Status      Macro',
  '     1  Hamlib                 Dummy                   20221128.0      Stable      RIG_MODEL_DUMMY',
  '  3073  Icom                   IC-7300                 20230109.0      Stable      RIG_MODEL_IC7300',
  '  3070  Icom                   IC-705                  20230109.0      Stable      RIG_MODEL_IC705',
  '  1035  Yaesu                  FT-991                  20220916.0      Stable      RIG_MODEL_FT991',
];
const CAPS: Record<string, string> = {
  '1': 'Port type: None\nSerial speed: 0..0 bauds\n',
  '3073': 'Port type: RS-232\nSerial speed: 4800..115200 bauds, 8N1\n',
  '3070': 'Port type: RS-232\nSerial speed: 300..38400 bauds\n',
  '1035': 'Port type: RS-232\nSerial speed: 4800..38400 bauds\n',
};

let el: Elements;
let stored: Map<string, string>;
let host: {
  listPorts: ReturnType<typeof vi.fn>;
  connect: ReturnType<typeof vi.fn>;
  disconnect: ReturnType<typeof vi.fn>;
  getCatData: ReturnType<typeof vi.fn>;
};
let deps: CatPanelDeps & { listRigModels: ReturnType<typeof vi.fn>; reportFault: ReturnType<typeof vi.fn> };

function install(saved?: object): void {
  if (saved) stored.set(CAT_CONFIG_KEY, JSON.stringify(saved));
  installCatPanel(deps);
}

const options = (select: HTMLSelectElement): string[] => Array.from(select.options).map((o) => o.textContent ?? '');

beforeEach(() => {
  loadPageMarkup();
  el = elements();
  stored = new Map();
  host = {
    listPorts: vi.fn(async () => ['/dev/ttyUSB0', '/dev/ttyUSB1']),
    connect: vi.fn(async () => null),
    disconnect: vi.fn(async () => null),
    getCatData: vi.fn(() => new Promise<CatData>(() => undefined)),
  };
  deps = {
    controller: new CatController(host),
    listRigModels: vi.fn(async () => CATALOGUE),
    getRigCaps: vi.fn(async (model: string) => CAPS[model] ?? ''),
    reportFault: vi.fn(),
    storage: () => ({
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, v),
    }),
  };
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(async () => {
  await deps.controller.disconnect();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('catalogue and choices', () => {
  it('with no saved choice preselects Icom and the IC-7300, tested badge and its speeds', async () => {
    install();
    await settle();
    expect(el['cat-catalogo-estado'].hidden).toBe(true);
    expect(options(el['cat-marca-select'])).toEqual(['Hamlib', 'Icom', 'Yaesu']);
    expect(el['cat-marca-select'].value).toBe('Icom');
    expect(options(el['cat-modelo-select'])).toEqual(['IC-705', 'IC-7300']);
    expect(el['cat-modelo-select'].value).toBe('3073');
    expect(el['cat-modelo-badge'].textContent).toBe('Probado por Varlune');
    expect(el['cat-modelo-badge'].className).toBe('cat-badge cat-badge--probado');
    expect(options(el['cat-baud-select'])).toEqual(['4800', '9600', '19200', '38400', '57600', '115200']);
    expect(el['cat-baud-select'].value).toBe('115200');
  });

  it('reads the older "icom"/"ic7300" values and the saved speed', async () => {
    install({ marca: 'icom', modelo: 'ic7300', baud: '19200' });
    await settle();
    expect(el['cat-marca-select'].value).toBe('Icom');
    expect(el['cat-modelo-select'].value).toBe('3073');
    expect(el['cat-baud-select'].value).toBe('19200');
  });

  it('a change of brand or model redraws models, badge and speeds', async () => {
    install();
    await settle();
    el['cat-marca-select'].value = 'Hamlib';
    el['cat-marca-select'].dispatchEvent(new Event('change'));
    await settle();
    expect(el['cat-modelo-select'].value).toBe('1');
    expect(el['cat-modelo-badge'].textContent).toBe('Compatible vía Hamlib — no probado');
    expect(el['cat-modelo-badge'].className).toBe('cat-badge cat-badge--compatible');
    el['cat-marca-select'].value = 'Icom';
    el['cat-marca-select'].dispatchEvent(new Event('change'));
    await settle();
    el['cat-modelo-select'].value = '3070';
    el['cat-modelo-select'].dispatchEvent(new Event('change'));
    await settle();
    expect(options(el['cat-baud-select'])).toEqual(['1200', '2400', '4800', '9600', '19200', '38400']);
    expect(el['cat-baud-select'].value).toBe('38400');
  });

  it('unreadable capabilities keep the default range and are logged', async () => {
    deps.getRigCaps = vi.fn(async () => {
      throw 'rigctld no encontrado';
    });
    install();
    await settle();
    expect(options(el['cat-baud-select'])).toEqual(['4800', '9600', '19200', '38400', '57600', '115200']);
    expect(console.error).toHaveBeenCalledWith(
      '[Desktop] No se pudieron leer las capacidades del rig:',
      'rigctld no encontrado',
    );
  });

  it('a failed read is shown, logged and reported, and retried when the dialog opens; a success is kept for the run', async () => {
    deps.listRigModels.mockRejectedValueOnce('rigctld -l falló');
    install();
    await settle();
    expect(el['cat-catalogo-estado'].hidden).toBe(false);
    expect(el['cat-catalogo-estado'].textContent).toBe('No se pudo cargar el catálogo Hamlib.');
    expect(console.error).toHaveBeenCalledWith('[Desktop] Catálogo Hamlib:', 'rigctld -l falló');
    expect(deps.reportFault).toHaveBeenCalledWith('cat_catalogo', 'rigctld -l falló');
    expect(el['cat-marca-select'].options).toHaveLength(0);

    el['cat-status-btn'].click();
    await settle();
    expect(el['modal-cat'].hidden).toBe(false);
    expect(el['cat-catalogo-estado'].hidden).toBe(true);
    expect(el['cat-marca-select'].value).toBe('Icom');
    await loadModelCatalogue();
    expect(deps.listRigModels).toHaveBeenCalledTimes(2);
  });

  it.each([
    { opened: false },
    // The dialog opened first has read it: the deferred start reads nothing more.
    { opened: true },
  ])('a deferred first load reads once when it starts (dialog opened before: $opened)', async ({ opened }) => {
    let start: (() => void) | null = null;
    deps.startCatalogueLoad = (load) => {
      start = load;
    };
    install();
    await settle();
    expect(deps.listRigModels).not.toHaveBeenCalled();
    if (opened) {
      el['cat-status-btn'].click();
      await settle();
    }
    (start as unknown as () => void)();
    await settle();
    expect(deps.listRigModels).toHaveBeenCalledTimes(1);
    el['cat-status-btn'].click();
    expect(el['cat-marca-select'].value).toBe('Icom');
  });
});

describe('ports', () => {
  it('selects the saved port when present, else the first', async () => {
    install({ puerto: '/dev/ttyUSB1' });
    el['cat-status-btn'].click();
    await settle();
    expect(el['port-select'].value).toBe('/dev/ttyUSB1');
    stored.set(CAT_CONFIG_KEY, JSON.stringify({ puerto: '/dev/ttyACM9' }));
    el['refresh-ports'].click();
    await settle();
    expect(options(el['port-select'])).toEqual(['/dev/ttyUSB0', '/dev/ttyUSB1']);
    expect(el['port-select'].value).toBe('/dev/ttyUSB0');
  });

  it('without ports shows "No se detectaron puertos" and "Conectar" does nothing', async () => {
    host.listPorts.mockResolvedValue([]);
    install();
    el['cat-status-btn'].click();
    await settle();
    expect(options(el['port-select'])).toEqual(['No se detectaron puertos']);
    el['connect-btn'].click();
    await settle();
    expect(host.connect).not.toHaveBeenCalled();
    expect(el['cat-status-text'].textContent).toBe('Desconectado');
  });

  it('a failing port list shows "Error" on both labels', async () => {
    host.listPorts.mockRejectedValue('sin /sys');
    install();
    el['cat-status-btn'].click();
    await settle();
    for (const label of [el['cat-status-text'], el['cat-modal-estado']]) {
      expect(label.textContent).toBe('Error');
      expect(label.className).toBe('status error');
    }
  });
});

describe('connecting', () => {
  async function ready(): Promise<void> {
    install();
    el['cat-status-btn'].click();
    await settle();
  }

  it('a connection locks the selectors, enables "Desconectar" and saves the choice', async () => {
    await ready();
    el['connect-btn'].click();
    expect(el['cat-status-text'].textContent).toBe('Conectando…');
    expect(el['connect-btn'].disabled).toBe(true);
    await settle();
    expect(host.connect).toHaveBeenCalledWith('/dev/ttyUSB0', '3073', '115200');
    expect(el['cat-status-text'].textContent).toBe('Conectado');
    expect(el['cat-modal-estado'].className).toBe('status connected');
    expect(el['disconnect-btn'].disabled).toBe(false);
    expect(
      el['port-select'].disabled &&
        el['cat-marca-select'].disabled &&
        el['cat-modelo-select'].disabled &&
        el['cat-baud-select'].disabled,
    ).toBe(true);
    expect(JSON.parse(stored.get(CAT_CONFIG_KEY)!)).toEqual({
      marca: 'Icom',
      modelo: '3073',
      modeloNombre: 'IC-7300',
      puerto: '/dev/ttyUSB0',
      baud: '115200',
    });

    el['disconnect-btn'].click();
    expect(el['cat-status-text'].textContent).toBe('Desconectando…');
    await settle();
    expect(host.disconnect).toHaveBeenCalledWith('user_disconnect');
    expect(el['cat-status-text'].textContent).toBe('Desconectado');
    expect(el['connect-btn'].disabled).toBe(false);
    expect(el['disconnect-btn'].disabled).toBe(true);
    expect(el['port-select'].disabled).toBe(false);
  });

  it('a refused connection shows only "Error", reports "cat_connect" and saves nothing', async () => {
    host.connect.mockRejectedValue('[puerto] No se pudo abrir /dev/ttyUSB0');
    await ready();
    el['connect-btn'].click();
    await settle();
    expect(el['cat-status-text'].textContent).toBe('Error');
    expect(el['connect-btn'].disabled).toBe(false);
    expect(deps.reportFault).toHaveBeenCalledWith('cat_connect', '[puerto] No se pudo abrir /dev/ttyUSB0', {
      rigModel: '3073',
      baud: '115200',
      comPort: '/dev/ttyUSB0',
    });
    expect(stored.has(CAT_CONFIG_KEY)).toBe(false);
    expect(document.body.textContent).not.toContain('No se pudo abrir');
  });

  it.each([
    {
      order: '"Conectar" while a disconnect (leaving the activation) is under way',
      run: async () => {
        const answer = held();
        host.disconnect.mockReturnValueOnce(answer.promise);
        // What "Cambiar activación" does: close CAT, then reset the panel.
        const leaving = deps.controller.disconnect('activacion_change').then(resetCatPanel);
        el['connect-btn'].click();
        answer.resolve(null);
        await leaving;
      },
      ends: 'Conectado',
      polls: true,
    },
    {
      order: 'a disconnect (leaving the activation) while "Conectar" waits for the host',
      run: async () => {
        const answer = held();
        host.connect.mockReturnValueOnce(answer.promise);
        el['connect-btn'].click();
        await settle();
        const leaving = deps.controller.disconnect('activacion_change').then(resetCatPanel);
        answer.resolve(null);
        await leaving;
      },
      ends: 'Desconectado',
      polls: false,
    },
  ])('$order: the last one asked for decides ($ends)', async ({ run, ends, polls }) => {
    await ready();
    await run();
    await settle();
    expect(el['cat-status-text'].textContent).toBe(ends);
    expect(deps.controller.connected).toBe(polls);
    expect(host.getCatData).toHaveBeenCalledTimes(polls ? 1 : 0);
    expect(el['connect-btn'].disabled).toBe(polls);
  });

  it('a failed poll shows "Error", frees the panel and reports "cat_error"', async () => {
    vi.useFakeTimers();
    host.getCatData.mockRejectedValueOnce('[timeout] El equipo no responde');
    await ready();
    el['connect-btn'].click();
    await settle();
    expect(host.disconnect).toHaveBeenCalledWith('cat_failure');
    expect(el['cat-status-text'].textContent).toBe('Error');
    expect(el['connect-btn'].disabled).toBe(false);
    expect(el['disconnect-btn'].disabled).toBe(true);
    expect(el['cat-modelo-select'].disabled).toBe(false);
    expect(deps.reportFault).toHaveBeenCalledWith('cat_error', '[timeout] El equipo no responde', {
      rigModel: '3073',
      baud: '115200',
    });
    vi.advanceTimersByTime(POLL_INTERVAL_MS * 4);
    expect(host.getCatData).toHaveBeenCalledTimes(1);
  });
});

describe('dialog', () => {
  it.each([
    ['Cerrar', () => el['modal-cat-cerrar'].click()],
    ['the cross', () => el['modal-cat-cerrar-x'].click()],
    ['the backdrop', () => el['modal-cat'].dispatchEvent(new MouseEvent('click', { bubbles: true }))],
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
  ])('closes with %s', async (_name, close) => {
    install();
    el['cat-status-btn'].click();
    await settle();
    close();
    expect(el['modal-cat'].hidden).toBe(true);
  });

  it('a click inside the box does not close it', async () => {
    install();
    el['cat-status-btn'].click();
    el['cat-marca-select'].dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(el['modal-cat'].hidden).toBe(false);
  });
});

describe('applyCatData', () => {
  beforeEach(() => install());

  it('copies band, mode and frequency with three decimals', () => {
    applyCatData({ freq_hz: 7_074_000, mode: 'PKTUSB', band: '40m' });
    expect([el['qso-banda'].value, el['qso-modo'].value, el['qso-frecuencia'].value]).toEqual([
      '40m',
      'Digitales',
      '7.074',
    ]);
  });

  it('leaves a focused field alone', () => {
    el['qso-frecuencia'].value = '14.2';
    el['qso-frecuencia'].focus();
    applyCatData({ freq_hz: 7_074_000, mode: 'USB', band: '40m' });
    expect(el['qso-frecuencia'].value).toBe('14.2');
    expect(el['qso-banda'].value).toBe('40m');
    el['qso-banda'].value = '20m';
    el['qso-banda'].focus();
    applyCatData({ freq_hz: 3_573_000, mode: 'USB', band: '80m' });
    expect(el['qso-banda'].value).toBe('20m');
    expect(el['qso-frecuencia'].value).toBe('3.573');
  });

  it('leaves the form alone while a QSO is being edited, and follows the radio again after the edit', () => {
    el['qso-banda'].value = '20m';
    el['qso-modo'].value = 'SSB';
    el['qso-frecuencia'].value = '14.250';
    state.editingQso = { id: 'viejo', estadoSync: 'sincronizado' };
    applyCatData({ freq_hz: 7_074_000, mode: 'CW', band: '40m' });
    expect([el['qso-banda'].value, el['qso-modo'].value, el['qso-frecuencia'].value]).toEqual(['20m', 'SSB', '14.250']);
    state.editingQso = null;
    applyCatData({ freq_hz: 7_074_000, mode: 'CW', band: '40m' });
    expect([el['qso-banda'].value, el['qso-modo'].value, el['qso-frecuencia'].value]).toEqual(['40m', 'CW', '7.074']);
  });

  it('0 Hz keeps the frequency, an unknown mode keeps the mode, an unoffered band empties the band', () => {
    applyCatData({ freq_hz: 14_074_000, mode: 'CW', band: '20m' });
    applyCatData({ freq_hz: 0, mode: 'WFM', band: 'Fuera de banda' });
    expect(el['qso-frecuencia'].value).toBe('14.074');
    expect(el['qso-modo'].value).toBe('CW');
    expect(el['qso-banda'].value).toBe('');
  });
});

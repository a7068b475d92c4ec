// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installAboutDialog, type AboutDeps } from './about';
import { buildDiagnostics, type DiagnosticsSources } from './diagnosticsInfo';
import { elements, type Elements } from '../ids';
import { loadPageMarkup } from '../testPage';
import {
  AUTO_CHECK_DELAY_MS,
  CAT_CLOSE_LIMIT_MS,
  closeCatForUpdate,
  downloadProgressText,
  installUpdate,
  installUpdateHandlers,
  type DownloadEvent,
  type FoundUpdate,
  type UpdateDeps,
} from './updateBanner';

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

let el: Elements;
let calls: string[];
let cat: { connected: boolean; disconnect: ReturnType<typeof vi.fn> };
let deps: UpdateDeps & {
  [
    K in
      | 'checkForUpdate'
      | 'markUpdating'
      | 'revertUpdating'
      | 'markCleanExit'
      | 'restartApp'
      | 'setCatStatus'
      | 'resetCatPanel'
  ]: ReturnType<typeof vi.fn>;
};

function update(events: DownloadEvent[] = [], failure?: unknown, body: string | null = 'Correcciones'): FoundUpdate {
  return {
    version: '0.2.0',
    body,
    downloadAndInstall: vi.fn(async (onEvent: (e: DownloadEvent) => void) => {
      calls.push('download');
      events.forEach(onEvent);
      if (failure !== undefined) throw failure;
    }),
  };
}

beforeEach(() => {
  loadPageMarkup();
  el = elements();
  calls = [];
  cat = {
    connected: false,
    disconnect: vi.fn(async (motivo: string) => {
      calls.push(`disconnect ${motivo}`);
    }),
  };
  const step = (name: string) => vi.fn(async () => void calls.push(name));
  deps = {
    checkForUpdate: vi.fn(async () => null),
    cat,
    setCatStatus: vi.fn((s: string) => void calls.push(`status ${s}`)),
    resetCatPanel: vi.fn(() => void calls.push('reset')),
    markUpdating: step('markUpdating'),
    revertUpdating: step('revertUpdating'),
    markCleanExit: step('markCleanExit'),
    restartApp: step('restart'),
  };
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('install', () => {
  it('with CAT connected: closes it with "updater_install" before downloading, then marks and restarts', async () => {
    cat.connected = true;
    const progress: string[] = [];
    await installUpdate(
      deps,
      update([
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 400 } },
        { event: 'Finished' },
      ]),
      (t) => progress.push(t),
    );
    expect(calls).toEqual([
      'status disconnecting',
      'disconnect updater_install',
      'reset',
      'markUpdating',
      'download',
      'markCleanExit',
      'restart',
    ]);
    expect(progress).toEqual([
      'Cerrando conexión CAT antes de actualizar…',
      'Nueva versión 0.2.0 disponible. Descargando…',
      'Descargando… 40%',
      'Instalando…',
      'Instalada. Reiniciando…',
    ]);
  });

  it('a failed download reverts the run to active and reaches the caller; mark failures are ignored', async () => {
    deps.markUpdating.mockRejectedValue(new Error('db'));
    deps.revertUpdating.mockImplementation(async () => {
      calls.push('revertUpdating');
      throw new Error('db');
    });
    await expect(installUpdate(deps, update([], 'firma inválida'), () => undefined)).rejects.toBe('firma inválida');
    expect(calls).toEqual(['disconnect updater_install', 'download', 'revertUpdating']);
    expect(deps.restartApp).not.toHaveBeenCalled();
  });

  it.each([
    [
      [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 600 } },
        { event: 'Progress', data: { chunkLength: 600 } },
      ],
      ['Descargando… 60%', 'Descargando… 100%'],
    ],
    [
      [
        { event: 'Started', data: {} },
        { event: 'Progress', data: { chunkLength: 1_572_864 } },
        { event: 'Progress', data: {} },
      ],
      ['Descargando… 1.5 MB', 'Descargando… 1.5 MB'],
    ],
  ] as Array<[DownloadEvent[], string[]]>)('progress %#', async (events, expected) => {
    const progress: string[] = [];
    await installUpdate(deps, update(events), (t) => progress.push(t));
    expect(progress.filter((t) => t.startsWith('Descargando… '))).toEqual(expected);
  });

  it.each([
    [0, 0, 'Descargando… 0.0 MB'],
    [1, 3, 'Descargando… 33%'],
    [2, 3, 'Descargando… 67%'],
    [5000, 100, 'Descargando… 100%'],
  ])('%i of %i reads %s', (received, total, text) => {
    expect(downloadProgressText(received, total)).toBe(text);
  });

  it('a CAT disconnect that takes longer than 5000 ms fails the install before anything is marked', async () => {
    vi.useFakeTimers();
    cat.connected = true;
    cat.disconnect.mockImplementation(() => new Promise(() => undefined));
    const outcome = closeCatForUpdate(deps);
    await vi.advanceTimersByTimeAsync(CAT_CLOSE_LIMIT_MS - 1);
    expect(deps.resetCatPanel).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe(false);
    expect(deps.resetCatPanel).toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith(
      '[Desktop] No se pudo confirmar el cierre de CAT antes de actualizar:',
      expect.objectContaining({ message: 'Tiempo de espera agotado cerrando la conexión CAT' }),
    );
    const install = installUpdate(deps, update(), () => undefined);
    const failed = expect(install).rejects.toMatchObject({
      esCierreCatFallido: true,
      message: 'No se pudo cerrar la conexión CAT. Actualización cancelada — probá de nuevo.',
    });
    await vi.advanceTimersByTimeAsync(CAT_CLOSE_LIMIT_MS);
    await failed;
    expect(deps.markUpdating).not.toHaveBeenCalled();
  });
});

describe('banner', () => {
  it('the automatic check runs once, 4 s after set-up, and shows a found update', async () => {
    vi.useFakeTimers();
    deps.checkForUpdate.mockResolvedValue(update([], undefined, null));
    installUpdateHandlers(deps);
    await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS - 1);
    expect(deps.checkForUpdate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(el['update-banner'].hidden).toBe(false);
    expect(el['update-banner-version'].textContent).toBe('Varlune Logger 0.2.0');
    expect(el['update-banner-notas'].hidden).toBe(true);
    expect(el['update-banner-progreso'].hidden).toBe(true);
    await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS * 10);
    expect(deps.checkForUpdate).toHaveBeenCalledTimes(1);
  });

  it('a failing automatic check is only logged', async () => {
    vi.useFakeTimers();
    deps.checkForUpdate.mockRejectedValue('sin red');
    installUpdateHandlers(deps);
    await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS);
    expect(console.error).toHaveBeenCalledWith('[Desktop] Chequeo automático de actualizaciones falló:', 'sin red');
    expect(el['update-banner'].hidden).toBe(true);
  });

  it('"Más tarde" keeps the banner away for the run', async () => {
    vi.useFakeTimers();
    deps.checkForUpdate.mockResolvedValue(update());
    installUpdateHandlers(deps);
    await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS);
    expect(el['update-banner-notas'].textContent).toBe('Correcciones');
    el['btn-update-despues'].click();
    expect(el['update-banner'].hidden).toBe(true);
    const { showUpdateBanner } = await import('./updateBanner');
    showUpdateBanner(update());
    expect(el['update-banner'].hidden).toBe(true);
  });

  it.each([
    [
      'a failed download',
      () => update([], 'red caída'),
      'No se pudo instalar la actualización. Probá de nuevo más tarde.',
    ],
    [
      'a CAT that does not close',
      () => {
        cat.disconnect.mockImplementation(() => new Promise(() => undefined));
        return update();
      },
      'No se pudo cerrar la conexión CAT. Actualización cancelada — probá de nuevo.',
    ],
  ])('"Actualizar ahora" with %s shows the failure and enables both buttons', async (_name, found, text) => {
    vi.useFakeTimers();
    deps.checkForUpdate.mockResolvedValue(found());
    installUpdateHandlers(deps);
    await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS);
    el['btn-update-ahora'].click();
    expect(el['btn-update-ahora'].disabled && el['btn-update-despues'].disabled).toBe(true);
    expect(el['update-banner-progreso'].hidden).toBe(false);
    await vi.advanceTimersByTimeAsync(CAT_CLOSE_LIMIT_MS);
    expect(el['update-banner-progreso'].textContent).toBe(text);
    expect(console.error).toHaveBeenCalledWith('[Desktop] Error al actualizar desde el banner:', expect.anything());
    expect(el['btn-update-ahora'].disabled || el['btn-update-despues'].disabled).toBe(false);
  });
});

describe('an installation the package manager updates', () => {
  const told = 'Hay una versión nueva (0.2.0); instálala con el gestor de paquetes.';

  it('the banner tells of the version and offers no install', async () => {
    vi.useFakeTimers();
    const found = { ...update(), packageManaged: true };
    deps.checkForUpdate.mockResolvedValue(found);
    installUpdateHandlers(deps);
    await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS);
    expect(el['update-banner'].hidden).toBe(false);
    expect([el['update-banner-progreso'].textContent, el['update-banner-progreso'].hidden]).toEqual([told, false]);
    expect(el['btn-update-ahora'].hidden).toBe(true);
    el['btn-update-ahora'].click();
    await vi.advanceTimersByTimeAsync(CAT_CLOSE_LIMIT_MS);
    expect(found.downloadAndInstall).not.toHaveBeenCalled();
    expect(cat.disconnect).not.toHaveBeenCalled();
    el['btn-update-despues'].click();
    expect(el['update-banner'].hidden).toBe(true);
  });
});

describe('"Acerca de"', () => {
  let about: AboutDeps & {
    [K in 'appVersion' | 'openUrl' | 'logDir' | 'revealItemInDir' | 'writeClipboard' | 'setConsent']: ReturnType<
      typeof vi.fn
    >;
  };
  let consent: 'granted' | 'denied' | null;

  function sources(overrides: Partial<DiagnosticsSources> = {}): DiagnosticsSources {
    return {
      appVersion: async () => '0.1.3',
      platform: () => ({ os: 'linux', arch: 'x86_64' }),
      catStatusText: () => 'Conectado',
      networkStatusText: () => 'Conectado · 0 pendientes',
      readCatConfig: () => ({ marca: 'Icom', modeloNombre: 'IC-7300', puerto: '/dev/ttyUSB0' }),
      redactValue: (v) => v,
      installId: () => '6f1c-uuid',
      recentReportCategories: async () => [
        { categoria: 'cat_error', creado_en: '2026-12-15T10:00:00.000Z' },
        { categoria: 'js_error', creado_en: '2026-12-14T09:00:00.000Z' },
      ],
      countPendingReports: async () => 2,
      ...overrides,
    };
  }

  beforeEach(async () => {
    consent = 'granted';
    about = {
      appVersion: vi.fn(async () => '0.1.3'),
      openUrl: vi.fn(async () => null),
      logDir: vi.fn(async () => '/home/op/.local/share/com.varlune.desktop.cat/logs'),
      revealItemInDir: vi.fn(async () => null),
      writeClipboard: vi.fn(async () => undefined),
      readConsent: () => consent,
      setConsent: vi.fn(async () => 0),
      webBaseUrl: 'https://varlune.example/',
      diagnostics: sources(),
      update: deps,
    } as typeof about;
    await installAboutDialog(about);
  });

  it('opens with the version, the switch from the consent, and closes four ways', () => {
    expect(el['about-version'].textContent).toBe('Versión 0.1.3');
    el['btn-about'].click();
    expect(el['modal-about'].hidden).toBe(false);
    expect(el['chk-telemetria'].checked).toBe(true);
    for (const close of [
      () => el['modal-about-cerrar'].click(),
      () => el['modal-about-cerrar-x'].click(),
      () => el['modal-about'].dispatchEvent(new MouseEvent('click', { bubbles: true })),
      () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })),
    ]) {
      el['btn-about'].click();
      close();
      expect(el['modal-about'].hidden).toBe(true);
    }
  });

  it('an unreadable version shows "Versión no disponible"', async () => {
    loadPageMarkup();
    el = elements();
    await installAboutDialog({
      ...about,
      appVersion: async () => {
        throw 'sin host';
      },
    });
    expect(el['about-version'].textContent).toBe('Versión no disponible');
    expect(console.error).toHaveBeenCalledWith('[Desktop] No se pudo leer la versión de la app:', 'sin host');
  });

  it('links open the site, terms and privacy pages through the host', async () => {
    el['about-link-web'].click();
    el['about-link-terminos'].click();
    el['about-link-privacidad'].click();
    expect(about.openUrl.mock.calls.map((c) => c[0])).toEqual([
      'https://varlune.example/',
      'https://varlune.example/terminos.html',
      'https://varlune.example/privacidad.html',
    ]);
    expect(el['about-link-web'].textContent).toBe('varlune.example');
    about.openUrl.mockRejectedValueOnce('refused');
    el['about-link-web'].click();
    await settle();
    expect(console.error).toHaveBeenCalledWith('[Desktop] No se pudo abrir el enlace:', 'refused');
  });

  it('"Buscar actualizaciones" where the package manager updates only tells of the version', async () => {
    const found = { ...update(), packageManaged: true };
    deps.checkForUpdate.mockResolvedValueOnce(found);
    el['btn-buscar-actualizaciones'].click();
    await settle();
    expect(el['about-update-estado'].textContent).toBe(
      'Hay una versión nueva (0.2.0); instálala con el gestor de paquetes.',
    );
    expect(found.downloadAndInstall).not.toHaveBeenCalled();
    expect(deps.markUpdating).not.toHaveBeenCalled();
    expect(el['btn-buscar-actualizaciones'].disabled).toBe(false);
  });

  it('"Buscar actualizaciones" with no update says so and enables the button again', async () => {
    el['btn-buscar-actualizaciones'].click();
    expect(el['about-update-estado'].textContent).toBe('Buscando actualizaciones…');
    expect(el['btn-buscar-actualizaciones'].disabled).toBe(true);
    await settle();
    expect(el['about-update-estado'].textContent).toBe('Ya tenés la última versión.');
    expect(el['btn-buscar-actualizaciones'].disabled).toBe(false);
    deps.checkForUpdate.mockRejectedValueOnce('manifiesto inválido');
    el['btn-buscar-actualizaciones'].click();
    await settle();
    expect(el['about-update-estado'].textContent).toBe(
      'No se pudo comprobar actualizaciones. Intentá de nuevo más tarde.',
    );
    expect(console.error).toHaveBeenCalledWith('[Desktop] Error al comprobar actualizaciones:', 'manifiesto inválido');
  });

  it('turning the switch off says when pending reports were discarded; turning it on says nothing', async () => {
    about.setConsent.mockResolvedValueOnce(3);
    el['chk-telemetria'].checked = false;
    el['chk-telemetria'].dispatchEvent(new Event('change'));
    await settle();
    expect(about.setConsent).toHaveBeenCalledWith('denied');
    expect(el['about-diagnostico-estado'].textContent).toBe('Los informes de errores pendientes fueron eliminados.');
    el['btn-about'].click();
    expect(el['about-diagnostico-estado'].hidden).toBe(true);
    el['chk-telemetria'].checked = true;
    el['chk-telemetria'].dispatchEvent(new Event('change'));
    await settle();
    expect(about.setConsent).toHaveBeenLastCalledWith('granted');
    expect(el['about-diagnostico-estado'].hidden).toBe(true);
  });

  it('"Abrir carpeta de logs" reveals the log folder; a failure is shown and logged', async () => {
    el['btn-abrir-logs'].click();
    await settle();
    expect(about.revealItemInDir).toHaveBeenCalledWith('/home/op/.local/share/com.varlune.desktop.cat/logs');
    about.revealItemInDir.mockRejectedValueOnce('sin gestor');
    el['btn-abrir-logs'].click();
    await settle();
    expect(el['about-diagnostico-estado'].textContent).toBe('No se pudo abrir la carpeta de logs.');
    expect(console.error).toHaveBeenCalledWith('[Desktop] No se pudo abrir la carpeta de logs:', 'sin gestor');
  });

  it('"Copiar diagnóstico" copies the eight lines; a clipboard failure is shown', async () => {
    el['btn-copiar-diagnostico'].click();
    await settle();
    expect(await about.writeClipboard.mock.calls[0]![0]).toBe(await buildDiagnostics(sources()));
    expect(el['about-diagnostico-estado'].textContent).toBe('Diagnóstico copiado al portapapeles.');
    about.writeClipboard.mockRejectedValueOnce(new Error('denegado'));
    el['btn-copiar-diagnostico'].click();
    await settle();
    expect(el['about-diagnostico-estado'].textContent).toBe('No se pudo copiar el diagnóstico.');
  });

  it.each([
    [
      'everything known',
      sources(),
      [
        'Varlune Logger — diagnóstico',
        'Versión: 0.1.3',
        'SO/Arquitectura: linux/x86_64',
        'CAT: Conectado — Icom IC-7300 (/dev/ttyUSB0)',
        'Varlune: Conectado · 0 pendientes',
        'Instalación (anónima): 6f1c-uuid',
        'Últimas categorías de error: cat_error (2026-12-15T10:00:00.000Z), js_error (2026-12-14T09:00:00.000Z)',
        'Reportes de error pendientes de envío: 2',
      ],
    ],
    [
      'nothing saved or readable',
      sources({
        appVersion: async () => {
          throw new Error('x');
        },
        platform: () => ({ os: '', arch: '' }),
        catStatusText: () => '',
        networkStatusText: () => '',
        readCatConfig: () => ({}),
        recentReportCategories: async () => {
          throw new Error('db');
        },
        countPendingReports: async () => {
          throw new Error('db');
        },
      }),
      [
        'Varlune Logger — diagnóstico',
        'Versión: desconocida',
        'SO/Arquitectura: desconocido/desconocida',
        'CAT: desconocido — —  (—)',
        'Varlune: desconocido',
        'Instalación (anónima): 6f1c-uuid',
        'Últimas categorías de error: ninguna',
        'Reportes de error pendientes de envío: 0',
      ],
    ],
  ])('diagnostics with %s', async (_name, src, lines) => {
    expect(await buildDiagnostics(src)).toBe(lines.join('\n'));
  });

  it('diagnostics pass the saved brand, model and port through redaction', async () => {
    const text = await buildDiagnostics(sources({ redactValue: (v) => `[${String(v)}]` }));
    expect(text.split('\n')[3]).toBe('CAT: Conectado — [Icom] [IC-7300] ([/dev/ttyUSB0])');
  });
});

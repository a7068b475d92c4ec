// The dialog "Acerca de": version, web site links, the manual update check,
// the consent switch, the log folder and the diagnostics text.
import { closeDialog, openDialog } from '../dialog';
import { buildDiagnostics, type DiagnosticsSources } from './diagnosticsInfo';
import { elements } from '../ids';
import {
  CAT_CLOSE_FAILED_TEXT,
  installUpdate,
  isCatCloseFailure,
  packageManagerText,
  type UpdateDeps,
} from './updateBanner';

export const CHECK_FAILED_TEXT = 'No se pudo comprobar actualizaciones. Intentá de nuevo más tarde.';
export const REPORTS_DISCARDED_TEXT = 'Los informes de errores pendientes fueron eliminados.';

export interface AboutDeps {
  appVersion(): Promise<string>;
  openUrl(url: string): Promise<unknown>;
  logDir(): Promise<string>;
  revealItemInDir(path: string): Promise<unknown>;
  /**
   * Writes a text to the clipboard. It receives the text still being built, so
   * that the write can start inside the click that asked for it (the web view
   * grants the clipboard only there).
   */
  writeClipboard(text: Promise<string>): Promise<void>;
  readConsent(): 'granted' | 'denied' | null;
  setConsent(value: 'granted' | 'denied'): Promise<number>;
  /** The web site's base address, without a final "/". */
  webBaseUrl: string;
  diagnostics: DiagnosticsSources;
  update: UpdateDeps;
}

let deps: AboutDeps | null = null;

function status(id: 'about-update-estado' | 'about-diagnostico-estado', text: string): void {
  const line = elements()[id];
  line.textContent = text;
  line.hidden = false;
}

function openAbout(): void {
  if (!deps) return;
  const el = elements();
  el['chk-telemetria'].checked = deps.readConsent() === 'granted';
  el['about-diagnostico-estado'].hidden = true;
  openDialog(el['modal-about'], { onEscape: closeAbout });
}

function closeAbout(): void {
  closeDialog(elements()['modal-about']);
}

/** "Buscar actualizaciones". */
export async function manualCheck(): Promise<void> {
  if (!deps) return;
  const d = deps;
  const button = elements()['btn-buscar-actualizaciones'];
  status('about-update-estado', 'Buscando actualizaciones…');
  button.disabled = true;
  try {
    const update = await d.update.checkForUpdate();
    if (!update) {
      status('about-update-estado', 'Ya tenés la última versión.');
      return;
    }
    if (update.packageManaged) {
      status('about-update-estado', packageManagerText(update.version));
      return;
    }
    await installUpdate(d.update, update, (text) => status('about-update-estado', text));
  } catch (e) {
    console.error('[Desktop] Error al comprobar actualizaciones:', e);
    status('about-update-estado', isCatCloseFailure(e) ? CAT_CLOSE_FAILED_TEXT : CHECK_FAILED_TEXT);
  } finally {
    button.disabled = false;
  }
}

export async function changeConsent(on: boolean): Promise<void> {
  if (!deps) return;
  const discarded = await deps.setConsent(on ? 'granted' : 'denied');
  if (discarded > 0) status('about-diagnostico-estado', REPORTS_DISCARDED_TEXT);
}

export async function openLogFolder(): Promise<void> {
  if (!deps) return;
  try {
    await deps.revealItemInDir(await deps.logDir());
  } catch (e) {
    console.error('[Desktop] No se pudo abrir la carpeta de logs:', e);
    status('about-diagnostico-estado', 'No se pudo abrir la carpeta de logs.');
  }
}

export async function copyDiagnostics(): Promise<void> {
  if (!deps) return;
  try {
    await deps.writeClipboard(buildDiagnostics(deps.diagnostics));
    status('about-diagnostico-estado', 'Diagnóstico copiado al portapapeles.');
  } catch (e) {
    console.error('[Desktop] No se pudo copiar el diagnóstico:', e);
    status('about-diagnostico-estado', 'No se pudo copiar el diagnóstico.');
  }
}

async function showVersion(): Promise<void> {
  const label = elements()['about-version'];
  try {
    label.textContent = `Versión ${await deps!.appVersion()}`;
  } catch (e) {
    console.error('[Desktop] No se pudo leer la versión de la app:', e);
    label.textContent = 'Versión no disponible';
  }
}

export function installAboutDialog(aboutDeps: AboutDeps): Promise<void> {
  deps = aboutDeps;
  const el = elements();
  el['btn-about'].addEventListener('click', (event) => {
    event.preventDefault();
    openAbout();
  });
  el['modal-about-cerrar'].addEventListener('click', closeAbout);
  el['modal-about-cerrar-x'].addEventListener('click', closeAbout);
  el['modal-about'].addEventListener('click', (event) => {
    if (event.target === el['modal-about']) closeAbout();
  });
  const base = aboutDeps.webBaseUrl.replace(/\/+$/, '');
  const links = [
    [el['about-link-web'], '/'],
    [el['about-link-terminos'], '/terminos.html'],
    [el['about-link-privacidad'], '/privacidad.html'],
  ] as const;
  try {
    el['about-link-web'].textContent = new URL(base).host || base;
  } catch {
    el['about-link-web'].textContent = base;
  }
  for (const [link, path] of links) {
    link.href = base + path;
    link.addEventListener('click', (event) => {
      event.preventDefault();
      aboutDeps.openUrl(base + path).catch((e: unknown) => console.error('[Desktop] No se pudo abrir el enlace:', e));
    });
  }
  el['btn-buscar-actualizaciones'].addEventListener('click', () => void manualCheck());
  el['chk-telemetria'].addEventListener('change', () => void changeConsent(el['chk-telemetria'].checked));
  el['btn-abrir-logs'].addEventListener('click', () => void openLogFolder());
  el['btn-copiar-diagnostico'].addEventListener('click', () => void copyDiagnostics());
  return showVersion();
}

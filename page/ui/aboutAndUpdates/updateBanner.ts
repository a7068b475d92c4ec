// Updates as the page sees them: the automatic check 4 s after start, the
// banner with "Actualizar ahora" and "Más tarde", and the install itself, which
// first closes CAT (at most 5 s) and marks the run as updating so the next
// start does not count the install as a crash.
import type { CatState } from '../cat/catPanel';
import { elements } from '../ids';

export const AUTO_CHECK_DELAY_MS = 4000;
export const CAT_CLOSE_LIMIT_MS = 5000;
export const CAT_CLOSE_TIMEOUT_TEXT = 'Tiempo de espera agotado cerrando la conexión CAT';
export const CAT_CLOSE_FAILED_TEXT = 'No se pudo cerrar la conexión CAT. Actualización cancelada — probá de nuevo.';
export const BANNER_INSTALL_FAILED = 'No se pudo instalar la actualización. Probá de nuevo más tarde.';

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished'; data?: unknown };

/** An update the host's check found. */
export interface FoundUpdate {
  version: string;
  body: string | null;
  /**
   * The program was installed by the system's package manager (the .deb):
   * installing needs administrator rights, so the operator is only told.
   */
  packageManaged?: boolean;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export interface UpdateDeps {
  checkForUpdate(): Promise<FoundUpdate | null>;
  cat: { readonly connected: boolean; disconnect(motivo: string): Promise<unknown> };
  setCatStatus(state: CatState, text?: string): void;
  resetCatPanel(): void;
  markUpdating(): Promise<unknown>;
  revertUpdating(): Promise<unknown>;
  markCleanExit(): Promise<unknown>;
  restartApp(): Promise<unknown>;
}

/** The failure that stops an install when CAT was not closed in time. */
export class CatCloseFailure extends Error {
  readonly esCierreCatFallido = true;
  constructor() {
    super(CAT_CLOSE_FAILED_TEXT);
    this.name = 'CatCloseFailure';
  }
}

export function isCatCloseFailure(e: unknown): e is CatCloseFailure {
  return !!e && typeof e === 'object' && (e as { esCierreCatFallido?: unknown }).esCierreCatFallido === true;
}

/** "Hay una versión nueva ({version}); instálala con el gestor de paquetes." */
export function packageManagerText(version: string): string {
  return `Hay una versión nueva (${version}); instálala con el gestor de paquetes.`;
}

/** Disconnects CAT with "updater_install" against a 5000 ms limit; true when it ended in time. */
export async function closeCatForUpdate(deps: UpdateDeps): Promise<boolean> {
  const wasConnected = deps.cat.connected;
  if (wasConnected) deps.setCatStatus('disconnecting');
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<'timeout'>((resolve) => {
    timer = setTimeout(() => resolve('timeout'), CAT_CLOSE_LIMIT_MS);
  });
  const closing = deps.cat.disconnect('updater_install').then(
    () => 'closed' as const,
    // disconnect never fails; should it, the connection is as closed as it will get.
    () => 'closed' as const,
  );
  const outcome = await Promise.race([closing, limit]);
  clearTimeout(timer);
  if (outcome === 'timeout') {
    console.error(
      '[Desktop] No se pudo confirmar el cierre de CAT antes de actualizar:',
      new Error(CAT_CLOSE_TIMEOUT_TEXT),
    );
  }
  if (wasConnected) deps.resetCatPanel();
  return outcome === 'closed';
}

/** "Descargando… 42%" with a total, else "Descargando… 1.5 MB". */
export function downloadProgressText(received: number, total: number): string {
  if (total > 0) {
    return `Descargando… ${Math.min(100, Math.round((received * 100) / total))}%`;
  }
  return `Descargando… ${(received / 1_048_576).toFixed(1)} MB`;
}

const ignore = (p: Promise<unknown>): Promise<unknown> => p.catch(() => undefined);

/** Closes CAT, downloads and installs, then restarts; progress texts go to `progress`. */
export async function installUpdate(
  deps: UpdateDeps,
  update: FoundUpdate,
  progress: (text: string) => void,
): Promise<void> {
  progress('Cerrando conexión CAT antes de actualizar…');
  if (!(await closeCatForUpdate(deps))) {
    throw new CatCloseFailure();
  }
  progress(`Nueva versión ${update.version} disponible. Descargando…`);
  await ignore(deps.markUpdating());
  let received = 0;
  let total = 0;
  try {
    await update.downloadAndInstall((event) => {
      if (event.event === 'Started') {
        total = Number(event.data?.contentLength ?? 0) || 0;
      } else if (event.event === 'Progress') {
        received += Number(event.data?.chunkLength ?? 0) || 0;
        progress(downloadProgressText(received, total));
      } else if (event.event === 'Finished') {
        progress('Instalando…');
      }
    });
  } catch (e) {
    await ignore(deps.revertUpdating());
    throw e;
  }
  progress('Instalada. Reiniciando…');
  await ignore(deps.markCleanExit());
  await deps.restartApp();
}

let deps: UpdateDeps | null = null;
let found: FoundUpdate | null = null;
let dismissed = false;

export function showUpdateBanner(update: FoundUpdate): void {
  if (dismissed) return;
  found = update;
  const el = elements();
  el['update-banner-version'].textContent = `Varlune Logger ${update.version}`;
  const notes = el['update-banner-notas'];
  const body = typeof update.body === 'string' ? update.body.trim() : '';
  notes.textContent = body;
  notes.hidden = body === '';
  // A package-managed installation is only told; it has nothing to install.
  const told = update.packageManaged === true;
  el['update-banner-progreso'].textContent = told ? packageManagerText(update.version) : '';
  el['update-banner-progreso'].hidden = !told;
  el['btn-update-ahora'].hidden = told;
  el['btn-update-ahora'].disabled = false;
  el['btn-update-despues'].disabled = false;
  el['update-banner'].hidden = false;
}

/** "Actualizar ahora". */
export async function installFromBanner(): Promise<void> {
  if (!deps || !found || found.packageManaged) return;
  const el = elements();
  const line = el['update-banner-progreso'];
  el['btn-update-ahora'].disabled = true;
  el['btn-update-despues'].disabled = true;
  line.hidden = false;
  try {
    await installUpdate(deps, found, (text) => {
      line.textContent = text;
    });
  } catch (e) {
    console.error('[Desktop] Error al actualizar desde el banner:', e);
    line.textContent = isCatCloseFailure(e) ? CAT_CLOSE_FAILED_TEXT : BANNER_INSTALL_FAILED;
    el['btn-update-ahora'].disabled = false;
    el['btn-update-despues'].disabled = false;
  }
}

/** The one automatic check, run 4 s after the page's set-up. */
export async function automaticCheck(): Promise<void> {
  if (!deps) return;
  try {
    const update = await deps.checkForUpdate();
    if (update) showUpdateBanner(update);
  } catch (e) {
    console.error('[Desktop] Chequeo automático de actualizaciones falló:', e);
  }
}

export function installUpdateHandlers(updateDeps: UpdateDeps): void {
  deps = updateDeps;
  found = null;
  dismissed = false;
  const el = elements();
  el['btn-update-despues'].addEventListener('click', () => {
    dismissed = true;
    el['update-banner'].hidden = true;
  });
  el['btn-update-ahora'].addEventListener('click', () => void installFromBanner());
  setTimeout(() => void automaticCheck(), AUTO_CHECK_DELAY_MS);
}

/** The dependencies installed (the "Acerca de" dialog's manual check shares them). */
export function updateDeps(): UpdateDeps | null {
  return deps;
}

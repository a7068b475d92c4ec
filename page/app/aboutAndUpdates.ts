// "Acerca de" (version, links, the log folder, the diagnostics text for the
// clipboard, the consent switch) and the update banner with its automatic
// check, wired from the host, the local database and diagnostics.
import { LOCAL_EMULATOR_ORIGIN } from '../cloud/config';
import { installId, readConsent, setConsent } from '../diagnostics/consent';
import { redactValue } from '../diagnostics/redact';
import { osInfo } from '../host/bridge';
import { appVersion, logDir, openUrl, restartApp, revealItemInDir } from '../host/services';
import { checkForUpdate, downloadAndInstall } from '../host/updater';
import { markCleanExit, markUpdating, revertUpdating } from '../local/appSession';
import { countPendingReports, recentReportCategories } from '../local/database';
import type { AboutDeps } from '../ui/aboutAndUpdates/about';
import type { CatController } from '../ui/cat/catController';
import { readCatConfig, resetCatPanel, setCatStatus } from '../ui/cat/catPanel';
import { elements } from '../ui/ids';
import type { FoundUpdate, UpdateDeps } from '../ui/aboutAndUpdates/updateBanner';

/** The product web site's base address: localcloud in the local profile. */
export function webBaseUrl(): string {
  if (__VARLUNE_PROFILE__ === 'local') return LOCAL_EMULATOR_ORIGIN;
  const env = import.meta.env as unknown as Record<string, string | undefined>;
  return env.VARLUNE_WEB_BASE_URL ?? '';
}

function foundUpdate(update: Awaited<ReturnType<typeof checkForUpdate>>): FoundUpdate | null {
  if (!update) return null;
  return {
    version: update.version,
    body: update.body,
    packageManaged: update.packageManaged === true,
    downloadAndInstall: (onEvent) => downloadAndInstall(update.rid, onEvent),
  };
}

/** The update check and install; the CAT connection is closed before the installer runs. */
export function updateDeps(cat: CatController): UpdateDeps {
  return {
    checkForUpdate: async () => foundUpdate(await checkForUpdate()),
    cat,
    setCatStatus,
    resetCatPanel,
    markUpdating,
    revertUpdating,
    markCleanExit,
    restartApp,
  };
}

/**
 * Writes to the system clipboard. The write starts at once, inside the click
 * (a ClipboardItem may take a promise); where that API is missing, the older
 * copy command runs once the text is ready.
 */
async function writeClipboard(text: Promise<string>): Promise<void> {
  const ClipboardItemClass = (window as { ClipboardItem?: typeof ClipboardItem }).ClipboardItem;
  if (navigator.clipboard?.write && ClipboardItemClass) {
    try {
      const blob = text.then((t) => new Blob([t], { type: 'text/plain' }));
      await navigator.clipboard.write([new ClipboardItemClass({ 'text/plain': blob })]);
      return;
    } catch (e) {
      console.warn('[Desktop] Portapapeles asíncrono rechazado; se usa el comando de copia:', e);
    }
  }
  const area = document.createElement('textarea');
  area.value = await text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.append(area);
  area.select();
  const copied = document.execCommand('copy');
  area.remove();
  if (!copied) throw new Error('El portapapeles no aceptó el texto.');
}

const knownFact = (value: string | undefined): string => (value && value !== 'unknown' ? value : '');

export function aboutDeps(cat: CatController): AboutDeps {
  return {
    appVersion,
    openUrl,
    logDir,
    revealItemInDir,
    writeClipboard,
    readConsent,
    setConsent,
    webBaseUrl: webBaseUrl(),
    diagnostics: {
      appVersion,
      platform: () => {
        const os = osInfo();
        return { os: knownFact(os.platform), arch: knownFact(os.arch) };
      },
      catStatusText: () => elements()['cat-status-text'].textContent ?? '',
      networkStatusText: () => elements()['net-status-text'].textContent ?? '',
      readCatConfig,
      redactValue,
      installId,
      recentReportCategories,
      countPendingReports,
    },
    update: updateDeps(cat),
  };
}

// The dependencies of the QSO list, the network chip, the CAT panel, "Acerca de"
// and the update banner, built from the host, cloud, local-store, ADIF and
// diagnostics modules. startup.ts calls these at their place in the start-up order.
import { importAdifFile } from '../adif/import';
import { exportAdif } from '../adif/export';
import { LOCAL_EMULATOR_ORIGIN } from '../cloud/config';
import { listQsosUpdatedAfter, listStationQsos, newQsoId } from '../cloud/model';
import { timestampFromDate } from '../cloud/store';
import { currentUser } from '../cloud/session';
import { installId, readConsent, setConsent } from '../diagnostics/consent';
import { reportFault } from '../diagnostics/eventLog';
import { redactValue } from '../diagnostics/redact';
import { hostAvailable, osInfo } from '../host/bridge';
import { afterReady, whenShown } from './afterReady';
import { connectRig, disconnectRig, getCatData, getRigCaps, listPorts, listRigModels } from '../host/rig';
import { appVersion, logDir, onDownloadFinished, openUrl, restartApp, revealItemInDir } from '../host/services';
import { checkForUpdate, downloadAndInstall } from '../host/updater';
import { onWsjtxMessage, startWsjtxListener, stopWsjtxListener } from '../host/wsjtx';
import { markCleanExit, markUpdating, revertUpdating } from '../local/appSession';
import { countPendingReports, countUnsyncedQsos, listLocalQsos, recentReportCategories } from '../local/database';
import { listRecordedDeletes } from '../local/qsoChanges';
import { currentOnlineIndicator, deleteQso, setQueueListener, syncPendingQsos } from '../local/sync';
import { addWaitingQso, listWaitingQsos, removeWaitingQso } from '../wsjtx/inbox';
import { installAboutDialog } from './about';
import { browserDownload, type ImportOutcome } from './adifActions';
import { CatController } from './catController';
import {
  installCatPanel as installCatPanelView,
  loadPorts,
  readCatConfig,
  resetCatPanel,
  setCatStatus,
} from './catPanel';
import { elements } from './ids';
import { checkDuplicate, endEdit, showFormMessage, startEdit } from './qsoForm';
import { installQsoList, loadQsoList, showSavedQso, showSavedQsos, startSyncDisplay } from './qsoList';
import { saveNewQsos, savesPending } from './qsoSave';
import { installUpdateHandlers, type FoundUpdate, type UpdateDeps } from './updateBanner';
import { installWsjtxPanel, saveContactsWith } from './wsjtxPanel';

/** The product web site's base address: localcloud in the local profile. */
export function webBaseUrl(): string {
  if (__VARLUNE_PROFILE__ === 'local') return LOCAL_EMULATOR_ORIGIN;
  const env = import.meta.env as unknown as Record<string, string | undefined>;
  return env.VARLUNE_WEB_BASE_URL ?? '';
}

export function startQsoSyncDisplay(): void {
  startSyncDisplay({
    online: currentOnlineIndicator(),
    countUnsyncedQsos,
    syncPendingQsos,
    setQueueListener,
    savesUnderWay: savesPending,
  });
}

export function installQsoListView(): void {
  installQsoList({
    listStationQsos: (activationId, callsign) =>
      listStationQsos(activationId, callsign) as unknown as Promise<Array<Record<string, unknown> & { id: string }>>,
    listQsosUpdatedAfter: (activationId, after) =>
      listQsosUpdatedAfter(activationId, after ?? timestampFromDate(new Date(0))) as unknown as Promise<
        Array<Record<string, unknown> & { id: string }>
      >,
    listLocalQsos,
    listRecordedDeletes,
    startEdit,
    checkDuplicate,
    deleteQso: (item, activationId) => deleteQso(item, activationId),
    endEdit,
    showFormMessage: (text) => showFormMessage(text),
    currentUser: () => {
      const user = currentUser();
      return user ? { uid: user.uid } : null;
    },
    importAdifFile: async (file, request, onWriting) =>
      (await importAdifFile(
        file,
        {
          activationId: request.activationId,
          uid: request.uid,
          ownCallsign: request.ownCallsign,
          station: request.station,
          authorisedStations: request.authorisedStations,
        },
        onWriting,
      )) as ImportOutcome,
    exportAdif,
    download: browserDownload,
    onDownloadFinished: (handler) => (hostAvailable() ? onDownloadFinished(handler) : Promise.resolve()),
    revealItemInDir,
  });
}

const catController = new CatController({
  listPorts,
  connect: connectRig,
  disconnect: disconnectRig,
  getCatData,
});

export function installCatPanel(): void {
  installCatPanelView({
    controller: catController,
    listRigModels,
    getRigCaps,
    reportFault,
    storage: () => window.localStorage,
    // Only the logger view shows the CAT panel, and reading the catalogue
    // runs `rigctld -l` on the host's main thread, which holds the window
    // meanwhile: it is read when the logger is first shown (or the dialog
    // first opened), not while the sign-in screen comes up.
    startCatalogueLoad: (load) => afterReady(() => whenShown(elements()['view-logger'], load)),
  });
}

export function loadPortList(): void {
  void loadPorts();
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

function updateDeps(): UpdateDeps {
  return {
    checkForUpdate: async () => foundUpdate(await checkForUpdate()),
    cat: catController,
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

export function installAbout(): void {
  void installAboutDialog({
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
    update: updateDeps(),
  });
}

export function installUpdates(): void {
  if (hostAvailable()) installUpdateHandlers(updateDeps());
}

export function installWsjtx(): void {
  installWsjtxPanel({
    storage: () => window.localStorage,
    startListener: startWsjtxListener,
    stopListener: stopWsjtxListener,
    onMessage: onWsjtxMessage,
    saveContacts: (contacts, qsoIds) => saveContactsWith(saveNewQsos, contacts, qsoIds),
    newQsoId: () => newQsoId(),
    addWaiting: addWaitingQso,
    listWaiting: listWaitingQsos,
    removeWaiting: removeWaitingQso,
    catConnected: () => catController.connected,
    logError: (message, error) => console.error(message, error),
    now: () => new Date(),
    startLater: afterReady,
  });
}

export { loadQsoList, resetCatPanel, showSavedQso, showSavedQsos };

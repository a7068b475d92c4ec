// The logger view's subsystems, wired from the cloud, the local queue, the
// host and the ADIF modules: the QSO form and its save path, the QSO list
// with its synchronisation display, delete dialog and ADIF buttons, the CAT
// panel and the WSJT-X/JTDX reception.
import { importAdifFile } from '../adif/import';
import { exportAdif } from '../adif/export';
import { listQsosUpdatedAfter, listStationQsos, newQsoId } from '../cloud/model';
import { currentUser } from '../cloud/session';
import { callFunction, timestampFromDate } from '../cloud/store';
import { reportFault } from '../diagnostics/eventLog';
import { hostAvailable } from '../host/bridge';
import { connectRig, disconnectRig, getCatData, getRigCaps, listPorts, listRigModels } from '../host/rig';
import { onDownloadFinished, revealItemInDir } from '../host/services';
import { onWsjtxMessage, startWsjtxListener, stopWsjtxListener } from '../host/wsjtx';
import { countUnsyncedQsos, listLocalQsos, readLocalQsoChanges, readLocalQsos } from '../local/database';
import { listRecordedDeletes } from '../local/qsoChanges';
import {
  currentOnlineIndicator,
  deleteQso,
  editQso,
  saveQso,
  saveQsos,
  setDeleteRefusedListener,
  setQueueListener,
  setSignedInCheck,
  syncPendingQsos,
} from '../local/sync';
import { addWaitingQso, listWaitingQsos, removeWaitingQso } from '../wsjtx/inbox';
import { browserDownload } from '../ui/qsoList/adifActions';
import { CatController } from '../ui/cat/catController';
import type { CatPanelDeps } from '../ui/cat/catPanel';
import { elements } from '../ui/ids';
import type { NetworkDeps } from '../ui/networkStatus';
import { checkDuplicate, endEdit, showFormMessage, startEdit, type QsoFormDeps } from '../ui/qsoForm/qsoForm';
import { showSavedQso, showSavedQsos, type QsoListDeps } from '../ui/qsoList/qsoList';
import { showRefusedDelete } from '../ui/qsoList/deleteDialog';
import { inOrder, saveNewQsos, savesActive } from '../ui/qsoForm/qsoSave';
import { saveContactsWith, type WsjtxPanelDeps } from '../ui/wsjtx/wsjtxPanel';
import { afterReady, whenShown } from './afterReady';

export function qsoFormDeps(): QsoFormDeps {
  return {
    currentUser,
    newQsoId,
    saveQso,
    editQso,
    showSavedQso,
    saveQsos,
    showSavedQsos,
    qrzLookup: (indicativo) => callFunction('qrzLookup', { indicativo }),
  };
}

/**
 * The queue's cloud work goes up only while a user is signed in (the cloud
 * refuses it otherwise, and would have a deletion given up), and a deletion
 * the cloud refuses for good is shown to the operator.
 */
export function wireCloudSteps(): void {
  setSignedInCheck(() => currentUser() !== null);
  setDeleteRefusedListener((refused) => void showRefusedDelete(refused));
}

/** The queue listener, online/offline handlers, "Sincronizar", the 45 s retry and the network chip. */
export function syncDisplayDeps(): NetworkDeps {
  return {
    online: currentOnlineIndicator(),
    countUnsyncedQsos,
    syncPendingQsos,
    setQueueListener,
    savesUnderWay: savesActive,
  };
}

/** The QSO list's filter, delete dialog and ADIF buttons. */
export function qsoListDeps(): QsoListDeps {
  return {
    listStationQsos,
    listQsosUpdatedAfter: (activationId, after) =>
      listQsosUpdatedAfter(activationId, after ?? timestampFromDate(new Date(0))),
    listLocalQsos,
    readLocalQsos: (activationId, mark) =>
      mark === null ? readLocalQsos(activationId) : readLocalQsoChanges(activationId, mark),
    listRecordedDeletes,
    startEdit,
    checkDuplicate,
    // In the lane of saves and edits: an edit of the same QSO asked for
    // before ("Guardar cambios" waiting behind saves) is recorded first, and
    // cannot bring back a QSO deleted after it.
    deleteQso: (item, activationId) => inOrder(() => deleteQso(item, activationId)),
    endEdit,
    showFormMessage: (text, kind) => showFormMessage(text, kind),
    currentUser,
    importAdifFile: (file, request, onWriting) =>
      importAdifFile(
        file,
        {
          activationId: request.activationId,
          uid: request.uid,
          ownCallsign: request.ownCallsign,
          station: request.station,
          authorisedStations: request.authorisedStations,
        },
        onWriting,
      ),
    exportAdif,
    download: browserDownload,
    onDownloadFinished: (handler) => (hostAvailable() ? onDownloadFinished(handler) : Promise.resolve()),
    revealItemInDir,
  };
}

/** The one CAT connection object of the page, over the host's rig commands. */
export function createCatController(): CatController {
  return new CatController({ listPorts, connect: connectRig, disconnect: disconnectRig, getCatData });
}

export function catPanelDeps(controller: CatController): CatPanelDeps {
  return {
    controller,
    listRigModels,
    getRigCaps,
    reportFault,
    storage: () => window.localStorage,
    // Only the logger view shows the CAT panel, and reading the catalogue
    // runs `rigctld -l` on the host's main thread, which holds the window
    // meanwhile: it is read when the logger is first shown (or the dialog
    // first opened), not while the sign-in screen comes up.
    startCatalogueLoad: (load) => afterReady(() => whenShown(elements()['view-logger'], load)),
  };
}

/** The WSJT-X/JTDX listener with the saved settings, its chip, inbox and dialog. */
export function wsjtxDeps(cat: CatController): WsjtxPanelDeps {
  return {
    storage: () => window.localStorage,
    startListener: startWsjtxListener,
    stopListener: stopWsjtxListener,
    onMessage: onWsjtxMessage,
    saveContacts: (contacts, qsoIds) => saveContactsWith(saveNewQsos, contacts, qsoIds),
    newQsoId: () => newQsoId(),
    addWaiting: addWaitingQso,
    listWaiting: listWaitingQsos,
    removeWaiting: removeWaitingQso,
    catConnected: () => cat.connected,
    logError: (message, error) => console.error(message, error),
    now: () => new Date(),
    startLater: afterReady,
  };
}

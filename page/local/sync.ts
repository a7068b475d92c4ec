// QSO synchronisation: every QSO is written to the local queue first and
// brought to activaciones/{activationId}/qsos/{qsoId} when the machine is
// online, under the id made before the local save, so that any repeated upload
// rewrites the same document instead of adding a second one. Edits and
// deletions are recorded locally at once too (qsoChanges.ts) and applied to
// the cloud by the same steps.
//
// The cloud work of one QSO is one step at a time: a step asked for while
// another of the same QSO runs is done after it (and steps asked for meanwhile
// share that one), and each step decides what to do from what is stored when
// it starts. So an edit made while the upload is in flight reaches the cloud
// after the upload, as an update of the uploaded document.
//
// Page state kept here: the one queue listener, the flag of a running pass,
// the online indicator, and the steps under way. Everything runs on the page's
// single event loop.
import type { ActivationRecord } from '../cloud/records';
import { checkQsoDateTime, checkQsoInPeriod, qsoInstant } from '../cloud/rules';
import { errorMessage, GENERAL_ERROR_TEXTS } from '../cloud/errors';
import { deleteQsoInCloud, updateQsoInCloud, writeQsoToCloud } from './cloudWrites';
import { KeyedCoalescer, QuietScheduler } from './coalescer';
import { openLocalDatabase, upsertLocalQso, upsertLocalQsos } from './database';
import { cloudEditFields, type LoggerQso } from './loggerQso';
import { defaultOnlineIndicator, type OnlineIndicator } from './online';
import {
  beginCloudStep,
  dropRecordedDelete,
  failCloudStep,
  finishCloudStep,
  listQsosToSync,
  recordDelete,
  recordEdit,
  type CloudStep,
} from './qsoChanges';

export type { LoggerQso } from './loggerQso';
export { CORRUPT_PAYLOAD_TEXT, DELETED_QSO_TEXT } from './qsoChanges';
export {
  deleteQsoInCloud,
  INVALID_ACTIVATOR_TEXT,
  INVALID_HUNTER_TEXT,
  loggerUploadRecord,
  updateQsoInCloud,
  writeQsoToCloud,
  type WriteResult,
} from './cloudWrites';

/** A QSO as the list shows it: its id and its fields (those of the cloud for a QSO without a local row). */
export interface ListedQso {
  id: string;
  estadoSync?: string;
  [field: string]: unknown;
}

export const EDIT_DATE_TIME_INVALID_TEXT = 'Fecha/hora del QSO inválida.';
/**
 * A saved QSO goes up once saves pause this long. Saves that keep coming
 * without such a pause (only a program can log that fast) hold the uploads
 * back at most this long after the first of them, so that the cloud falls
 * that far behind at most while nothing of the uploads' work (their queue
 * statements, the cloud's answers, the list's refresh) stands in the way of
 * the next save.
 */
export const UPLOAD_AFTER_SAVES_QUIET_MS = 250;
export const UPLOAD_AFTER_SAVES_MAX_WAIT_MS = 10_000;
/** How many of those uploads run at once. */
export const UPLOADS_AT_ONCE = 2;
export const EDIT_OUT_OF_PERIOD_TEXT = 'El QSO editado queda fuera del período de la actividad.';

// ---------------------------------------------------------------------------
// Page state

let queueListener: (() => void) | null = null;
let passRunning = false;
let onlineIndicator: OnlineIndicator | null = null;
let signedIn: (() => boolean) | null = null;
let deleteRefusedListener: ((refused: RefusedDelete) => void) | null = null;
const steps = new KeyedCoalescer(runCloudStep);

/** A deletion the cloud refused for good: the QSO stays in the cloud. */
export interface RefusedDelete {
  qsoId: string;
  activationId: string;
  /** Why, as the operator reads it. */
  reason: string;
}

/** Keeps one listener; a second registration replaces the first, null removes it. */
export function setQueueListener(listener: (() => void) | null): void {
  queueListener = listener;
}

function notify(): void {
  queueListener?.();
}

/** Sets where "online" is read from (the page passes its window's indicator). */
export function setOnlineIndicator(indicator: OnlineIndicator | null): void {
  onlineIndicator = indicator;
}

/**
 * Sets how the steps learn whether a user is signed in. The cloud refuses
 * every request without one, and a refused deletion is given up: so while
 * nobody is signed in nothing is sent, and the work waits for the next pass
 * with a session. Without a check set, steps always run.
 */
export function setSignedInCheck(check: (() => boolean) | null): void {
  signedIn = check;
}

/** Keeps one listener of deletions the cloud refused (the list tells the operator); null removes it. */
export function setDeleteRefusedListener(listener: ((refused: RefusedDelete) => void) | null): void {
  deleteRefusedListener = listener;
}

/** Whether cloud work can be sent now: online, and a user signed in. */
function cloudReachable(): boolean {
  return currentOnlineIndicator().isOnline() && signedIn?.() !== false;
}

/** The indicator in use: the one set, else the global scope's navigator. */
export function currentOnlineIndicator(): OnlineIndicator {
  onlineIndicator ??= defaultOnlineIndicator();
  return onlineIndicator;
}

/** Whether a pass is running now (for the status display). */
export function syncPassRunning(): boolean {
  return passRunning;
}

function errorCode(e: unknown): unknown {
  return e !== null && typeof e === 'object' ? (e as { code?: unknown }).code : undefined;
}

// ---------------------------------------------------------------------------
// Steps: the cloud work of one QSO

/**
 * One step of a QSO: nothing offline; otherwise what its stored row and
 * change ask for (the whole document, the edit's fields, or the deletion).
 * Cloud and check failures land in the row (or the deletion) with their text
 * and one more attempt counted; a failure of the local database ends the step
 * with it.
 */
async function runCloudStep(qsoId: string): Promise<void> {
  if (!cloudReachable()) return;
  const step = await beginCloudStep(qsoId);
  if (step === null) return;
  notify();
  try {
    await applyInCloud(qsoId, step);
  } catch (e) {
    if (step.kind === 'delete' && errorCode(e) === 'permission-denied') {
      // The cloud will never allow it: retrying would keep the QSO pending
      // for good. It shows in the list again (it is no longer hidden as
      // deleted), and the operator, who was told it was deleted, is told it
      // was not.
      console.error(`[Desktop] La nube no permite eliminar el QSO ${qsoId}:`, e);
      await dropRecordedDelete(qsoId);
      deleteRefusedListener?.({
        qsoId,
        activationId: step.activationId,
        reason: GENERAL_ERROR_TEXTS['permission-denied']!,
      });
    } else {
      await failCloudStep(qsoId, step, errorMessage(e, String(e)));
    }
    notify();
    return;
  }
  await finishCloudStep(qsoId, step);
  notify();
}

async function applyInCloud(qsoId: string, step: CloudStep): Promise<void> {
  if (step.kind === 'delete') {
    await deleteQsoInCloud(step.activationId, qsoId);
  } else if (step.kind === 'write') {
    await writeQsoToCloud(step.activationId, step.qso, qsoId);
  } else {
    try {
      await updateQsoInCloud(step.activationId, qsoId, cloudEditFields(step.qso));
    } catch (e) {
      // An upload that was under way when the QSO was edited never reached
      // the cloud: the edited QSO goes up whole instead.
      if (errorCode(e) !== 'not-found') throw e;
      await writeQsoToCloud(step.activationId, step.qso, qsoId);
    }
  }
}

/** Settles once no step of any QSO is under way or waiting (work started in the background included). */
export async function cloudStepsSettled(): Promise<void> {
  while (savedToUpload.length > 0 || uploadsRunning > 0) {
    await (uploadsRunning > 0
      ? steps.settled()
      : new Promise((resolve) => setTimeout(resolve, UPLOAD_AFTER_SAVES_QUIET_MS)));
  }
  await steps.settled();
}

/** Asks for a step of one QSO; resolves when a step that started after the request has ended. */
function requestStep(qsoId: string): Promise<void> {
  return steps.request(qsoId);
}

// ---------------------------------------------------------------------------
// Local save, upload and queue pass

/**
 * Stores a new QSO in the queue as "pendiente", tells the listener, and starts
 * its upload without waiting for it. Resolves once the QSO is safe locally.
 */
export async function saveQso(activationId: string, qsoId: string, qso: LoggerQso): Promise<void> {
  // The operator waits on this one statement: it goes before background work.
  await upsertLocalQso(qsoId, activationId, qso, (await openLocalDatabase()).urgent);
  notify();
  uploadSoon(qsoId);
}

/** QSOs saved whose upload starts once the saves pause, oldest first. */
const savedToUpload: string[] = [];
let uploadsRunning = 0;
const uploadsAfterSaves = new QuietScheduler(
  () => startUploads(),
  UPLOAD_AFTER_SAVES_QUIET_MS,
  UPLOAD_AFTER_SAVES_MAX_WAIT_MS,
);

/**
 * Starts the waiting uploads, UPLOADS_AT_ONCE at a time: each one that ends
 * starts the next, unless saves have started again (then the next ones wait
 * until those pause). So the uploads after a run of saves never all start
 * together, and their work stays out of the way of the next saves.
 */
function startUploads(): void {
  while (uploadsRunning < UPLOADS_AT_ONCE && savedToUpload.length > 0 && !uploadsAfterSaves.pending()) {
    const qsoId = savedToUpload.shift()!;
    uploadsRunning += 1;
    // Nobody waits for this upload: a local-database failure inside it ends
    // in the page's handler of unhandled failures; cloud failures land in the row.
    void requestStep(qsoId).finally(() => {
      uploadsRunning -= 1;
      startUploads();
    });
  }
}

/**
 * Starts the upload of a saved QSO in the background, once the saves pause:
 * while the operator logs contacts back to back, the uploads' bookkeeping
 * stays out of the way of the next save, and goes up in one go after it.
 */
function uploadSoon(qsoId: string): void {
  // Offline (or signed out), a later pass takes it up.
  if (!cloudReachable()) return;
  savedToUpload.push(qsoId);
  uploadsAfterSaves.request();
}

/**
 * Stores several new QSOs of one activation in the queue with one write (in
 * the lane of the operator's saves, as saveQso), tells the listener once, and
 * leaves their uploads to start once the saves pause, as saveQso does.
 * Resolves once all of them are safe locally.
 */
export async function saveQsos(
  activationId: string,
  entries: ReadonlyArray<{ qsoId: string; qso: LoggerQso }>,
): Promise<void> {
  if (entries.length === 0) return;
  await upsertLocalQsos(
    entries.map((e) => ({ id: e.qsoId, activationId, qso: e.qso })),
    (await openLocalDatabase()).urgent,
  );
  notify();
  for (const e of entries) uploadSoon(e.qsoId);
}

/**
 * One upload attempt of a queued QSO: a step of that QSO, which uploads what
 * the queue holds for it when the step starts (the arguments name the QSO; the
 * stored row is what goes up). Offline it does nothing.
 */
export async function uploadQueuedQso(qsoId: string, _activationId?: string, _qso?: LoggerQso): Promise<void> {
  await requestStep(qsoId);
}

/**
 * One pass over every QSO the cloud is still missing something of, oldest
 * first, one step at a time. Returns at once while another pass runs or when
 * offline. The running flag is cleared and the listener told in every case; a
 * local-database failure ends the pass and reaches the caller.
 */
export async function syncPendingQsos(): Promise<void> {
  if (passRunning || !cloudReachable()) {
    return;
  }
  passRunning = true;
  try {
    for (const qsoId of await listQsosToSync()) {
      await requestStep(qsoId);
    }
  } finally {
    passRunning = false;
    notify();
  }
}

// ---------------------------------------------------------------------------
// Edit and delete from the list

/** Applies a recorded change in the background when the machine is online. */
function applySoon(qsoId: string): void {
  if (cloudReachable()) void requestStep(qsoId);
}

/**
 * Saves an edited QSO. The date, time and period are checked against the
 * activation the logger holds. What happens is decided from the stored QSO,
 * not from the listed one: a QSO not yet in the cloud changes only its queued
 * payload (its state stays, and the next pass uploads it); one that is in the
 * cloud, or whose upload is under way, is recorded as edited and its form
 * fields are applied to the cloud document in the background. The fields the
 * form does not own keep their stored values, the station included.
 */
export async function editQso(
  listed: ListedQso,
  qso: LoggerQso,
  compactDate: string,
  compactTime: string,
  activation: ActivationRecord,
): Promise<void> {
  if (checkQsoDateTime(compactDate, compactTime) !== null) {
    throw new Error(EDIT_DATE_TIME_INVALID_TEXT);
  }
  if (checkQsoInPeriod(activation, qsoInstant(compactDate, compactTime)) !== null) {
    throw new Error(EDIT_OUT_OF_PERIOD_TEXT);
  }
  const inCloud = await recordEdit({ id: listed.id, listed }, activation.id, qso);
  notify();
  if (inCloud) applySoon(listed.id);
}

/**
 * Deletes a listed QSO, decided from what is stored: the local row goes at
 * once; a QSO that is, or may be, in the cloud is recorded as deleted and its
 * document removed in the background (or when the link returns).
 */
export async function deleteQso(listed: ListedQso, activationId: string): Promise<void> {
  const inCloud = await recordDelete(listed.id, activationId);
  notify();
  if (inCloud) applySoon(listed.id);
}

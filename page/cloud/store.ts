// Thin generic helpers over Firestore lite and Functions, so that no folder
// other than this one needs the firebase packages.
import {
  Timestamp,
  deleteDoc,
  doc,
  serverTimestamp,
  setDoc,
  updateDoc,
  writeBatch,
  type DocumentData,
} from 'firebase/firestore/lite';
import { httpsCallable } from 'firebase/functions';
import type { ServerTimeSentinel, TimestampLike } from './records';
import { cloudServices } from './services';

/** The store accepts at most 500 writes per commit; we keep one below that. */
export const MAX_BATCH_WRITES = 499;

export interface BatchWrite {
  kind: 'set' | 'update' | 'delete';
  /** Document path such as "activaciones/A1/qsos/Q1". */
  path: string;
  data?: Record<string, unknown>;
}

function documentAt(path: string) {
  return doc(cloudServices().db, path);
}

/** Writes the whole document at the path, replacing any document there. */
export async function setDocument(path: string, data: Record<string, unknown>): Promise<void> {
  await setDoc(documentAt(path), data as DocumentData);
}

/** Updates named fields of an existing document; fails with "not-found" when it is absent. */
export async function updateDocument(path: string, data: Record<string, unknown>): Promise<void> {
  await updateDoc(documentAt(path), data as DocumentData);
}

export async function deleteDocument(path: string): Promise<void> {
  await deleteDoc(documentAt(path));
}

/** Applies all writes in one commit: all of them take effect, or none. */
export async function commitBatch(writes: readonly BatchWrite[]): Promise<void> {
  if (writes.length > MAX_BATCH_WRITES) {
    throw new RangeError(`A batch holds at most ${MAX_BATCH_WRITES} writes, got ${writes.length}`);
  }
  if (writes.length === 0) {
    return;
  }
  const batch = writeBatch(cloudServices().db);
  for (const write of writes) {
    const ref = documentAt(write.path);
    switch (write.kind) {
      case 'set':
        batch.set(ref, (write.data ?? {}) as DocumentData);
        break;
      case 'update':
        batch.update(ref, (write.data ?? {}) as DocumentData);
        break;
      case 'delete':
        batch.delete(ref);
        break;
      default:
        throw new Error(`Unknown batch write kind: ${String((write as { kind: unknown }).kind)}`);
    }
  }
  await batch.commit();
}

/**
 * Calls a callable Cloud Function in the services' region and returns its
 * result. Without data the function receives null.
 */
export async function callFunction<T = unknown>(name: string, data?: unknown): Promise<T> {
  const callable = httpsCallable<unknown, T>(cloudServices().functions, name);
  const answer = await callable(data === undefined ? null : data);
  return answer.data;
}

/** The server-timestamp placeholder: the store's clock fills the field. */
export function serverTime(): ServerTimeSentinel {
  return serverTimestamp() as unknown as ServerTimeSentinel;
}

/** A store timestamp of the given instant. */
export function timestampFromDate(date: Date): TimestampLike {
  return Timestamp.fromDate(date);
}

// The cloud data model as this client uses it: document paths, record
// factories, the generic document operations, the named reads of the other
// parts, QSO ids and QSO ordering. Store failures reach callers unchanged.
import {
  addDoc,
  collection,
  doc,
  getDoc,
  getDocs,
  limit,
  orderBy,
  query,
  runTransaction,
  setDoc,
  where,
  type DocumentData,
  type QueryConstraint,
  type WhereFilterOp,
} from 'firebase/firestore/lite';
import type {
  ActivationRecord,
  CollaboratorRecord,
  EntityRecord,
  QsoData,
  QsoRecord,
  UserProfile,
  UserProfileData,
  WithId,
} from './records';
import { randomBytes } from '../platform';
import { cloudServices } from './services';
import { callFunction, serverTime } from './store';
import { instantOf } from './time';

export type * from './records';

// ---------------------------------------------------------------- paths

export const USERS = 'usuarios';
export const ACTIVATIONS = 'activaciones';
export const ENTITIES = 'entidades';
export const PLATFORM_FLAGS_PATH = 'configuracionPlataforma/flags';

export const paths = {
  user: (uid: string) => `${USERS}/${uid}`,
  activation: (activationId: string) => `${ACTIVATIONS}/${activationId}`,
  collaborators: (activationId: string) => `${ACTIVATIONS}/${activationId}/colaboradores`,
  qsos: (activationId: string) => `${ACTIVATIONS}/${activationId}/qsos`,
  qso: (activationId: string, qsoId: string) => `${ACTIVATIONS}/${activationId}/qsos/${qsoId}`,
  adifImports: (activationId: string) => `${ACTIVATIONS}/${activationId}/importacionesAdif`,
  adifImport: (activationId: string, batchId: string) => `${ACTIVATIONS}/${activationId}/importacionesAdif/${batchId}`,
  entity: (entityId: string) => `${ENTITIES}/${entityId}`,
  rosters: (entityId: string) => `${ENTITIES}/${entityId}/operadoresIndicativo`,
  roster: (entityId: string, uid: string) => `${ENTITIES}/${entityId}/operadoresIndicativo/${uid}`,
  platformFlags: () => PLATFORM_FLAGS_PATH,
} as const;

// ---------------------------------------------------------------- factories

/** A new user profile; overrides are applied last. */
export function buildUserProfile(
  uid: string,
  email: string | null | undefined,
  callsign: string | null | undefined,
  overrides: Partial<UserProfileData> = {},
): UserProfileData {
  return {
    uid,
    indicativo: (callsign ?? '').trim().toUpperCase(),
    email: (email ?? '').trim().toLowerCase(),
    nombre_completo: null,
    pais: null,
    grid: null,
    zona_cq: null,
    zona_itu: null,
    telefono: null,
    descripcion: null,
    roles: ['cazador'],
    estado: 'pendiente',
    estado_organizador: 'sin_solicitud',
    avatar_url: null,
    avatar_qrz_url: null,
    cupos: null,
    planId: null,
    creadoEn: serverTime(),
    actualizadoEn: null,
    ...overrides,
  };
}

/** A new QSO document's fields with the factory's defaults; overrides are applied last. */
export function buildQsoRecord(
  hunterCallsign: string,
  activatorCallsign: string,
  band: string,
  mode: string,
  registeringUid: string,
  overrides: Partial<QsoData> = {},
): QsoData {
  return {
    indicativoCazador: hunterCallsign.trim().toUpperCase(),
    indicativoActivador: activatorCallsign.trim().toUpperCase(),
    banda: band,
    modo: mode,
    fecha: null,
    hora: '',
    rstEnviado: '59',
    rstRecibido: '59',
    gridsquare: null,
    pais: null,
    zonaCQ: null,
    frecuencia: '',
    nombreCazador: '',
    estado: 'pendiente',
    registradoPorUid: registeringUid,
    creadoPorIndicativo: null,
    creadoDesdePerfilTipo: null,
    creadoDesdePerfilId: null,
    creadoDesdePerfilIndicativo: null,
    creadoDesdePerfilNombre: null,
    fuenteImportacion: 'manual',
    importBatchId: null,
    importadoPorUid: null,
    nombreArchivo: null,
    cantidadTotalArchivo: null,
    creadoEn: null,
    actualizadoEn: null,
    duplicateKey: null,
    duplicateKeyVersion: null,
    duplicateGroupKey: null,
    ...overrides,
  };
}

// ---------------------------------------------------------------- generic operations

/** Ids come from outside (the cloud, the user's choice); one may never reach another path. */
function checkedId(id: string): string {
  if (typeof id !== 'string' || id === '' || id.includes('/')) {
    throw new Error(`Invalid document id: ${JSON.stringify(id)}`);
  }
  return id;
}

export type QueryEntry =
  | { kind: 'where'; field: string; op: WhereFilterOp; value: unknown }
  | { kind: 'orderBy'; field: string; direction?: 'asc' | 'desc' }
  | { kind: 'limit'; count: number };

/** Query-entry builders, so callers need not spell the object shapes. */
export const whereField = (field: string, op: WhereFilterOp, value: unknown): QueryEntry => ({
  kind: 'where',
  field,
  op,
  value,
});
export const orderByField = (field: string, direction: 'asc' | 'desc' = 'asc'): QueryEntry => ({
  kind: 'orderBy',
  field,
  direction,
});
export const limitTo = (count: number): QueryEntry => ({ kind: 'limit', count });

/**
 * Writes a copy of data with `creadoEn` set to server time: at the given id
 * (replacing any document there), or at a new automatic id. Returns the id.
 */
export async function createDocument(
  collectionPath: string,
  data: Record<string, unknown>,
  id?: string,
): Promise<string> {
  const { db } = cloudServices();
  const copy: DocumentData = { ...data, creadoEn: serverTime() };
  if (id !== undefined) {
    await setDoc(doc(db, collectionPath, checkedId(id)), copy);
    return id;
  }
  const ref = await addDoc(collection(db, collectionPath), copy);
  return ref.id;
}

/**
 * Creates the document with this id (with `creadoEn` set by the server) unless
 * it exists, in one transaction: of two clients creating it at the same time,
 * one writes it and the other reads what the first wrote. Gives the existing
 * document's id and fields, or null when this call created it.
 */
export async function createDocumentIfAbsent<T = Record<string, unknown>>(
  collectionPath: string,
  data: Record<string, unknown>,
  id: string,
): Promise<WithId<T> | null> {
  const { db } = cloudServices();
  const ref = doc(db, collectionPath, checkedId(id));
  return runTransaction(db, async (transaction) => {
    const snapshot = await transaction.get(ref);
    if (snapshot.exists()) {
      return { ...(snapshot.data() as T), id: snapshot.id };
    }
    transaction.set(ref, { ...data, creadoEn: serverTime() });
    return null;
  });
}

/** The document's id and fields, or null when it does not exist. */
export async function readDocument<T = Record<string, unknown>>(
  collectionPath: string,
  id: string,
): Promise<WithId<T> | null> {
  const snapshot = await getDoc(doc(cloudServices().db, collectionPath, checkedId(id)));
  if (!snapshot.exists()) {
    return null;
  }
  return { ...(snapshot.data() as T), id: snapshot.id };
}

function toConstraint(entry: QueryEntry): QueryConstraint | null {
  switch (entry?.kind) {
    case 'where':
      return where(entry.field, entry.op, entry.value);
    case 'orderBy':
      return orderBy(entry.field, entry.direction ?? 'asc');
    case 'limit':
      return limit(entry.count);
    default:
      return null;
  }
}

/** The documents of one collection that match the entries, in the store's order. */
export async function queryDocuments<T = Record<string, unknown>>(
  collectionPath: string,
  entries: readonly QueryEntry[] = [],
): Promise<WithId<T>[]> {
  const constraints = entries.map(toConstraint).filter((c): c is QueryConstraint => c !== null);
  const snapshot = await getDocs(query(collection(cloudServices().db, collectionPath), ...constraints));
  return snapshot.docs.map((d) => ({ ...(d.data() as T), id: d.id }));
}

// ---------------------------------------------------------------- named reads

export function loadProfile(uid: string): Promise<UserProfile | null> {
  return readDocument<UserProfileData>(USERS, uid);
}

export function loadActivation(activationId: string): Promise<ActivationRecord | null> {
  return readDocument<ActivationRecord>(ACTIVATIONS, activationId);
}

export async function loadEntity(entityId: string): Promise<EntityRecord | null> {
  if (!entityId) {
    return null;
  }
  return readDocument<EntityRecord>(ENTITIES, entityId);
}

export function listPersonalActivations(uid: string): Promise<ActivationRecord[]> {
  return queryDocuments<ActivationRecord>(ACTIVATIONS, [
    whereField('organizadorUid', '==', uid),
    whereField('entidadId', '==', null),
    orderByField('creadoEn', 'desc'),
  ]);
}

export function listEntityActivations(entityId: string): Promise<ActivationRecord[]> {
  return queryDocuments<ActivationRecord>(ACTIVATIONS, [
    whereField('entidadId', '==', entityId),
    orderByField('creadoEn', 'desc'),
  ]);
}

/** The entity's co-organised activations; ids that fail to load or no longer exist are skipped. */
export async function listCoorganisedActivations(entityId: string): Promise<ActivationRecord[]> {
  const entity = await loadEntity(entityId);
  const ids = Array.isArray(entity?.activacionesCoorganizadas) ? entity.activacionesCoorganizadas : [];
  const loads = await Promise.allSettled(
    ids.filter((id): id is string => typeof id === 'string' && id !== '').map((id) => loadActivation(id)),
  );
  return loads.flatMap((outcome) => (outcome.status === 'fulfilled' && outcome.value ? [outcome.value] : []));
}

export const LIST_COLLABORATED_FUNCTION = 'listarActivacionesColaboradas';

/**
 * The activations the user collaborates in, as the platform's function lists
 * them. A failure of the call or of any load fails the whole read; ids that
 * no longer name an activation are dropped.
 */
export async function listCollaboratedActivations(): Promise<ActivationRecord[]> {
  const result = await callFunction<{ activaciones?: unknown } | null>(LIST_COLLABORATED_FUNCTION);
  const entries = Array.isArray(result?.activaciones) ? result.activaciones : [];
  const ids = entries
    .map((entry) => (typeof entry === 'object' && entry !== null ? (entry as { id?: unknown }).id : undefined))
    .filter((id): id is string => typeof id === 'string' && id !== '');
  const records = await Promise.all(ids.map((id) => loadActivation(id)));
  return records.flatMap((record, i) => (record ? [{ ...record, id: ids[i] as string }] : []));
}

export async function listAdministeredEntities(uid: string): Promise<EntityRecord[]> {
  if (!uid) {
    return [];
  }
  return queryDocuments<EntityRecord>(ENTITIES, [whereField('admins', 'array-contains', uid)]);
}

/** Fills the defaults of absent collaborator fields; stored values win. */
export function withCollaboratorDefaults(stored: WithId<Record<string, unknown>>): CollaboratorRecord {
  return {
    uid: null,
    entidadId: null,
    estado: 'confirmado',
    operadoresUids: [],
    ...stored,
    indicativo: typeof stored.indicativo === 'string' ? stored.indicativo : '',
  } as CollaboratorRecord;
}

export async function listCollaborators(activationId: string): Promise<CollaboratorRecord[]> {
  const stored = await queryDocuments(paths.collaborators(activationId), [orderByField('creadoEn', 'asc')]);
  return stored.map(withCollaboratorDefaults);
}

function withoutDeleted(qsos: QsoRecord[]): QsoRecord[] {
  return qsos.filter((qso) => qso.estado !== 'eliminado');
}

export async function listActivationQsos(activationId: string): Promise<QsoRecord[]> {
  const qsos = await queryDocuments<QsoRecord>(paths.qsos(activationId));
  return sortQsosNewestFirst(withoutDeleted(qsos));
}

export async function listStationQsos(activationId: string, callsign: string): Promise<QsoRecord[]> {
  const station = (callsign ?? '').trim().toUpperCase();
  if (station === '') {
    return [];
  }
  const qsos = await queryDocuments<QsoRecord>(paths.qsos(activationId), [
    whereField('indicativoActivador', '==', station),
  ]);
  return sortQsosNewestFirst(withoutDeleted(qsos));
}

/**
 * The activation's QSOs (every station, deleted ones included) whose
 * `actualizadoEn` is later than `after`, oldest change first: what changed in
 * the cloud since the newest change last seen. One range filter on one field,
 * which the store indexes by itself; documents without the field are not
 * returned (a full read finds them).
 */
export function listQsosUpdatedAfter(activationId: string, after: unknown): Promise<QsoRecord[]> {
  return queryDocuments<QsoRecord>(paths.qsos(activationId), [whereField('actualizadoEn', '>', after)]);
}

// ---------------------------------------------------------------- ids and ordering

const ID_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
export const QSO_ID_LENGTH = 20;
// Bytes at or above 248 (= 4 × 62) are thrown away, so every character is equally likely.
const ACCEPTED_BYTE_LIMIT = 256 - (256 % ID_ALPHABET.length);

/**
 * A new document id for the activation's `qsos` collection, made on this
 * client in the store's own form: 20 characters drawn uniformly from A–Z, a–z, 0–9.
 */
export function newQsoId(_activationId?: string): string {
  let id = '';
  while (id.length < QSO_ID_LENGTH) {
    for (const byte of randomBytes(QSO_ID_LENGTH * 2)) {
      if (byte < ACCEPTED_BYTE_LIMIT && id.length < QSO_ID_LENGTH) {
        id += ID_ALPHABET[byte % ID_ALPHABET.length];
      }
    }
  }
  return id;
}

export interface SortableQso {
  fecha?: unknown;
  hora?: unknown;
}

const dayOf = (qso: SortableQso): number => instantOf(qso.fecha)?.getTime() ?? 0;
const timeOf = (qso: SortableQso): string => (typeof qso.hora === 'string' ? qso.hora : '');

/** Negative when `a` comes first newest first (a later day, or the same day and a later `hora`), 0 when tied. */
export function compareQsosNewestFirst(a: SortableQso, b: SortableQso): number {
  const byDay = dayOf(b) - dayOf(a);
  if (byDay !== 0) {
    return byDay;
  }
  const ta = timeOf(a);
  const tb = timeOf(b);
  return ta === tb ? 0 : ta < tb ? 1 : -1;
}

/** Sorts in place, newest first: by `fecha` (missing = epoch), then by `hora` text. Returns the list. */
export function sortQsosNewestFirst<T extends SortableQso>(qsos: T[]): T[] {
  return qsos.sort(compareQsosNewestFirst);
}

function present(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The name shown as an activation's organiser. */
export function organiserName(
  activation: Pick<ActivationRecord, 'entidadId' | 'nombreEntidad' | 'organizadorIndicativo'>,
  entity: Pick<EntityRecord, 'nombre'> | null | undefined,
): string {
  if (present(activation.entidadId)) {
    return present(entity?.nombre) ?? present(activation.nombreEntidad) ?? 'Organización';
  }
  return present(activation.organizadorIndicativo) ?? 'Organizador';
}

// The cloud documents as this client reads and writes them. Types only: no
// firebase import, so every folder can name them.

/** A stored timestamp as the store hands it back (firebase Timestamp). */
export interface TimestampLike {
  toDate(): Date;
  toMillis(): number;
}

/** A store timestamp that lost its class on the way (JSON, a structured copy). */
export interface TimestampFields {
  seconds: number;
  nanoseconds?: number;
}

/**
 * A date value as read: a store timestamp (or its bare fields), or (from the
 * local queue) a Date, ISO text or epoch milliseconds. cloud/time.ts's
 * instantOf reads every one of them.
 */
export type CloudTime = TimestampLike | TimestampFields | Date | string | number;

/** The store's server-timestamp placeholder (see serverTime() in store.ts). */
export interface ServerTimeSentinel {
  isEqual(other: never): boolean;
}

/** A written time field: a value, the server-time placeholder, or null. */
export type WrittenTime = CloudTime | ServerTimeSentinel | null;

/** A document as read: its id together with every stored field. */
export type WithId<T> = T & { id: string };

/** The signed-in account as the page reads it (Authentication's user carries more). */
export interface SessionUser {
  uid: string;
  email: string | null;
}

export type UserState = 'pendiente' | 'activo';

/** usuarios/{uid} */
export interface UserProfileData {
  uid: string;
  indicativo: string;
  email: string;
  nombre_completo: string | null;
  pais: string | null;
  grid: string | null;
  zona_cq: number | string | null;
  zona_itu: number | string | null;
  telefono: string | null;
  descripcion: string | null;
  roles: string[];
  estado: UserState | string;
  estado_organizador: string;
  avatar_url: string | null;
  avatar_qrz_url: string | null;
  cupos: unknown;
  planId: string | null;
  creadoEn: WrittenTime;
  actualizadoEn: WrittenTime;
}
export type UserProfile = WithId<UserProfileData>;

/** activaciones/{activationId}; read only, so every field may be absent. */
export interface ActivationRecord {
  id: string;
  nombre?: string;
  estado?: string;
  entidadId?: string | null;
  organizadorUid?: string;
  organizadorIndicativo?: string;
  nombreEntidad?: string;
  fechaInicio?: CloudTime | null;
  fechaFin?: CloudTime | null;
  horaInicio?: string;
  horaFin?: string;
  creadoEn?: CloudTime | null;
  [field: string]: unknown;
}

/** entidades/{entityId} */
export interface EntityRecord {
  id: string;
  nombre?: string;
  estado?: string;
  indicativo?: string;
  admins?: string[];
  activacionesCoorganizadas?: unknown;
  indicativosConRosterExplicito?: unknown;
  [field: string]: unknown;
}

/** activaciones/{activationId}/colaboradores/{id}, completed with the reader's defaults. */
export interface CollaboratorRecord {
  id: string;
  indicativo: string;
  uid: string | null;
  entidadId: string | null;
  estado: string;
  operadoresUids: string[];
  creadoEn?: CloudTime | null;
  [field: string]: unknown;
}

/** entidades/{entityId}/operadoresIndicativo/{uid} */
export interface OperatorRosterRecord {
  id: string;
  estado?: string;
  indicativosAutorizados?: unknown;
  [field: string]: unknown;
}

/** configuracionPlataforma/flags */
export interface PlatformFlags {
  id: string;
  exigirRosterOperadores?: unknown;
  [field: string]: unknown;
}

export type QsoState = 'pendiente' | 'eliminado' | 'duplicado';

/** activaciones/{activationId}/qsos/{qsoId} as written. */
export interface QsoData {
  indicativoCazador: string;
  indicativoActivador: string;
  banda: string;
  modo: string;
  fecha: CloudTime | null;
  hora: string;
  rstEnviado: string;
  rstRecibido: string;
  gridsquare: string | null;
  pais: string | null;
  zonaCQ: number | null;
  frecuencia: string;
  nombreCazador: string;
  localidad?: string;
  estado: QsoState | string;
  registradoPorUid: string;
  creadoPorIndicativo: string | null;
  creadoDesdePerfilTipo: string | null;
  creadoDesdePerfilId: string | null;
  creadoDesdePerfilIndicativo: string | null;
  creadoDesdePerfilNombre: string | null;
  fuenteImportacion: string;
  importBatchId: string | null;
  importadoPorUid: string | null;
  nombreArchivo: string | null;
  cantidadTotalArchivo: number | null;
  creadoEn: WrittenTime;
  actualizadoEn: WrittenTime;
  duplicateKey: null;
  duplicateKeyVersion: null;
  duplicateGroupKey: null;
  duplicadoDeQsoId?: string | null;
  /** The program that logged a QSO received by the desktop logger (WSJT-X, JTDX, …); absent otherwise. */
  programaOrigen?: string;
}

/** A QSO document as read; other clients may have stored more fields. */
export type QsoRecord = WithId<Partial<QsoData>> & { [field: string]: unknown };

/** activaciones/{activationId}/importacionesAdif/{importBatchId} */
export interface AdifImportRecord {
  activacionId: string;
  importBatchId: string;
  tipo: 'adif';
  nombreArchivo: string | null;
  subidoPorUid: string;
  indicativoColaborador: string | null;
  creadoEn: WrittenTime;
  estado: 'procesado';
  totalDetectados: number;
  totalBruto: number;
  importados: number;
  actualizados: number;
  duplicadosInternos: number;
  duplicadosExistentes: number;
  rechazados: number;
  rechazadosSinActivador: number;
  rechazadosNoAutorizado: number;
  rechazadosIndicativoInvalido: number;
  noDeduplicables: number;
  corregidos: number;
  danados: number;
  fueraDePeriodo: number;
  fueraDePeriodoAntes: number;
  fueraDePeriodoDespues: number;
  fechaHoraInvalida: number;
  fechaQSOInvalida: number;
  horaQSOInvalida: number;
  rechazadosMuestra: unknown[];
  danadosMuestra: unknown[];
  fueraDePeriodoMuestra: unknown[];
  fechaHoraInvalidaMuestra: unknown[];
  duplicadosMuestra: unknown[];
}

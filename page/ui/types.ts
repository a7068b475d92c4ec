// The shapes of the cloud and local records as the views read them. Only the
// fields the views use are named; the records carry more.

import type { LoggerQso as QueuedQso } from '../local/sync';

/** A signed-in account as the session observer reports it. */
export interface SessionUser {
  uid: string;
  email: string | null;
}

export interface ProfileLike {
  indicativo?: string | null;
}

/** An activation document (its id plus its stored fields). */
export interface ActivationLike {
  id: string;
  nombre?: string | null;
  estado?: string | null;
  entidadId?: string | null;
  organizadorUid?: string | null;
  organizadorIndicativo?: string | null;
  nombreEntidad?: string | null;
  fechaInicio?: unknown;
  fechaFin?: unknown;
  horaInicio?: string | null;
  horaFin?: string | null;
  [field: string]: unknown;
}

export interface EntityLike {
  id: string;
  nombre?: string | null;
  [field: string]: unknown;
}

export interface CollaboratorLike {
  id?: string;
  indicativo?: string | null;
  [field: string]: unknown;
}

/** One card of the activation list. */
export interface ActivationEntry {
  id: string;
  act: ActivationLike;
  colaboradores: CollaboratorLike[];
  autorizados: Set<string>;
  estado: string;
  organizaNombre: string;
}

/** One row of the QSO list: the QSO's fields plus its id and queue state. */
export interface QsoListItem {
  id: string;
  estadoSync: string;
  indicativoCazador?: string | null;
  indicativoActivador?: string | null;
  banda?: string | null;
  modo?: string | null;
  fecha?: unknown;
  hora?: string | null;
  frecuencia?: string | null;
  rstEnviado?: string | null;
  rstRecibido?: string | null;
  nombreCazador?: string | null;
  pais?: string | null;
  localidad?: string | null;
  gridsquare?: string | null;
  estado?: string | null;
  [field: string]: unknown;
}

/** The QSO the form hands to the local queue: the queue's record with the values the form always fills. */
export interface LoggerQso extends QueuedQso {
  creadoDesdePerfilTipo: 'personal';
  creadoDesdePerfilId: null;
  creadoDesdePerfilIndicativo: null;
  creadoDesdePerfilNombre: null;
  fecha: Date;
  zonaCQ: null;
  fuenteImportacion: 'logger';
}

/** The one CAT connection object, as the views outside the CAT panel use it. */
export interface CatConnection {
  disconnect(motivo: string): Promise<void>;
}

// The views' own shapes, built from the cloud's records (cloud/records.ts),
// which are declared there once.
import type { ActivationRecord, CollaboratorRecord, QsoRecord } from '../cloud/records';

/** One card of the activation list. */
export interface ActivationEntry {
  id: string;
  act: ActivationRecord;
  colaboradores: CollaboratorRecord[];
  autorizados: Set<string>;
  estado: string;
  organizaNombre: string;
}

/** One row of the QSO list: the QSO's fields plus its id and queue state. */
export type QsoListItem = QsoRecord & { estadoSync: string };

/** The one CAT connection object, as the views outside the CAT panel use it. */
export interface CatConnection {
  disconnect(motivo: string): Promise<void>;
}

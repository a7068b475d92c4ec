// The inbox of QSOs that WSJT-X or JTDX logged while no activation could take
// them (none open, a station not authorised, another "my call"): nothing
// received is lost. Each waits in the local table qsos_en_espera under the id
// it will have as a QSO, so that accepting it twice still makes one QSO,
// until the operator accepts it into an activation or discards it.

import { openLocalDatabase } from '../local/database';
import type { WsjtxContact } from './mapping';

export interface WaitingQso {
  /** The QSO id it is saved under when accepted. */
  id: string;
  programa: string;
  /** What the message said; null when the stored text cannot be read (it can only be discarded). */
  contacto: WsjtxContact | null;
  /** ISO-8601 UTC with milliseconds. */
  recibidoEn: string;
}

interface WaitingRow {
  id: string;
  programa: string;
  contacto_json: string;
  recibido_en: string;
}

function readContact(text: string): WsjtxContact | null {
  try {
    const value = JSON.parse(text) as Record<string, unknown> | null;
    if (value === null || typeof value !== 'object' || typeof value.indicativoCazador !== 'string') {
      return null;
    }
    const inicio = typeof value.inicio === 'string' ? new Date(value.inicio) : null;
    return { ...(value as unknown as WsjtxContact), inicio: inicio && !Number.isNaN(inicio.getTime()) ? inicio : null };
  } catch {
    return null;
  }
}

/** Keeps a received contact until the operator decides; the same id twice keeps the first. */
export async function addWaitingQso(id: string, contact: WsjtxContact, receivedAt: Date): Promise<void> {
  const db = await openLocalDatabase();
  await db.execute(
    'INSERT INTO qsos_en_espera (id, programa, contacto_json, recibido_en) VALUES ($1, $2, $3, $4) ON CONFLICT(id) DO NOTHING',
    [id, contact.programa, JSON.stringify(contact), receivedAt.toISOString()],
  );
}

/** Every waiting QSO, the oldest first. */
export async function listWaitingQsos(): Promise<WaitingQso[]> {
  const db = await openLocalDatabase();
  const rows = await db.select<WaitingRow>(
    'SELECT id, programa, contacto_json, recibido_en FROM qsos_en_espera ORDER BY recibido_en, id',
    [],
  );
  return rows.map((row) => ({
    id: row.id,
    programa: row.programa,
    contacto: readContact(row.contacto_json),
    recibidoEn: row.recibido_en,
  }));
}

/** Removes a waiting QSO (accepted or discarded); an id without a row changes nothing. */
export async function removeWaitingQso(id: string): Promise<void> {
  const db = await openLocalDatabase();
  await db.execute('DELETE FROM qsos_en_espera WHERE id = $1', [id]);
}

// The inbox on real SQLite through the SQL-service double, after the schema
// migrations have created its table.
import { beforeEach, describe, expect, it } from 'vitest';
import { SqlDouble } from '../test-support/sqlDouble';
import { freshLocalDatabase } from '../local/testFixtures';
import { addWaitingQso, listWaitingQsos, removeWaitingQso } from './inbox';
import type { WsjtxContact } from './mapping';

function contact(changes: Partial<WsjtxContact> = {}): WsjtxContact {
  return {
    programa: 'WSJT-X',
    origen: 'qso_logged',
    indicativoCazador: 'EA4XYZ',
    inicio: new Date('2024-05-01T13:45:07.123Z'),
    fecha: '2024-05-01',
    hora: '13:45',
    banda: '20m',
    modo: 'FT8',
    frecuencia: '14.074',
    rstEnviado: '-10',
    rstRecibido: '-07',
    gridsquare: 'IN80',
    nombreCazador: 'Juan',
    miIndicativo: 'QZ1DEM',
    ...changes,
  };
}

let sql: SqlDouble;

beforeEach(async () => {
  sql = await freshLocalDatabase(new SqlDouble());
});

describe('inbox of waiting QSOs', () => {
  it('keeps contacts oldest first and gives them back whole, the date included', async () => {
    await addWaitingQso(
      'b',
      contact({ indicativoCazador: 'K1ABC', programa: 'JTDX' }),
      new Date('2024-05-01T13:50:00Z'),
    );
    await addWaitingQso('a', contact(), new Date('2024-05-01T13:46:00Z'));
    const waiting = await listWaitingQsos();
    expect(waiting.map((w) => [w.id, w.programa, w.recibidoEn])).toEqual([
      ['a', 'WSJT-X', '2024-05-01T13:46:00.000Z'],
      ['b', 'JTDX', '2024-05-01T13:50:00.000Z'],
    ]);
    expect(waiting[0]!.contacto).toEqual(contact());
  });

  it('keeps the first of two adds with one id, and removes by id', async () => {
    await addWaitingQso('a', contact(), new Date('2024-05-01T13:46:00Z'));
    await addWaitingQso('a', contact({ indicativoCazador: 'K1ABC' }), new Date('2024-05-01T13:47:00Z'));
    expect((await listWaitingQsos()).map((w) => w.contacto?.indicativoCazador)).toEqual(['EA4XYZ']);
    await removeWaitingQso('a');
    await removeWaitingQso('no-such-id');
    expect(await listWaitingQsos()).toEqual([]);
  });

  it('reads an unreadable stored contact as null, so that it can still be discarded', async () => {
    sql.db
      .prepare('INSERT INTO qsos_en_espera (id, programa, contacto_json, recibido_en) VALUES (?, ?, ?, ?)')
      .run('x', 'WSJT-X', '{not json', '2024-05-01T13:46:00.000Z');
    expect(await listWaitingQsos()).toEqual([
      { id: 'x', programa: 'WSJT-X', contacto: null, recibidoEn: '2024-05-01T13:46:00.000Z' },
    ]);
  });
});

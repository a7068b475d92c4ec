// Patching the station's cloud QSOs from the changes read gives what applying
// them by id and sorting the whole list again gives, ties included.
import { describe, expect, it } from 'vitest';
import { sortQsosNewestFirst } from '../../cloud/model';
import type { CloudQso } from './qsoList';
import { patchCloudQsos } from './qsoListCloud';

const STATION = 'LU0VAR';

/** The changes applied by id (new ones after the rest), then a stable sort of the whole list. */
function sortedAgain(list: readonly CloudQso[], changed: readonly CloudQso[]): CloudQso[] {
  const byId = new Map(list.map((qso) => [qso.id, qso]));
  for (const qso of changed) {
    if (qso.estado === 'eliminado' || qso.indicativoActivador !== STATION) byId.delete(qso.id);
    else byId.set(qso.id, qso);
  }
  return sortQsosNewestFirst([...byId.values()] as Array<CloudQso & { fecha?: unknown }>);
}

describe('patchCloudQsos', () => {
  it('equals applying the changes and sorting again, over a random walk with many ties', () => {
    let seed = 11;
    const random = (n: number): number => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 16) % n;
    };
    const days = [new Date('2026-12-14T00:00:00Z'), new Date('2026-12-15T00:00:00Z'), undefined];
    const qso = (id: string): CloudQso => ({
      id,
      fecha: days[random(3)],
      hora: ['10:00', '10:01', '11:30'][random(3)],
      indicativoActivador: random(8) === 0 ? 'LU9XX' : STATION,
      estado: random(10) === 0 ? 'eliminado' : 'valido',
      n: random(1000),
    });
    let list = sortedAgain(
      [],
      Array.from({ length: 30 }, (_, i) => qso(`q${i}`)),
    );
    let next = 30;
    for (let step = 0; step < 300; step += 1) {
      const changed = Array.from({ length: 1 + random(3) }, () =>
        random(2) === 0 ? qso(`q${next++}`) : qso(`q${random(next)}`),
      );
      const expected = sortedAgain(list, changed);
      list = patchCloudQsos(list, changed, STATION);
      expect(list).toEqual(expected);
    }
    expect(list.length).toBeGreaterThan(30);
  });
});

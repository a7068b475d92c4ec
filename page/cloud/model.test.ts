// The parts of the data model that need no store: factories, ids, ordering
// and names. The reads and writes are tested against localcloud in
// model.cloud.test.ts.
import { describe, expect, it, vi } from 'vitest';
import {
  buildQsoRecord,
  buildUserProfile,
  newQsoId,
  organiserName,
  sortQsosNewestFirst,
  withCollaboratorDefaults,
} from './model';

describe('buildUserProfile', () => {
  it('normalises call sign and e-mail and fills the creation defaults', () => {
    const profile = buildUserProfile('u1', '  Ana@Example.COM ', ' lu1abc ');
    expect(profile).toMatchObject({
      uid: 'u1',
      indicativo: 'LU1ABC',
      email: 'ana@example.com',
      nombre_completo: null,
      roles: ['cazador'],
      estado: 'pendiente',
      estado_organizador: 'sin_solicitud',
      actualizadoEn: null,
      pais: null,
      planId: null,
    });
    expect(profile.creadoEn).not.toBeNull(); // the server-time placeholder
  });

  it('applies overrides last and tolerates a missing e-mail', () => {
    const profile = buildUserProfile('u1', null, '', { estado: 'activo', indicativo: 'raw' });
    expect(profile.email).toBe('');
    expect(profile.estado).toBe('activo');
    expect(profile.indicativo).toBe('raw');
  });
});

describe('buildQsoRecord', () => {
  it('has the factory defaults and upper-cases both call signs', () => {
    const qso = buildQsoRecord(' lu2xyz ', 'qz1dem ', '20m', 'SSB', 'uid-1');
    expect(qso).toMatchObject({
      indicativoCazador: 'LU2XYZ',
      indicativoActivador: 'QZ1DEM',
      banda: '20m',
      modo: 'SSB',
      fecha: null,
      hora: '',
      rstEnviado: '59',
      rstRecibido: '59',
      frecuencia: '',
      nombreCazador: '',
      estado: 'pendiente',
      registradoPorUid: 'uid-1',
      fuenteImportacion: 'manual',
      creadoEn: null,
      actualizadoEn: null,
      duplicateKey: null,
    });
    expect('localidad' in qso).toBe(false);
  });

  it('lets overrides win', () => {
    expect(buildQsoRecord('a1a', 'b1b', '', '', 'u', { fuenteImportacion: 'adif', rstEnviado: '57' })).toMatchObject({
      fuenteImportacion: 'adif',
      rstEnviado: '57',
    });
  });
});

describe('withCollaboratorDefaults', () => {
  it.each([
    [
      'an empty document',
      { id: 'c1' },
      { uid: null, entidadId: null, estado: 'confirmado', operadoresUids: [], indicativo: '' },
    ],
    [
      'stored values',
      { id: 'c1', indicativo: 'LU1AAA', uid: 'u', entidadId: 'e', estado: 'pendiente', operadoresUids: ['x'] },
      { uid: 'u', entidadId: 'e', estado: 'pendiente', operadoresUids: ['x'], indicativo: 'LU1AAA' },
    ],
  ])('completes %s', (_name, stored, expected) => {
    expect(withCollaboratorDefaults(stored)).toEqual({ id: 'c1', ...expected });
  });
});

describe('newQsoId', () => {
  it('makes 20 characters of A–Z, a–z and 0–9', () => {
    for (let i = 0; i < 200; i++) {
      expect(newQsoId('act')).toMatch(/^[A-Za-z0-9]{20}$/);
    }
  });

  it('discards bytes that would bias the alphabet', () => {
    // 248..255 would map onto the first eight characters a second time.
    const bytes = [255, 248, 0, 61, 247, ...Array.from({ length: 40 }, (_, i) => i)];
    const spy = vi.spyOn(globalThis.crypto, 'getRandomValues').mockImplementation((array) => {
      const view = array as Uint8Array;
      view.set(bytes.splice(0, view.length));
      return array;
    });
    try {
      const id = newQsoId();
      expect(id.slice(0, 3)).toBe('A99'); // 0 → A, 61 → 9, 247 → 247 % 62 = 61 → 9
      expect(id).toHaveLength(20);
    } finally {
      spy.mockRestore();
    }
  });

  it('spreads characters evenly', () => {
    const counts = new Map<string, number>();
    const ids = 2000;
    for (let i = 0; i < ids; i++) {
      for (const c of newQsoId()) {
        counts.set(c, (counts.get(c) ?? 0) + 1);
      }
    }
    expect(counts.size).toBe(62);
    // 40 000 draws, 645 expected per character; a biased map (e.g. plain
    // byte % 62) puts the first eight characters near 780 and the rest near 625.
    const expected = (ids * 20) / 62;
    const chiSquare = [...counts.values()].reduce((sum, n) => sum + (n - expected) ** 2 / expected, 0);
    expect(chiSquare).toBeLessThan(120); // 61 degrees of freedom; p < 1e-5 above this
  });
});

describe('sortQsosNewestFirst', () => {
  const stamp = (iso: string) => ({ toDate: () => new Date(iso), toMillis: () => Date.parse(iso) });

  it('orders by day, then by time of day, undated last, in place', () => {
    const list = [
      { id: 'undated', hora: '23:59' },
      { id: 'may10-0000', fecha: stamp('2024-05-10T00:00:00Z'), hora: '00:00' },
      { id: 'may09', fecha: '2024-05-09T00:00:00.000Z', hora: '12:00' },
      { id: 'may10-2359', fecha: stamp('2024-05-10T00:00:00Z'), hora: '23:59' },
      { id: 'may10-nohora', fecha: new Date('2024-05-10T00:00:00Z') },
      { id: 'bad-date', fecha: 'nunca', hora: '10:00' },
    ];
    const sorted = sortQsosNewestFirst(list);
    expect(sorted).toBe(list);
    expect(sorted.map((q) => q.id)).toEqual([
      'may10-2359',
      'may10-0000',
      'may10-nohora',
      'may09',
      'undated',
      'bad-date',
    ]);
  });
});

describe('organiserName', () => {
  it.each([
    ['entity name', { entidadId: 'e1', nombreEntidad: 'Radio Club' }, { nombre: 'Entidad' }, 'Entidad'],
    ['stored entity name', { entidadId: 'e1', nombreEntidad: 'Radio Club' }, null, 'Radio Club'],
    ['empty names', { entidadId: 'e1', nombreEntidad: '' }, { nombre: '' }, 'Organización'],
    ['personal organiser', { entidadId: null, organizadorIndicativo: 'LU1ABC' }, { nombre: 'Ignorada' }, 'LU1ABC'],
    ['personal without call sign', { entidadId: null, organizadorIndicativo: '' }, null, 'Organizador'],
    ['empty entity id', { entidadId: '', organizadorIndicativo: 'LU1ABC' }, null, 'LU1ABC'],
  ])('%s', (_name, activation, entity, name) => {
    expect(organiserName(activation, entity)).toBe(name);
  });
});

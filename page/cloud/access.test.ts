// When the station rights read the cloud: the reads that do not depend on
// each other go out together (each is a round trip before the activation list
// shows). The rights themselves are checked against localcloud in
// access.cloud.test.ts.
import { beforeEach, expect, it, vi } from 'vitest';
import type { EntityRecord } from './records';

const reads = vi.hoisted(() => ({
  entity: null as ((e: EntityRecord | null) => void) | null,
  documents: [] as string[],
}));

vi.mock('./model', () => ({
  ENTITIES: 'entidades',
  PLATFORM_FLAGS_PATH: 'configuracionPlataforma/flags',
  loadProfile: vi.fn(async () => null),
  loadEntity: vi.fn(() => new Promise<EntityRecord | null>((resolve) => (reads.entity = resolve))),
  readDocument: vi.fn(async (collection: string, id: string) => {
    reads.documents.push(`${collection}/${id}`);
    return { estado: 'activo', indicativosAutorizados: ['LU1ORG'] };
  }),
}));
vi.mock('./session', () => ({ currentUser: () => ({ uid: 'u1' }) }));

const { authorisedStations } = await import('./access');

beforeEach(() => {
  reads.entity = null;
  reads.documents = [];
});

it("reads the organising entity's roster while a collaborating entity is still being read", async () => {
  const stations = authorisedStations(
    { entidadId: 'org', organizadorUid: 'someone' },
    [{ indicativo: 'LU2COL', uid: 'other', entidadId: 'club', estado: 'confirmado', operadoresUids: [] }],
    [],
    { indicativo: 'LU1ORG' },
    { uid: 'u1', indicativo: 'LU1ME' },
  );
  await vi.waitFor(() => expect(reads.entity).not.toBeNull());
  expect(reads.documents).toEqual(['entidades/org/operadoresIndicativo/u1']);
  reads.entity?.({ id: 'club', estado: 'inactiva' } as EntityRecord);
  expect([...(await stations)]).toEqual(['LU1ORG']);
});

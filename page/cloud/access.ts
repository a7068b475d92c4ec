// Which activating stations the signed-in user may log for in an activation.
// Every read here that fails withholds only the right it would have granted.
import { ENTITIES, loadEntity, loadProfile, PLATFORM_FLAGS_PATH, readDocument } from './model';
import type { ActivationRecord, CollaboratorRecord, EntityRecord, OperatorRosterRecord } from './records';
import { currentUser } from './session';

/** The user the rights are computed for: uid (null when signed out) and own call sign. */
export interface StationOperator {
  uid: string | null;
  indicativo: string;
}

function normalisedCallsign(value: unknown): string {
  return typeof value === 'string' ? value.trim().toUpperCase() : '';
}

function listHolds(list: unknown, value: string): boolean {
  return Array.isArray(list) && list.includes(value);
}

// The flags document is read once per run; the answer, even a failed read's
// "no", holds until the page is reloaded.
let rosterAnswer: Promise<boolean> | null = null;

/** Whether the platform demands explicit operator rosters for every entity. */
export function rosterRequired(): Promise<boolean> {
  rosterAnswer ??= (async () => {
    const slash = PLATFORM_FLAGS_PATH.lastIndexOf('/');
    try {
      const flags = await readDocument<{ exigirRosterOperadores?: unknown }>(
        PLATFORM_FLAGS_PATH.slice(0, slash),
        PLATFORM_FLAGS_PATH.slice(slash + 1),
      );
      return flags?.exigirRosterOperadores === true;
    } catch {
      return false;
    }
  })();
  return rosterAnswer;
}

/** Whether the user's roster document in the entity is in force and lists the call sign. */
async function rosterGrants(entityId: string, uid: string | null, callsign: string): Promise<boolean> {
  if (!uid) {
    return false;
  }
  try {
    const roster = await readDocument<OperatorRosterRecord>(`${ENTITIES}/${entityId}/operadoresIndicativo`, uid);
    return roster !== null && roster.estado === 'activo' && listHolds(roster.indicativosAutorizados, callsign);
  } catch {
    return false;
  }
}

/** Whether the user may operate an entity's station taking part as a collaborator. */
export async function entityStationAuthorised(
  entityId: string,
  callsign: string,
  uid: string | null,
  administeredEntityIds: readonly string[],
): Promise<boolean> {
  let entity: EntityRecord | null;
  try {
    entity = await loadEntity(entityId);
  } catch {
    entity = null;
  }
  if (!entity || entity.estado !== 'activa') {
    return false;
  }
  const explicitlyRostered = listHolds(entity.indicativosConRosterExplicito, callsign);
  if (explicitlyRostered || (await rosterRequired())) {
    return rosterGrants(entityId, uid, callsign);
  }
  return administeredEntityIds.includes(entityId);
}

/** The signed-in user and the call sign of their profile (empty without one). */
async function signedInOperator(): Promise<StationOperator> {
  const uid = currentUser()?.uid ?? null;
  if (!uid) {
    return { uid: null, indicativo: '' };
  }
  try {
    const profile = await loadProfile(uid);
    return { uid, indicativo: profile?.indicativo ?? '' };
  } catch {
    return { uid, indicativo: '' };
  }
}

/**
 * The call signs the user may log for in the activation. The operator is the
 * signed-in user with their profile's call sign unless one is given.
 */
export async function authorisedStations(
  activation: Pick<ActivationRecord, 'entidadId' | 'organizadorUid'>,
  collaborators: readonly Pick<CollaboratorRecord, 'indicativo' | 'uid' | 'entidadId' | 'estado' | 'operadoresUids'>[],
  administeredEntityIds: readonly string[],
  organisingEntity: Pick<EntityRecord, 'indicativo'> | null | undefined,
  operator?: StationOperator,
): Promise<Set<string>> {
  const { uid, indicativo } = operator ?? (await signedInOperator());
  const own = normalisedCallsign(indicativo);
  const stations = new Set<string>();

  const confirmedCollaborator = uid !== null && collaborators.some((c) => c.uid === uid && c.estado === 'confirmado');
  const personalOrganiser = uid !== null && !activation.entidadId && activation.organizadorUid === uid;
  if (own !== '' && (confirmedCollaborator || personalOrganiser)) {
    stations.add(own);
  }

  for (const collaborator of collaborators) {
    const station = normalisedCallsign(collaborator.indicativo);
    if (uid !== null && station !== '' && listHolds(collaborator.operadoresUids, uid)) {
      stations.add(station);
    }
  }

  const entityChecks = collaborators
    .filter((c) => c.entidadId && c.estado === 'confirmado' && normalisedCallsign(c.indicativo) !== '')
    .map(async (c) => {
      const station = normalisedCallsign(c.indicativo);
      return (await entityStationAuthorised(c.entidadId as string, station, uid, administeredEntityIds))
        ? station
        : null;
    });
  // The organising entity's roster is read beside the collaborators' checks,
  // not after them: a round trip less for the activation list.
  const entityStation = normalisedCallsign(organisingEntity?.indicativo);
  const organisingGrant =
    activation.entidadId && entityStation !== '' && uid !== null
      ? rosterGrants(activation.entidadId, uid, entityStation)
      : Promise.resolve(false);
  for (const station of await Promise.all(entityChecks)) {
    if (station) {
      stations.add(station);
    }
  }
  if (await organisingGrant) {
    stations.add(entityStation);
  }
  return stations;
}

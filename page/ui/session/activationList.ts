// "Mis activaciones": every activation the operator may log for, gathered from
// the cloud reads, merged by id, ranked by how current it is, and drawn as cards.
import { instantOf } from '../../cloud/time';
import { isoDay } from '../dates';
import { errorMessage } from '../../cloud/errors';
import { elements } from '../ids';
import { ownCallsign, state } from '../state';
import type { ActivationRecord, CollaboratorRecord, EntityRecord, SessionUser } from '../../cloud/records';
import type { ActivationEntry } from '../types';

export interface ActivationListDeps {
  currentUser(): SessionUser | null;
  listAdministeredEntities(uid: string): Promise<EntityRecord[]>;
  listPersonalActivations(uid: string): Promise<ActivationRecord[]>;
  listCollaboratedActivations(): Promise<ActivationRecord[]>;
  listEntityActivations(entityId: string): Promise<ActivationRecord[]>;
  listCoorganisedActivations(entityId: string): Promise<ActivationRecord[]>;
  listCollaborators(activationId: string): Promise<CollaboratorRecord[]>;
  loadEntity(entityId: string): Promise<EntityRecord | null>;
  authorisedStations(
    activation: ActivationRecord,
    collaborators: CollaboratorRecord[],
    administeredEntityIds: Set<string>,
    entity: EntityRecord | null,
  ): Promise<Set<string>>;
  /** The displayed state of an activation at `now`. */
  displayStateAt(activation: ActivationRecord, now: Date): string;
  organiserName(activation: ActivationRecord, entity: EntityRecord | null): string;
  now(): Date;
  /** "Abrir logger" on a card, after the selection has been set. */
  openLogger(): void;
}

export const STATE_LABELS: Record<string, { rank: number; label: string }> = {
  en_curso: { rank: 0, label: 'En curso' },
  publicada: { rank: 1, label: 'Próxima' },
  finalizada: { rank: 2, label: 'Finalizada' },
};

const LISTED_STATES = new Set(Object.keys(STATE_LABELS));

const noneOnFailure = <T>(p: Promise<T[]>): Promise<T[]> => p.catch(() => [] as T[]);

/** Merges activations by id (a later copy replaces an earlier one) and keeps the listed states. */
export function mergeListed(groups: ReadonlyArray<readonly ActivationRecord[]>): ActivationRecord[] {
  const byId = new Map<string, ActivationRecord>();
  for (const group of groups) {
    for (const act of group) {
      byId.set(act.id, act);
    }
  }
  return [...byId.values()].filter((act) => typeof act.estado === 'string' && LISTED_STATES.has(act.estado));
}

function startMillis(entry: ActivationEntry): number {
  return instantOf(entry.act.fechaInicio)?.getTime() ?? 0;
}

/** Current before upcoming before finished; finished latest start first, the others earliest first. */
export function sortEntries(entries: ActivationEntry[]): ActivationEntry[] {
  const rank = (e: ActivationEntry): number => STATE_LABELS[e.estado]?.rank ?? 3;
  return entries.sort((a, b) => {
    const byRank = rank(a) - rank(b);
    if (byRank !== 0) {
      return byRank;
    }
    const byStart = startMillis(a) - startMillis(b);
    return a.estado === 'finalizada' ? -byStart : byStart;
  });
}

/** The card's preselected station: the operator's own call sign when authorised, else the first. */
export function defaultStation(autorizados: Set<string>, own: string): string {
  return own !== '' && autorizados.has(own) ? own : ([...autorizados][0] ?? '');
}

/** Reads everything and builds the sorted entries; fails only when the collaborations read fails. */
export async function buildActivationEntries(deps: ActivationListDeps, uid: string): Promise<ActivationEntry[]> {
  // The reads that do not depend on the administered entities start at once,
  // beside the entities' read: a round trip less before the list shows.
  const personal = noneOnFailure(deps.listPersonalActivations(uid));
  const collaborated = deps.listCollaboratedActivations().then(
    (list) => ({ ok: true as const, list }),
    (error: unknown) => ({ ok: false as const, error }),
  );
  const entities = await deps.listAdministeredEntities(uid).catch(() => [] as EntityRecord[]);
  const adminIds = new Set(entities.map((e) => e.id));

  const perEntity = entities.map((entity) => [
    noneOnFailure(deps.listEntityActivations(entity.id)),
    noneOnFailure(deps.listCoorganisedActivations(entity.id)),
  ]);

  const personalList = await personal;
  const collaboratedResult = await collaborated;
  const entityLists = await Promise.all(perEntity.flat());
  if (!collaboratedResult.ok) {
    throw new Error(
      `No se pudieron consultar tus colaboraciones: ${errorMessage(collaboratedResult.error, String(collaboratedResult.error))}`,
    );
  }

  const activations = mergeListed([personalList, collaboratedResult.list, ...entityLists]);
  const now = deps.now();
  const entries = await Promise.all(
    activations.map(async (act): Promise<ActivationEntry> => {
      const entityId = typeof act.entidadId === 'string' && act.entidadId !== '' ? act.entidadId : null;
      const [colaboradores, entity] = await Promise.all([
        noneOnFailure(deps.listCollaborators(act.id)),
        entityId ? deps.loadEntity(entityId).catch(() => null) : Promise.resolve(null),
      ]);
      const autorizados = await deps.authorisedStations(act, colaboradores, adminIds, entity);
      return {
        id: act.id,
        act,
        colaboradores,
        autorizados,
        estado: deps.displayStateAt(act, now),
        organizaNombre: deps.organiserName(act, entity),
      };
    }),
  );
  return sortEntries(entries.filter((e) => e.autorizados.size > 0));
}

function line(text: string, className: string): HTMLElement {
  const p = document.createElement('p');
  p.className = className;
  p.textContent = text;
  return p;
}

function drawCard(entry: ActivationEntry, deps: ActivationListDeps): HTMLElement {
  const card = document.createElement('article');
  card.className = 'activacion-card';
  card.dataset.activacionId = entry.id;

  const name = document.createElement('div');
  name.className = 'activacion-card__nombre';
  name.textContent = entry.act.nombre ? String(entry.act.nombre) : entry.id;
  card.append(name);

  const station = defaultStation(entry.autorizados, ownCallsign());
  const meta1 = document.createElement('div');
  meta1.className = 'activacion-card__meta';
  const stationLabel = document.createElement('span');
  stationLabel.textContent = 'Mi estación: ';
  let selector: HTMLSelectElement | null = null;
  let stationValue: HTMLElement;
  if (entry.autorizados.size > 1) {
    selector = document.createElement('select');
    selector.className = 'qso-select act-card-estacion';
    selector.setAttribute('aria-label', 'Mi estación');
    for (const call of entry.autorizados) {
      const option = document.createElement('option');
      option.value = call;
      option.textContent = call;
      selector.append(option);
    }
    selector.value = station;
    stationValue = selector;
  } else {
    stationValue = document.createElement('strong');
    stationValue.textContent = station;
  }
  const organiser = document.createElement('span');
  organiser.textContent = `Organiza: ${entry.organizaNombre || '—'}`;
  const mine = document.createElement('span');
  mine.append(stationLabel, stationValue);
  meta1.append(organiser, mine);
  card.append(meta1);

  const meta2 = document.createElement('div');
  meta2.className = 'activacion-card__meta';
  const start = instantOf(entry.act.fechaInicio);
  const startText = document.createElement('span');
  startText.textContent = start ? isoDay(start) : '—';
  const stateLabel = document.createElement('span');
  stateLabel.className = `activacion-card__estado activacion-card__estado--${entry.estado}`;
  stateLabel.textContent = STATE_LABELS[entry.estado]?.label ?? entry.estado;
  meta2.append(startText, stateLabel);
  card.append(meta2);

  const open = document.createElement('button');
  open.type = 'button';
  open.className = 'btn btn--primary activacion-card__abrir';
  open.textContent = 'Abrir logger';
  open.addEventListener('click', () => {
    state.selectedActivation = entry;
    state.selectedStation = selector ? selector.value : station;
    deps.openLogger();
  });
  card.append(open);
  return card;
}

/** Draws the entries into the list container (plain text only). */
export function drawActivationList(entries: ActivationEntry[], deps: ActivationListDeps): void {
  const list = elements()['activaciones-lista'];
  if (entries.length === 0) {
    list.replaceChildren(line('No tenés activaciones disponibles para operar.', 'muted'));
    return;
  }
  list.replaceChildren(...entries.map((entry) => drawCard(entry, deps)));
}

/** Numbers the loads: only the newest may draw. */
let loadSeq = 0;

/**
 * Loads and draws the list; never fails outwards (a failure is drawn into the
 * list). A load that ends after a newer one started, or after another account
 * signed in (or none is), draws nothing: a list is only ever shown to the
 * account it was read for.
 */
export async function loadActivationList(deps: ActivationListDeps): Promise<void> {
  const seq = ++loadSeq;
  const list = elements()['activaciones-lista'];
  list.replaceChildren(line('Cargando…', 'muted'));
  const user = deps.currentUser();
  if (!user) {
    return;
  }
  const current = () => seq === loadSeq && deps.currentUser()?.uid === user.uid;
  let entries: ActivationEntry[];
  try {
    entries = await buildActivationEntries(deps, user.uid);
  } catch (e) {
    if (current())
      list.replaceChildren(line(`No se pudieron cargar tus activaciones: ${errorMessage(e, String(e))}`, 'error-text'));
    return;
  }
  if (current()) drawActivationList(entries, deps);
}

// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { activityPhase, displayState } from '../../cloud/rules';
import { loadActivationList, type ActivationListDeps } from './activationList';
import { installClockHandlers } from '../qsoForm/clock';
import { elements, type Elements } from '../ids';
import { installLoggerHeader, openLogger } from './loggerHeader';
import { installQsoForm, startEdit } from '../qsoForm/qsoForm';
import { state } from '../state';
import { loadPageMarkup } from '../testPage';
import type { ActivationRecord, CollaboratorRecord } from '../../cloud/records';

const NOW = new Date('2026-06-15T12:00:00Z');
const day = (iso: string) => new Date(`${iso}T00:00:00Z`);

/** An activation with a valid period from `from` to `to` (whole days, 00:00 to 23:59 UTC). */
function act(id: string, from: string, to: string, over: Partial<ActivationRecord> = {}): ActivationRecord {
  return {
    id,
    nombre: `Activación ${id}`,
    estado: 'publicada',
    entidadId: null,
    organizadorIndicativo: 'QZ1ORG',
    fechaInicio: day(from),
    fechaFin: day(to),
    horaInicio: '00:00',
    horaFin: '23:59',
    ...over,
  };
}

let el: Elements;
let deps: ActivationListDeps;
let stations: Record<string, string[]>;

function cards(): HTMLElement[] {
  return Array.from(el['activaciones-lista'].querySelectorAll<HTMLElement>('.activacion-card'));
}
const cardIds = (): string[] => cards().map((c) => c.dataset.activacionId ?? '');
const listText = (): string => el['activaciones-lista'].textContent ?? '';

beforeEach(() => {
  loadPageMarkup();
  el = elements();
  stations = {};
  deps = {
    currentUser: () => ({ uid: 'uid-demo', email: 'demo@varlune.test' }),
    listAdministeredEntities: vi.fn(async () => []),
    listPersonalActivations: vi.fn(async () => []),
    listCollaboratedActivations: vi.fn(async () => []),
    listEntityActivations: vi.fn(async () => []),
    listCoorganisedActivations: vi.fn(async () => []),
    listCollaborators: vi.fn(async (): Promise<CollaboratorRecord[]> => []),
    loadEntity: vi.fn(async () => null),
    authorisedStations: async (a) => new Set(stations[a.id] ?? ['QZ1DEM']),
    displayStateAt: (a, now) => displayState(a, activityPhase(a, now)),
    organiserName: (a, entity) =>
      a.entidadId ? (entity?.nombre ?? 'Organización') : (a.organizadorIndicativo ?? 'Organizador'),
    now: () => NOW,
    openLogger: vi.fn(),
  };
  state.currentProfile = { indicativo: 'qz1dem' };
});

describe('loadActivationList', () => {
  it('ranks current before upcoming before finished, by start date within each', async () => {
    vi.mocked(deps.listPersonalActivations).mockResolvedValue([
      act('fin-old', '2026-01-01', '2026-01-02'),
      act('next-late', '2026-08-01', '2026-08-02'),
      act('now-late', '2026-06-14', '2026-06-20'),
      act('fin-new', '2026-05-01', '2026-05-02'),
      act('next-soon', '2026-07-01', '2026-07-02'),
      act('now-early', '2026-06-01', '2026-06-30'),
    ]);
    await loadActivationList(deps);
    expect(cardIds()).toEqual(['now-early', 'now-late', 'next-soon', 'next-late', 'fin-new', 'fin-old']);
    const labels = cards().map((c) => c.querySelector('.activacion-card__estado')!.textContent);
    expect(labels).toEqual(['En curso', 'En curso', 'Próxima', 'Próxima', 'Finalizada', 'Finalizada']);
    expect(cards()[0]!.querySelector('.activacion-card__estado--en_curso')).not.toBeNull();
  });

  it('shows the displayed state: a finished period wins over the stored state, no period keeps it', async () => {
    vi.mocked(deps.listPersonalActivations).mockResolvedValue([
      act('ended', '2026-01-01', '2026-01-02', { estado: 'en_curso' }),
      act('no-period', '2026-06-01', '2026-06-30', { estado: 'publicada', horaInicio: '9:00' }),
    ]);
    await loadActivationList(deps);
    const label = (id: string) =>
      cards()
        .find((c) => c.dataset.activacionId === id)!
        .querySelector('.activacion-card__estado')!.textContent;
    expect(label('ended')).toBe('Finalizada');
    expect(label('no-period')).toBe('Próxima');
  });

  it('lists an activation found twice once, and only listed stored states', async () => {
    vi.mocked(deps.listPersonalActivations).mockResolvedValue([
      act('both', '2026-06-01', '2026-06-30', { nombre: 'Personal' }),
    ]);
    vi.mocked(deps.listCollaboratedActivations).mockResolvedValue([
      act('both', '2026-06-01', '2026-06-30', { nombre: 'Colaborada' }),
      act('draft', '2026-06-01', '2026-06-30', { estado: 'borrador' }),
      act('cancelled', '2026-06-01', '2026-06-30', { estado: 'cancelada' }),
    ]);
    await loadActivationList(deps);
    expect(cardIds()).toEqual(['both']);
    expect(cards()[0]!.querySelector('.activacion-card__nombre')!.textContent).toBe('Colaborada');
  });

  it('merges the entity reads of every administered entity and drops entries without stations', async () => {
    vi.mocked(deps.listAdministeredEntities).mockResolvedValue([{ id: 'ent-1', nombre: 'Radio Club' }]);
    vi.mocked(deps.listEntityActivations).mockResolvedValue([
      act('own', '2026-06-01', '2026-06-30', { entidadId: 'ent-1' }),
    ]);
    vi.mocked(deps.listCoorganisedActivations).mockResolvedValue([act('coorg', '2026-06-02', '2026-06-30')]);
    vi.mocked(deps.loadEntity).mockResolvedValue({ id: 'ent-1', nombre: 'Radio Club' });
    const seen: Array<[string, string[]]> = [];
    deps.authorisedStations = async (a, _c, adminIds) => {
      seen.push([a.id, [...adminIds]]);
      return new Set(a.id === 'coorg' ? [] : ['QZ9ENT']);
    };
    await loadActivationList(deps);
    expect(cardIds()).toEqual(['own']);
    expect(seen).toContainEqual(['own', ['ent-1']]);
    expect(listText()).toContain('Organiza: Radio Club');
    expect(deps.loadEntity).toHaveBeenCalledWith('ent-1');
  });

  it('reads the personal and collaborated activations while the administered entities are still being read', async () => {
    let entitiesRead: (entities: Array<{ id: string; nombre: string }>) => void = () => undefined;
    vi.mocked(deps.listAdministeredEntities).mockReturnValue(new Promise((resolve) => (entitiesRead = resolve)));
    vi.mocked(deps.listPersonalActivations).mockResolvedValue([act('mine', '2026-06-01', '2026-06-30')]);
    vi.mocked(deps.listCollaboratedActivations).mockResolvedValue([act('theirs', '2026-06-02', '2026-06-30')]);
    const loading = loadActivationList(deps);
    await Promise.resolve();
    // Each of these is a round trip to the cloud that need not wait for the entities.
    expect(deps.listPersonalActivations).toHaveBeenCalledWith('uid-demo');
    expect(deps.listCollaboratedActivations).toHaveBeenCalled();
    expect(deps.listEntityActivations).not.toHaveBeenCalled();
    entitiesRead([{ id: 'ent-1', nombre: 'Radio Club' }]);
    await loading;
    expect(deps.listEntityActivations).toHaveBeenCalledWith('ent-1');
    expect(cardIds()).toEqual(['mine', 'theirs']);
  });

  it('counts a failed personal, entity, collaborator or entity read as none', async () => {
    vi.mocked(deps.listAdministeredEntities).mockResolvedValue([{ id: 'ent-1' }]);
    vi.mocked(deps.listPersonalActivations).mockRejectedValue(new Error('x'));
    vi.mocked(deps.listEntityActivations).mockRejectedValue(new Error('x'));
    vi.mocked(deps.listCoorganisedActivations).mockResolvedValue([
      act('kept', '2026-06-01', '2026-06-30', { entidadId: 'ent-2' }),
    ]);
    vi.mocked(deps.listCollaborators).mockRejectedValue(new Error('x'));
    vi.mocked(deps.loadEntity).mockRejectedValue(new Error('x'));
    await loadActivationList(deps);
    expect(cardIds()).toEqual(['kept']);
  });

  it('fails the whole list when the collaborations read fails', async () => {
    vi.mocked(deps.listPersonalActivations).mockResolvedValue([act('a', '2026-06-01', '2026-06-30')]);
    vi.mocked(deps.listCollaboratedActivations).mockRejectedValue(new Error('sin red'));
    await loadActivationList(deps);
    expect(cards()).toHaveLength(0);
    expect(listText()).toBe(
      'No se pudieron cargar tus activaciones: No se pudieron consultar tus colaboraciones: sin red',
    );
    expect(el['activaciones-lista'].querySelector('.error-text')).not.toBeNull();
  });

  it('a list read for an account that is no longer signed in, or overtaken by a newer load, draws nothing', async () => {
    let uid = 'uid-demo';
    deps.currentUser = () => ({ uid, email: null });
    const answers: Array<(list: ActivationRecord[]) => void> = [];
    deps.listCollaboratedActivations = vi.fn(() => new Promise<ActivationRecord[]>((resolve) => answers.push(resolve)));
    const flush = () => new Promise((r) => setTimeout(r, 0));
    const first = loadActivationList(deps);
    await flush();
    uid = 'uid-otra';
    const second = loadActivationList(deps);
    await flush();
    answers[1]!([act('b2', '2026-06-01', '2026-06-30')]);
    await second;
    answers[0]!([act('a1', '2026-06-01', '2026-06-30')]);
    await first;
    expect(cardIds()).toEqual(['b2']);

    // Signed out while loading: the answer stays unshown.
    const third = loadActivationList(deps);
    await flush();
    uid = '';
    deps.currentUser = () => null;
    answers[2]!([act('c3', '2026-06-01', '2026-06-30')]);
    await third;
    expect(cardIds()).toEqual([]);
  });

  it('says so when there is nothing to operate', async () => {
    await loadActivationList(deps);
    expect(listText()).toBe('No tenés activaciones disponibles para operar.');
  });

  it('reads "Cargando…" while loading and stops there without a user', async () => {
    deps.currentUser = () => null;
    await loadActivationList(deps);
    expect(listText()).toBe('Cargando…');
    expect(deps.listPersonalActivations).not.toHaveBeenCalled();
  });
});

describe('activation cards', () => {
  it('draws cloud values as plain text, the id when the name is empty, and the UTC start date', async () => {
    vi.mocked(deps.listPersonalActivations).mockResolvedValue([
      act('x1', '2026-06-01', '2026-06-30', { nombre: '<img src=x onerror=alert(1)>' }),
      act('x2', '2026-06-02', '2026-06-30', { nombre: '', organizadorIndicativo: '<b>QZ</b>' }),
      act('x3', '2026-06-03', '2026-06-30', { fechaInicio: undefined, horaInicio: undefined }),
    ]);
    await loadActivationList(deps);
    expect(el['activaciones-lista'].querySelector('img, b')).toBeNull();
    const [first, second] = cards();
    expect(first!.querySelector('.activacion-card__nombre')!.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(first!.textContent).toContain('2026-06-01');
    expect(second!.querySelector('.activacion-card__nombre')!.textContent).toBe('x2');
    expect(second!.textContent).toContain('Organiza: <b>QZ</b>');
    expect(cards()[2]!.querySelectorAll('.activacion-card__meta')[1]!.textContent).toContain('—');
  });

  it('offers a selector for several stations, preselecting the own call sign, and opens the chosen one', async () => {
    stations = { multi: ['QZ5AAA', 'QZ1DEM', 'QZ7BBB'], single: ['QZ5AAA'] };
    vi.mocked(deps.listPersonalActivations).mockResolvedValue([
      act('multi', '2026-06-01', '2026-06-30'),
      act('single', '2026-06-02', '2026-06-30'),
    ]);
    await loadActivationList(deps);
    const selector = cards()[0]!.querySelector<HTMLSelectElement>('select.qso-select.act-card-estacion')!;
    expect([...selector.options].map((o) => o.value)).toEqual(['QZ5AAA', 'QZ1DEM', 'QZ7BBB']);
    expect(selector.value).toBe('QZ1DEM');
    expect(cards()[1]!.querySelector('select')).toBeNull();
    expect(cards()[1]!.querySelector('strong')!.textContent).toBe('QZ5AAA');

    selector.value = 'QZ7BBB';
    cards()[0]!.querySelector('button')!.click();
    expect(state.selectedActivation?.id).toBe('multi');
    expect(state.selectedStation).toBe('QZ7BBB');
    expect(deps.openLogger).toHaveBeenCalledTimes(1);
  });

  it('preselects the first station when the own call sign is not among them', async () => {
    stations = { multi: ['QZ5AAA', 'QZ7BBB'] };
    vi.mocked(deps.listPersonalActivations).mockResolvedValue([act('multi', '2026-06-01', '2026-06-30')]);
    await loadActivationList(deps);
    expect(cards()[0]!.querySelector('select')!.value).toBe('QZ5AAA');
  });
});

describe('logger header', () => {
  const calls: string[] = [];
  const headerDeps = {
    loadQsoList: vi.fn(async () => calls.push('loadQsoList')),
    disconnectCat: vi.fn(async (motivo: string) => calls.push(`disconnect:${motivo}`)),
    resetCatPanel: vi.fn(() => calls.push('resetCatPanel')),
    loadActivationList: vi.fn(async () => calls.push('loadActivationList')),
  };
  const entry = {
    id: 'act-9',
    act: act('act-9', '2026-06-01', '2026-06-30', { nombre: 'Faros del Sur' }),
    colaboradores: [],
    autorizados: new Set(['QZ1DEM']),
    estado: 'en_curso',
    organizaNombre: 'QZ1ORG',
  };

  beforeEach(() => {
    calls.length = 0;
    installClockHandlers(() => NOW);
    installQsoForm({
      currentUser: () => null,
      newQsoId: () => 'id',
      saveQso: async () => undefined,
      editQso: async () => undefined,
      showSavedQso: () => undefined,
      saveQsos: async () => undefined,
      showSavedQsos: () => undefined,
      qrzLookup: async () => null,
    });
    installLoggerHeader(headerDeps);
  });

  it('opens the logger for the selection with the current UTC time even with the clock off', () => {
    el['qso-utc-label'].click();
    el['qso-fecha'].value = '2020-01-01';
    state.selectedActivation = entry;
    state.selectedStation = 'QZ1DEM';
    openLogger();
    expect(el['logger-activacion-nombre'].textContent).toBe('Faros del Sur');
    expect(el['logger-estacion'].textContent).toBe('QZ1DEM');
    expect(el['qso-activador'].value).toBe('QZ1DEM');
    expect(el['qso-activador'].disabled).toBe(true);
    expect([el['qso-fecha'].value, el['qso-hora'].value]).toEqual(['2026-06-15', '12:00']);
    expect(el['view-logger'].hidden).toBe(false);
    expect(el['view-activacion'].hidden).toBe(true);
    expect(document.activeElement).toBe(el['qso-cazador']);
    expect(calls).toEqual(['loadQsoList']);
  });

  it('does nothing without a selected station', () => {
    state.selectedActivation = entry;
    state.selectedStation = null;
    openLogger();
    expect(el['view-logger'].hidden).toBe(true);
  });

  it('ends an edit in progress when an activation is opened', () => {
    startEdit({ id: 'q1', estadoSync: 'pendiente', indicativoCazador: 'QZ2XX', hora: '10:00' });
    state.selectedActivation = entry;
    state.selectedStation = 'QZ1DEM';
    openLogger();
    expect(state.editingQso).toBeNull();
    expect(el['form-qso-titulo'].textContent).toBe('Cargar QSO manual');
    expect(el['qso-cazador'].value).toBe('');
  });

  it('the station selector changes the station, the header and reloads the list', () => {
    state.selectedActivation = { ...entry, autorizados: new Set(['QZ1DEM', 'QZ5AAA']) };
    state.selectedStation = 'QZ1DEM';
    openLogger();
    expect(el['qso-activador'].disabled).toBe(false);
    el['qso-activador'].value = 'QZ5AAA';
    el['qso-activador'].dispatchEvent(new Event('change'));
    expect(state.selectedStation).toBe('QZ5AAA');
    expect(el['logger-estacion'].textContent).toBe('QZ5AAA');
    expect(calls).toEqual(['loadQsoList', 'loadQsoList']);
  });

  it('"Cambiar activación" closes CAT first, resets the panel, shows the list and reloads it', async () => {
    const click = new MouseEvent('click', { cancelable: true, bubbles: true });
    el['btn-cambiar-activacion'].dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(calls).toContain('loadActivationList'));
    expect(calls).toEqual(['disconnect:activacion_change', 'resetCatPanel', 'loadActivationList']);
    expect(el['view-activacion'].hidden).toBe(false);
  });
});

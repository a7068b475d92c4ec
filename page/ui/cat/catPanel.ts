// The CAT panel: the chip in the logger's status row, the dialog
// "Configuración CAT" with the Hamlib catalogue, ports and speeds, "Conectar"
// and "Desconectar", and the copying of the radio's band, mode and frequency
// into the QSO form while connected.
import type { CatData } from '../../host/rig';
import {
  brandsOf,
  CAT_CONFIG_KEY,
  catModeToFormMode,
  modelsOf,
  offeredSpeeds,
  parseCatConfig,
  parseRigCaps,
  parseRigModels,
  preselectedBrand,
  preselectedModel,
  preselectedSpeed,
  savedBrand,
  savedModelNumber,
  TESTED_MODELS,
  type CatConfig,
  type RigCaps,
  type RigModelEntry,
} from './catCatalogue';
import type { CatController } from './catController';
import { closeDialog as closeModal, openDialog as openModal } from '../dialog';
import { elements } from '../ids';
import { state } from '../state';

export type CatState = 'disconnected' | 'connecting' | 'connected' | 'disconnecting' | 'error';

export const CAT_TEXTS: Readonly<Record<CatState, string>> = {
  disconnected: 'Desconectado',
  connecting: 'Conectando…',
  connected: 'Conectado',
  disconnecting: 'Desconectando…',
  error: 'Error',
};
export const NO_PORTS_TEXT = 'No se detectaron puertos';
export const CATALOGUE_FAILED_TEXT = 'No se pudo cargar el catálogo Hamlib.';
export const BADGE_TESTED = 'Probado por Varlune';
export const BADGE_COMPATIBLE = 'Compatible vía Hamlib — no probado';

export interface CatPanelDeps {
  controller: CatController;
  listRigModels(): Promise<string[]>;
  getRigCaps(rigModel: string): Promise<string>;
  reportFault(category: string, failure: unknown, extra?: Record<string, unknown>): unknown;
  /** The page's key-value storage (localStorage in the page). */
  storage(): Pick<Storage, 'getItem' | 'setItem'>;
  /**
   * Starts the catalogue's first load: at once by default; the page hands it
   * to the work that waits until the first screen is ready.
   */
  startCatalogueLoad?(load: () => void): void;
}

let deps: CatPanelDeps | null = null;
/** The successful catalogue read of this run; a failed read is not kept. */
let catalogueRead: Promise<RigModelEntry[]> | null = null;
/** Numbers speed redraws: the capabilities of a model no longer selected are dropped. */
let speedSeq = 0;

function panelDeps(): CatPanelDeps {
  if (!deps) throw new Error('El panel CAT no está instalado.');
  return deps;
}

function catalogue(): RigModelEntry[] {
  return state.modelCatalogue as RigModelEntry[];
}

/** Writes a state and its text to the chip and the dialog's label. */
export function setCatStatus(catState: CatState, text: string = CAT_TEXTS[catState]): void {
  const el = elements();
  for (const label of [el['cat-status-text'], el['cat-modal-estado']]) {
    label.textContent = text;
    label.className = `status ${catState}`;
  }
}

function lockSelectors(locked: boolean): void {
  const el = elements();
  for (const id of ['port-select', 'cat-marca-select', 'cat-modelo-select', 'cat-baud-select'] as const) {
    el[id].disabled = locked;
  }
}

/**
 * The panel as after "Desconectar": free selectors, "Conectar" on,
 * "Desconectar" off. Nothing happens while a connection is in place or on its
 * way (a "Conectar" pressed after the disconnect that asked for this reset):
 * the last action pressed decides what the panel shows.
 */
export function resetCatPanel(): void {
  const controller = deps?.controller;
  if (controller && (controller.connected || controller.connecting)) return;
  setCatStatus('disconnected');
  const el = elements();
  el['connect-btn'].disabled = false;
  el['disconnect-btn'].disabled = true;
  lockSelectors(false);
}

export function readCatConfig(): CatConfig {
  try {
    return parseCatConfig(panelDeps().storage().getItem(CAT_CONFIG_KEY));
  } catch {
    return {};
  }
}

/** Stores the selectors' current choice; a storage failure is ignored. */
export function saveCatConfig(): void {
  const el = elements();
  const model = el['cat-modelo-select'];
  const config = {
    marca: el['cat-marca-select'].value,
    modelo: model.value,
    modeloNombre: model.selectedOptions[0]?.textContent ?? '',
    puerto: el['port-select'].value || null,
    baud: el['cat-baud-select'].value || null,
  };
  try {
    panelDeps().storage().setItem(CAT_CONFIG_KEY, JSON.stringify(config));
  } catch {
    // Without storage the next start simply offers the defaults again.
  }
}

function option(value: string, text: string): HTMLOptionElement {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  return o;
}

/** Fills the port selector: the saved port when present, else the first. */
export async function loadPorts(): Promise<void> {
  const el = elements();
  const select = el['port-select'];
  select.replaceChildren();
  let ports: string[];
  try {
    ports = await panelDeps().controller.listPorts();
  } catch (e) {
    console.error('[Desktop] No se pudieron listar los puertos:', e);
    setCatStatus('error');
    return;
  }
  if (ports.length === 0) {
    const none = option('', NO_PORTS_TEXT);
    none.disabled = true;
    none.selected = true;
    select.replaceChildren(none);
    return;
  }
  select.replaceChildren(...ports.map((p) => option(p, p)));
  const saved = readCatConfig().puerto;
  select.value = saved && ports.includes(saved) ? saved : ports[0]!;
}

export async function readRigCaps(modelNumber: number): Promise<RigCaps> {
  return parseRigCaps(await panelDeps().getRigCaps(String(modelNumber)));
}

function drawBadge(): void {
  const badge = elements()['cat-modelo-badge'];
  const id = Number(elements()['cat-modelo-select'].value);
  const tested = TESTED_MODELS.has(id);
  badge.textContent = tested ? BADGE_TESTED : BADGE_COMPATIBLE;
  badge.className = `cat-badge ${tested ? 'cat-badge--probado' : 'cat-badge--compatible'}`;
}

/** Offers the selected model's speeds; resolves once they are drawn. */
export async function drawSpeeds(): Promise<void> {
  const value = elements()['cat-modelo-select'].value;
  if (value === '') return;
  speedSeq += 1;
  const mine = speedSeq;
  let caps: RigCaps | null = null;
  try {
    caps = await readRigCaps(Number(value));
  } catch (e) {
    console.error('[Desktop] No se pudieron leer las capacidades del rig:', e);
  }
  if (mine !== speedSeq) return;
  const { speeds, upper } = offeredSpeeds(caps);
  const select = elements()['cat-baud-select'];
  select.replaceChildren(...speeds.map((b) => option(String(b), String(b))));
  select.value = String(preselectedSpeed(speeds, upper, readCatConfig().baud));
}

/** Lists a brand's models and selects the given number (or the default); then badge and speeds. */
export function drawModels(brand: string, modelNumber: number | null): Promise<void> {
  const models = modelsOf(catalogue(), brand);
  const select = elements()['cat-modelo-select'];
  select.replaceChildren(...models.map((m) => option(String(m.id), m.model)));
  const chosen = preselectedModel(models, brand, modelNumber);
  select.value = chosen ? String(chosen.id) : '';
  drawBadge();
  return drawSpeeds();
}

/** Lists the brands and selects the saved one (or Icom, or the first). */
export function drawBrands(): Promise<void> {
  const brands = brandsOf(catalogue());
  const select = elements()['cat-marca-select'];
  select.replaceChildren(...brands.map((b) => option(b, b)));
  const config = readCatConfig();
  const brand = preselectedBrand(brands, savedBrand(config));
  if (brand === null) return Promise.resolve();
  select.value = brand;
  return drawModels(brand, savedModelNumber(config));
}

/** Reads the catalogue once per run (a failure is retried next time) and draws the brands. */
export async function loadModelCatalogue(): Promise<void> {
  const status = elements()['cat-catalogo-estado'];
  const d = panelDeps();
  catalogueRead ??= d.listRigModels().then(parseRigModels);
  const reading = catalogueRead;
  try {
    state.modelCatalogue = await reading;
  } catch (e) {
    if (catalogueRead === reading) catalogueRead = null;
    status.textContent = CATALOGUE_FAILED_TEXT;
    status.hidden = false;
    console.error('[Desktop] Catálogo Hamlib:', e);
    void d.reportFault('cat_catalogo', e);
    return;
  }
  status.hidden = true;
  await drawBrands();
}

/**
 * Copies the radio's band, mode and frequency into the form, skipping the
 * focused field. While a QSO is being edited the form belongs to the
 * operator: the radio's values are not copied (an older QSO keeps the band,
 * mode and frequency it was logged with), and following resumes with the
 * first answer after the edit ends.
 */
export function applyCatData(data: CatData): void {
  if (state.editingQso !== null) return;
  const el = elements();
  const focused = document.activeElement;
  const band = el['qso-banda'];
  if (focused !== band) {
    const offered = Array.from(band.options).some((o) => o.value === data.band);
    band.value = offered ? data.band : '';
  }
  const mode = catModeToFormMode(data.mode);
  if (mode !== null && focused !== el['qso-modo']) {
    el['qso-modo'].value = mode;
  }
  const freq = el['qso-frecuencia'];
  if (focused !== freq && typeof data.freq_hz === 'number' && data.freq_hz > 0) {
    freq.value = (data.freq_hz / 1_000_000).toFixed(3);
  }
}

/** "Conectar": connects with the selectors' choice. */
export async function connectCat(): Promise<void> {
  const el = elements();
  const d = panelDeps();
  const comPort = el['port-select'].value;
  const rigModel = el['cat-modelo-select'].value;
  const baud = el['cat-baud-select'].value;
  if (comPort === '' || rigModel === '') return;
  el['connect-btn'].disabled = true;
  setCatStatus('connecting');
  const onError = (error: unknown): void => {
    setCatStatus('error');
    el['connect-btn'].disabled = false;
    el['disconnect-btn'].disabled = true;
    lockSelectors(false);
    void d.reportFault('cat_error', error, { rigModel, baud });
  };
  let inPlace: boolean;
  try {
    inPlace = await d.controller.connect(comPort, rigModel, baud, applyCatData, onError);
  } catch (error) {
    setCatStatus('error');
    el['connect-btn'].disabled = false;
    void d.reportFault('cat_connect', error, { rigModel, baud, comPort });
    return;
  }
  if (!inPlace) {
    // A disconnect (or another connect) asked for meanwhile decides.
    resetCatPanel();
    return;
  }
  setCatStatus('connected');
  el['disconnect-btn'].disabled = false;
  lockSelectors(true);
  saveCatConfig();
}

/** "Desconectar". */
export async function disconnectCat(): Promise<void> {
  setCatStatus('disconnecting');
  await panelDeps().controller.disconnect('user_disconnect');
  resetCatPanel();
}

function openDialog(): void {
  openModal(elements()['modal-cat'], { onEscape: closeDialog });
  void loadPorts();
  if (catalogue().length === 0) {
    void loadModelCatalogue();
  }
}

function closeDialog(): void {
  closeModal(elements()['modal-cat']);
}

/** Installs the chip, the dialog and its buttons, and starts the catalogue load (see `startCatalogueLoad`). */
export function installCatPanel(panelDependencies: CatPanelDeps): void {
  deps = panelDependencies;
  catalogueRead = null;
  state.catController = panelDependencies.controller;
  const el = elements();
  el['cat-status-btn'].addEventListener('click', openDialog);
  el['modal-cat-cerrar'].addEventListener('click', closeDialog);
  el['modal-cat-cerrar-x'].addEventListener('click', closeDialog);
  el['modal-cat'].addEventListener('click', (event) => {
    if (event.target === el['modal-cat']) closeDialog();
  });
  el['refresh-ports'].addEventListener('click', () => void loadPorts());
  el['cat-marca-select'].addEventListener('change', () => void drawModels(el['cat-marca-select'].value, null));
  el['cat-modelo-select'].addEventListener('change', () => {
    drawBadge();
    void drawSpeeds();
  });
  el['connect-btn'].addEventListener('click', () => void connectCat());
  el['disconnect-btn'].addEventListener('click', () => void disconnectCat());
  const load = (): void => {
    // Opening the dialog meanwhile has started the load already.
    if (catalogueRead === null && catalogue().length === 0) void loadModelCatalogue();
  };
  if (panelDependencies.startCatalogueLoad) panelDependencies.startCatalogueLoad(load);
  else void loadModelCatalogue();
}

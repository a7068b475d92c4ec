// The logger view's header and the way in and out of it: opening the logger for
// the chosen activation and station, the form's station selector, and
// "Cambiar activación" back to the list.
import { setUtcNow } from '../qsoForm/clock';
import { elements } from '../ids';
import { checkDuplicate, endEdit, isEditing } from '../qsoForm/qsoForm';
import { state } from '../state';
import { showView } from '../views';

export interface LoggerHeaderDeps {
  loadQsoList(): Promise<unknown>;
  /** Closes the CAT connection with a reason; never fails. */
  disconnectCat(motivo: string): Promise<unknown>;
  resetCatPanel(): void;
  loadActivationList(): Promise<unknown>;
}

let deps: LoggerHeaderDeps | null = null;

function fillStationSelector(stations: Iterable<string>, selected: string): void {
  const selector = elements()['qso-activador'];
  const options = [...stations].map((call) => {
    const option = document.createElement('option');
    option.value = call;
    option.textContent = call;
    return option;
  });
  selector.replaceChildren(...options);
  selector.value = selected;
  selector.disabled = options.length <= 1;
}

/** Opens the logger for `selectedActivation` and `selectedStation`. */
export function openLogger(): void {
  const entry = state.selectedActivation;
  const station = state.selectedStation;
  if (!entry || !station || !deps) {
    return;
  }
  // An edit belongs to the list it was started from; opening the logger (for
  // this or another activation) ends it so a QSO is never carried elsewhere
  // and its date and time are not overwritten by the clock below.
  if (isEditing()) {
    endEdit();
  }
  const el = elements();
  el['logger-activacion-nombre'].textContent = entry.act.nombre ? String(entry.act.nombre) : entry.id;
  el['logger-estacion'].textContent = station;
  fillStationSelector(entry.autorizados, station);
  setUtcNow();
  showView('logger');
  void deps.loadQsoList();
  el['qso-cazador'].focus();
}

/** Installs the station selector and "Cambiar activación". */
export function installLoggerHeader(headerDeps: LoggerHeaderDeps): void {
  deps = headerDeps;
  const el = elements();
  el['qso-activador'].addEventListener('change', () => {
    state.selectedStation = el['qso-activador'].value;
    el['logger-estacion'].textContent = state.selectedStation;
    void headerDeps.loadQsoList();
    checkDuplicate();
  });
  el['btn-cambiar-activacion'].addEventListener('click', (event) => {
    event.preventDefault();
    void (async () => {
      await headerDeps.disconnectCat('activacion_change');
      headerDeps.resetCatPanel();
      showView('activacion');
      void headerDeps.loadActivationList();
    })();
  });
}

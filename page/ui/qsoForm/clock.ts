// The form's automatic UTC clock: keeps `qso-fecha` and `qso-hora` on the
// current UTC time every second until the operator types a date or time of
// their own or turns it off with the ⏱ button.
import { hourMinute, isoDay } from '../dates';
import { elements } from '../ids';

export const HINT_AUTO = 'Usando fecha y hora UTC actual';
export const HINT_MANUAL = 'Fecha y hora manual';
export const CLOCK_PERIOD_MS = 1000;

let now: () => Date = () => new Date();
/** Set while the clock itself writes the fields, so the write is not a manual edit. */
let writing = false;

export function clockOn(): boolean {
  return elements()['qso-utc-auto'].checked;
}

/** Turns the clock on or off and shows its state on the ⏱ button. */
export function setClock(on: boolean): void {
  const el = elements();
  el['qso-utc-auto'].checked = on;
  el['qso-utc-label'].title = on ? HINT_AUTO : HINT_MANUAL;
  el['qso-utc-label'].classList.toggle('qso-utc-label--on', on);
}

/** Writes the current UTC date and time into the form. */
export function setUtcNow(): void {
  const el = elements();
  const current = now();
  writing = true;
  try {
    el['qso-fecha'].value = isoDay(current);
    el['qso-hora'].value = hourMinute(current);
  } finally {
    writing = false;
  }
}

function manualEdit(): void {
  if (!writing && clockOn()) {
    setClock(false);
  }
}

/** One tick: the clock writes unless it is off or the operator is in the date or time field. */
export function clockTick(): void {
  const el = elements();
  const focused = document.activeElement;
  if (clockOn() && focused !== el['qso-fecha'] && focused !== el['qso-hora']) {
    setUtcNow();
  }
}

/** Installs the ⏱ button and the manual-edit rule; `clock` replaces the time source in tests. */
export function installClockHandlers(clock?: () => Date): void {
  if (clock) {
    now = clock;
  }
  const el = elements();
  for (const field of [el['qso-fecha'], el['qso-hora']]) {
    field.addEventListener('input', manualEdit);
    field.addEventListener('change', manualEdit);
  }
  el['qso-utc-label'].addEventListener('click', () => {
    const on = !clockOn();
    setClock(on);
    if (on) {
      setUtcNow();
    }
  });
}

/** Starts the 1-second clock; the result stops it. */
export function startUtcClock(): () => void {
  const timer = setInterval(clockTick, CLOCK_PERIOD_MS);
  return () => clearInterval(timer);
}

// @vitest-environment happy-dom
// Randomised test of the QSO form's two modes against a model of the
// operator's settings: random sequences of the operator changing band, mode,
// frequency, reports, the clock or the time; the radio's answers; WSJT-X's
// Status messages; "✎ Editar" on listed QSOs (also during an edit); "Cancelar
// edición", "Limpiar", saves and edits. The model is what the operator set for
// new QSOs (the radio and WSJT-X set band, mode and frequency too). Outside an
// edit the form must hold it, and every new QSO must be saved with it; neither
// the radio nor WSJT-X may change a QSO under edit, and a Status heard during
// an edit counts once it ends; and an edit must save the QSO's own values with
// the operator's changes.
//
// A fixed seed keeps CI repeatable; VARLUNE_MODEL_RUNS and VARLUNE_MODEL_SEED
// run it longer or elsewhere.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyCatData } from '../cat/catPanel';
import { clockTick, installClockHandlers, setUtcNow } from './clock';
import { elements, type Elements } from '../ids';
import { endEdit, installQsoForm, readFormValues, startEdit, submitQso } from './qsoForm';
import { formDoubles, type FormDoubles } from './formDoubles';
import { applyWsjtxStatus, installWsjtxPanel, type WsjtxPanelDeps } from '../wsjtx/wsjtxPanel';
import { readWsjtxMessage, type WsjtxStatus } from '../../wsjtx/messages';
import { state } from '../state';
import { loadPageMarkup } from '../testPage';
import type { LoggerQso } from '../../local/loggerQso';
import { openInLogger, testActivation } from '../testActivation';
import type { QsoListItem } from '../types';
import { modelRuns } from '../../test-support/modelRuns';

const RUNS = modelRuns(150);

const NOW = new Date('2026-12-15T13:05:42Z');
const NOW_DAY = '2026-12-15';
const NOW_TIME = '13:05';

const activation = testActivation('act-1', ['LU0VAR']);

/** Listed QSOs, each on its own band, mode, frequency, reports, day and time. */
const LISTED: QsoListItem[] = [
  ['LU1AAA', '20m', 'SSB', '14.250', '57', '55', '2026-12-14', '21:30'],
  ['LU2BBB', '40m', 'CW', '7.030', '599', '579', '2026-12-13', '02:10'],
  ['LU3CCC', '10m', 'FT8', '28.074', '-10', '-12', '2026-12-15', '11:45'],
].map(([call, banda, modo, frecuencia, rstEnviado, rstRecibido, day, hora], i) => ({
  id: `q-${i}`,
  estadoSync: 'sincronizado',
  indicativoCazador: call!,
  indicativoActivador: 'LU0VAR',
  banda: banda!,
  modo: modo!,
  fecha: `${day}T00:00:00.000Z`,
  hora: hora!,
  frecuencia: frecuencia!,
  rstEnviado: rstEnviado!,
  rstRecibido: rstRecibido!,
  nombreCazador: '',
  pais: '',
  localidad: '',
  gridsquare: '',
}));

/** The fields the operator sets for new QSOs, with the key of each in the model. */
const FIELDS = {
  'qso-banda': 'banda',
  'qso-modo': 'modo',
  'qso-frecuencia': 'frecuencia',
  'qso-rst-env': 'rstEnviado',
} as const;
type FieldId = keyof typeof FIELDS;

type Step =
  | { kind: 'field'; id: FieldId; value: string }
  | { kind: 'time'; value: string }
  | { kind: 'clockButton' }
  | { kind: 'radio'; band: string; mode: string; hz: number }
  | { kind: 'wsjtx'; hz: number; mode: string; shows: [banda: string, modo: string, frecuencia: string] }
  | { kind: 'tick' }
  | { kind: 'edit'; index: number }
  | { kind: 'cancel' }
  | { kind: 'clear' }
  | { kind: 'save'; call: string };

const fieldArb = (id: FieldId, values: string[]): fc.Arbitrary<Step> =>
  fc.constantFrom(...values).map((value): Step => ({ kind: 'field', id, value }));

const stepArb: fc.Arbitrary<Step> = fc.oneof(
  fieldArb('qso-banda', ['80m', '20m', '15m', '2m']),
  fieldArb('qso-modo', ['SSB', 'CW', 'FM']),
  fieldArb('qso-frecuencia', ['3.650', '14.070', '21.300']),
  fieldArb('qso-rst-env', ['44', '59', '599']),
  fc.constantFrom('00:15', '09:40', '23:59').map((value): Step => ({ kind: 'time', value })),
  fc.constant<Step>({ kind: 'clockButton' }),
  fc
    .constantFrom<[string, string, number]>(
      ['17m', 'USB', 18_130_000],
      ['30m', 'CW', 10_116_000],
      ['6m', 'FM', 50_400_000],
    )
    .map(([band, mode, hz]): Step => ({ kind: 'radio', band, mode, hz })),
  fc.constantFrom<Step>(
    { kind: 'wsjtx', hz: 14_074_000, mode: 'FT8', shows: ['20m', 'FT8', '14.074'] },
    { kind: 'wsjtx', hz: 7_074_000, mode: 'FT4', shows: ['40m', 'FT4', '7.074'] },
    { kind: 'wsjtx', hz: 10_136_000, mode: 'JT65', shows: ['30m', 'Digitales', '10.136'] },
  ),
  fc.constant<Step>({ kind: 'tick' }),
  fc.integer({ min: 0, max: LISTED.length - 1 }).map((index): Step => ({ kind: 'edit', index })),
  fc.constant<Step>({ kind: 'cancel' }),
  fc.constant<Step>({ kind: 'clear' }),
  fc.constantFrom('EA4XYZ', 'CE3ABC').map((call): Step => ({ kind: 'save', call })),
);

/** What the operator has set for new QSOs. */
interface Settings {
  banda: string;
  modo: string;
  frecuencia: string;
  rstEnviado: string;
  rstRecibido: string;
  clockOn: boolean;
  /** The date and time typed, when the clock is off. */
  fecha: string;
  hora: string;
}

const RADIO_MODE: Record<string, string> = { USB: 'SSB', CW: 'CW', FM: 'FM' };

let el: Elements;
let deps: FormDoubles;

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

/** The operator's change of a field: its value, and the event typing or choosing it fires. */
function change(id: FieldId | 'qso-hora', value: string, event: 'input' | 'change'): void {
  el[id].value = value;
  el[id].dispatchEvent(new Event(event, { bubbles: true }));
}

function formSettings(): Omit<Settings, 'clockOn'> {
  const { banda, modo, frecuencia = '', rstEnviado = '', rstRecibido = '', fecha, hora } = readFormValues();
  return { banda, modo, frecuencia, rstEnviado, rstRecibido, fecha, hora };
}

/** One run: the form under the steps and the model beside it. */
class Run {
  /** The operator's settings for new QSOs. */
  readonly model: Settings;
  /** The QSO under edit and the values it shows (its own, with the operator's changes). */
  editing: { item: QsoListItem; shown: Omit<Settings, 'clockOn'> } | null = null;
  /** WSJT-X's last Status that filled the form, and the newest one heard during the edit open. */
  private wsjtxApplied: string | null = null;
  private wsjtxHeld: Extract<Step, { kind: 'wsjtx' }> | null = null;

  constructor() {
    this.model = { ...formSettings(), clockOn: true };
  }

  private expected(): Omit<Settings, 'clockOn'> {
    if (this.editing) return this.editing.shown;
    const { clockOn, ...m } = this.model;
    return { ...m, fecha: clockOn ? NOW_DAY : m.fecha, hora: clockOn ? NOW_TIME : m.hora };
  }

  /** An operator's change of one field: to the model outside an edit, to the edited QSO during one. */
  private set(key: keyof Omit<Settings, 'clockOn'>, value: string): void {
    if (this.editing) this.editing.shown[key] = value;
    else this.model[key] = value;
  }

  /** A Status fills the new-QSO settings when WSJT-X's frequency or mode changed since the last it applied. */
  private wsjtxStatus(status: Extract<Step, { kind: 'wsjtx' }>): void {
    if (this.editing) {
      this.wsjtxHeld = status;
      return;
    }
    const key = `${status.hz} ${status.mode}`;
    if (key === this.wsjtxApplied) return;
    this.wsjtxApplied = key;
    [this.model.banda, this.model.modo, this.model.frecuencia] = status.shows;
  }

  /** The edit open ends: the form is back to the settings, then takes a Status held during the edit. */
  private editEnded(): void {
    if (!this.editing) return;
    this.editing = null;
    const held = this.wsjtxHeld;
    this.wsjtxHeld = null;
    if (held) this.wsjtxStatus(held);
  }

  /** Ends an edit left open by the steps, as the page does when the logger is opened again. */
  endOpenEdit(): void {
    if (!this.editing) return;
    endEdit();
    this.editEnded();
  }

  async step(step: Step): Promise<void> {
    switch (step.kind) {
      case 'field':
        change(step.id, step.value, 'change');
        this.set(FIELDS[step.id], step.value);
        break;
      case 'time':
        change('qso-hora', step.value, 'input');
        this.set('hora', step.value);
        if (!this.editing) {
          this.model.clockOn = false;
          this.model.fecha = el['qso-fecha'].value;
        }
        break;
      case 'clockButton': {
        el['qso-utc-label'].click();
        const on = el['qso-utc-auto'].checked;
        if (this.editing) {
          // The operator's own choice for this edit: the QSO takes the current time.
          if (on) Object.assign(this.editing.shown, { fecha: NOW_DAY, hora: NOW_TIME });
        } else {
          this.model.clockOn = !this.model.clockOn;
          if (!this.model.clockOn) Object.assign(this.model, { fecha: NOW_DAY, hora: NOW_TIME });
        }
        break;
      }
      case 'radio':
        applyCatData({ freq_hz: step.hz, mode: step.mode, band: step.band });
        if (!this.editing) {
          Object.assign(this.model, {
            banda: step.band,
            modo: RADIO_MODE[step.mode]!,
            frecuencia: (step.hz / 1_000_000).toFixed(3),
          });
        }
        break;
      case 'wsjtx':
        applyWsjtxStatus(wsjtxStatusOf(step.hz, step.mode));
        this.wsjtxStatus(step);
        break;
      case 'tick':
        clockTick();
        if (this.editing && el['qso-utc-auto'].checked) {
          Object.assign(this.editing.shown, { fecha: NOW_DAY, hora: NOW_TIME });
        }
        break;
      case 'edit': {
        const item = LISTED[step.index]!;
        startEdit(item);
        this.editing = {
          item,
          shown: {
            banda: item.banda as string,
            modo: item.modo as string,
            frecuencia: item.frecuencia as string,
            rstEnviado: item.rstEnviado as string,
            rstRecibido: item.rstRecibido as string,
            fecha: String(item.fecha).slice(0, 10),
            hora: item.hora as string,
          },
        };
        break;
      }
      case 'cancel':
        if (!el['btn-cancelar-edicion'].hidden) el['btn-cancelar-edicion'].click();
        this.editEnded();
        break;
      case 'clear':
        el['btn-reset-qso'].click();
        this.editEnded();
        break;
      case 'save': {
        if (this.editing) {
          const { item, shown } = this.editing;
          deps.editQso.mockClear();
          await submitQso();
          expect(deps.editQso).toHaveBeenCalledTimes(1);
          const [edited, qso, day, time] = deps.editQso.mock.calls[0]! as [QsoListItem, LoggerQso, string, string];
          expect(edited).toBe(item);
          // The edit carries its date and time without separators.
          expect(savedAs(qso, day, time)).toEqual({
            ...shown,
            fecha: shown.fecha.replace(/-/g, ''),
            hora: shown.hora.replace(':', ''),
          });
          this.editEnded();
        } else {
          deps.saveQso.mockClear();
          el['qso-cazador'].value = step.call;
          await submitQso();
          expect(deps.saveQso).toHaveBeenCalledTimes(1);
          const qso = deps.saveQso.mock.calls[0]![2] as LoggerQso;
          expect(savedAs(qso, isoDay(qso.fecha), qso.hora)).toEqual(this.expected());
        }
        break;
      }
    }
    await settle();
    this.check();
  }

  check(): void {
    expect(state.editingQso).toBe(this.editing?.item ?? null);
    expect(formSettings()).toEqual(this.expected());
    if (!this.editing) expect(el['qso-utc-auto'].checked).toBe(this.model.clockOn);
  }
}

/** A saved QSO's values in the form's terms, with the date and time it was saved with. */
function savedAs(qso: LoggerQso, fecha: string, hora: string): Omit<Settings, 'clockOn'> {
  const { banda, modo, frecuencia, rstEnviado, rstRecibido } = qso;
  return { banda, modo, frecuencia, rstEnviado, rstRecibido, fecha, hora };
}

function isoDay(value: unknown): string {
  return value instanceof Date ? value.toISOString().slice(0, 10) : String(value);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
});

afterEach(() => {
  vi.useRealTimers();
});

/** WSJT-X's panel with CAT off and its listener never started: only its Status handling is used. */
const wsjtxDeps: WsjtxPanelDeps = {
  storage: () => ({ getItem: () => null, setItem: () => undefined }),
  startListener: async () => null,
  stopListener: async () => null,
  onMessage: async () => null,
  saveContacts: async () => [],
  newQsoId: () => 'w1',
  addWaiting: async () => undefined,
  listWaiting: async () => [],
  removeWaiting: async () => undefined,
  catConnected: () => false,
  logError: () => undefined,
  now: () => NOW,
  startLater: () => undefined,
};

let wsjtxInstalled = false;

function wsjtxStatusOf(hz: number, mode: string): WsjtxStatus {
  return readWsjtxMessage({ type: 'status', id: 'WSJT-X', schema: 2, dialFrequencyHz: hz, mode }) as WsjtxStatus;
}

function freshForm(): void {
  loadPageMarkup();
  el = elements();
  deps = formDoubles();
  installClockHandlers(() => NOW);
  installQsoForm(deps);
  openInLogger(activation, 'LU0VAR', 'LU0VAR');
  state.qsoList = [];
  state.editingQso = null;
  // The WSJT-X panel is installed once (it looks its elements up at each
  // Status): a Status on a frequency no step uses clears what the last run
  // left in it, the frequency it last applied and a Status held for an edit.
  if (!wsjtxInstalled) installWsjtxPanel(wsjtxDeps);
  wsjtxInstalled = true;
  applyWsjtxStatus(wsjtxStatusOf(1_840_000, 'FT8'));
  el['qso-banda'].value = '20m';
  el['qso-modo'].value = 'SSB';
  el['qso-frecuencia'].value = '14.200';
  el['qso-rst-env'].value = '59';
  el['qso-rst-rec'].value = '59';
  setUtcNow();
}

describe('the QSO form against a model of the operator', () => {
  it(
    'outside an edit the form holds what the operator set, new QSOs are saved with it, and edits save their own values',
    async () => {
      await fc.assert(
        fc.asyncProperty(fc.array(stepArb, { minLength: 1, maxLength: 40, size: 'max' }), async (steps) => {
          vi.clearAllTimers();
          freshForm();
          const run = new Run();
          run.check();
          for (const step of steps) await run.step(step);
          run.endOpenEdit();
          run.check();
          vi.clearAllTimers();
        }),
        RUNS,
      );
    },
    Math.max(20_000, RUNS.numRuns * 100),
  );
});

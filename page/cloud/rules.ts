// Activation access rules: call-sign shape, QSO date and time, the activity
// period and phase of an activation, and (re-exported from access.ts) the
// stations a user may log for. Everything is UTC; the machine's time zone is
// never used. Nothing here raises: callers raise periodError where they must.
import { instantOf, pad } from './time';

export { authorisedStations, entityStationAuthorised, rosterRequired, type StationOperator } from './access';

export type PeriodCode =
  'fecha_qso_invalida' | 'hora_qso_invalida' | 'periodo_actividad_invalido' | 'antes_del_inicio' | 'despues_del_fin';

/** The fields of an activation that the period rules read. */
export interface PeriodSource {
  fechaInicio?: unknown;
  horaInicio?: unknown;
  fechaFin?: unknown;
  horaFin?: unknown;
  estado?: unknown;
}

export interface ActivityPeriod {
  inicio: Date;
  fin: Date;
}

export type PhaseName = 'futura' | 'en_curso' | 'finalizada';

export interface ActivityPhase {
  fase: PhaseName;
  porcentaje: number;
  inicio: Date;
  fin: Date;
}

const CALLSIGN_BASE = /^[A-Z0-9]{2,10}$/;
const CALLSIGN_SUFFIX = /^[A-Z0-9]{1,6}$/;

/** Whether a call sign is well formed: base of letters and digits (with both), optional "/suffix". */
export function isValidCallsign(value: unknown): boolean {
  if (typeof value !== 'string') {
    return false;
  }
  const text = value.trim().toUpperCase();
  if (text === '') {
    return false;
  }
  const slash = text.indexOf('/');
  const base = slash < 0 ? text : text.slice(0, slash);
  if (!CALLSIGN_BASE.test(base) || !/[A-Z]/.test(base) || !/[0-9]/.test(base)) {
    return false;
  }
  return slash < 0 || CALLSIGN_SUFFIX.test(text.slice(slash + 1));
}

const PERIOD_TIME = /^(\d{2}):(\d{2})$/;

/** The instant on the date value's UTC day at the HH:MM time, or null. */
function joinDateAndTime(dateValue: unknown, timeValue: unknown): Date | null {
  const day = instantOf(dateValue);
  if (!day || typeof timeValue !== 'string') {
    return null;
  }
  const match = PERIOD_TIME.exec(timeValue.trim());
  if (!match) {
    return null;
  }
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  if (hour > 23 || minute > 59) {
    return null;
  }
  return new Date(Date.UTC(day.getUTCFullYear(), day.getUTCMonth(), day.getUTCDate(), hour, minute, 0, 0));
}

/** The activation's activity period, or null when it is missing or inverted. */
export function activityPeriod(activation: PeriodSource | null | undefined): ActivityPeriod | null {
  if (!activation) {
    return null;
  }
  const inicio = joinDateAndTime(activation.fechaInicio, activation.horaInicio);
  const fin = joinDateAndTime(activation.fechaFin, activation.horaFin);
  if (!inicio || !fin || fin.getTime() < inicio.getTime()) {
    return null;
  }
  return { inicio, fin };
}

function daysInMonth(year: number, month: number): number {
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1] ?? 0;
}

interface DateParts {
  year: number;
  month: number;
  day: number;
}

interface TimeParts {
  hour: number;
  minute: number;
  second: number;
}

function parseCompactDate(value: unknown): DateParts | null {
  if (typeof value !== 'string' || !/^\d{8}$/.test(value)) {
    return null;
  }
  const year = Number(value.slice(0, 4));
  const month = Number(value.slice(4, 6));
  const day = Number(value.slice(6, 8));
  if (year < 100 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return null;
  }
  return { year, month, day };
}

function parseCompactTime(value: unknown): TimeParts | null {
  if (typeof value !== 'string' || !/^\d{4,6}$/.test(value)) {
    return null;
  }
  const hour = Number(value.slice(0, 2));
  const minute = Number(value.slice(2, 4));
  // A fifth digit alone is ignored; only a full pair counts as seconds.
  const second = value.length === 6 ? Number(value.slice(4, 6)) : 0;
  if (hour > 23 || minute > 59 || second > 59) {
    return null;
  }
  return { hour, minute, second };
}

/** Checks a compact QSO date (YYYYMMDD) and time (HHMM[SS]); the date is tested first. */
export function checkQsoDateTime(date: unknown, time: unknown): PeriodCode | null {
  if (!parseCompactDate(date)) {
    return 'fecha_qso_invalida';
  }
  if (!parseCompactTime(time)) {
    return 'hora_qso_invalida';
  }
  return null;
}

/** The UTC instant of a compact QSO date and time, or null when either is invalid. */
export function qsoInstant(date: unknown, time: unknown): Date | null {
  const d = parseCompactDate(date);
  const t = parseCompactTime(time);
  if (!d || !t) {
    return null;
  }
  const instant = new Date(0);
  instant.setUTCFullYear(d.year, d.month - 1, d.day);
  instant.setUTCHours(t.hour, t.minute, t.second, 0);
  return instant;
}

/** Whether an instant lies inside the activation's period; both ends belong to it. */
export function checkQsoInPeriod(
  activation: PeriodSource | null | undefined,
  instant: Date | null | undefined,
): PeriodCode | null {
  if (!instant || Number.isNaN(instant.getTime())) {
    return 'periodo_actividad_invalido';
  }
  const period = activityPeriod(activation);
  if (!period) {
    return 'periodo_actividad_invalido';
  }
  if (instant.getTime() < period.inicio.getTime()) {
    return 'antes_del_inicio';
  }
  if (instant.getTime() > period.fin.getTime()) {
    return 'despues_del_fin';
  }
  return null;
}

const PERIOD_ERROR_TEXTS: Record<PeriodCode, string> = {
  antes_del_inicio: 'El QSO es anterior al inicio de la actividad.',
  despues_del_fin: 'El QSO es posterior al fin de la actividad.',
  periodo_actividad_invalido:
    'La actividad no tiene un período (fecha/hora de inicio y fin) configurado correctamente. Completá esos datos antes de registrar o importar QSOs.',
  fecha_qso_invalida:
    'El QSO no tiene una fecha propia válida (QSO_DATE). No se puede ubicar en el tiempo ni validar contra el período de la actividad.',
  hora_qso_invalida:
    'El QSO no tiene una hora UTC propia válida (TIME_ON). No se puede ubicar en el tiempo ni validar contra el período de la actividad.',
};

const OUT_OF_PERIOD_TEXT = 'El QSO está fuera del período de la actividad.';

/** The user-facing text of a date or period code. */
export function periodErrorText(code: string): string {
  return Object.hasOwn(PERIOD_ERROR_TEXTS, code) ? PERIOD_ERROR_TEXTS[code as PeriodCode] : OUT_OF_PERIOD_TEXT;
}

/** An error carrying a date or period code under `motivo`, so callers can count by code. */
export class PeriodError extends Error {
  readonly motivo: string;

  constructor(code: string) {
    super(periodErrorText(code));
    this.name = 'PeriodError';
    this.motivo = code;
  }
}

export function periodError(code: string): PeriodError {
  return new PeriodError(code);
}

/** The UTC date of a QSO's `fecha` as YYYYMMDD, or null. */
export function compactQsoDate(fecha: unknown): string | null {
  const instant = instantOf(fecha);
  if (!instant) {
    return null;
  }
  return `${pad(instant.getUTCFullYear(), 4)}${pad(instant.getUTCMonth() + 1)}${pad(instant.getUTCDate())}`;
}

/** A QSO's `hora` as compact HHMM (seconds dropped), or null. */
export function compactQsoTime(hora: unknown): string | null {
  if (typeof hora !== 'string') {
    return null;
  }
  const digits = hora.trim().replaceAll(':', '');
  return digits.length < 4 ? null : digits.slice(0, 4);
}

/** Where "now" lies in the activation's period, or null without a usable period. */
export function activityPhase(
  activation: PeriodSource | null | undefined,
  now: Date = new Date(),
): ActivityPhase | null {
  const period = activityPeriod(activation);
  if (!period || !(now instanceof Date) || Number.isNaN(now.getTime())) {
    return null;
  }
  const { inicio, fin } = period;
  const length = fin.getTime() - inicio.getTime();
  if (length <= 0) {
    return null;
  }
  const t = now.getTime();
  if (t < inicio.getTime()) {
    return { fase: 'futura', porcentaje: 0, inicio, fin };
  }
  if (t >= fin.getTime()) {
    return { fase: 'finalizada', porcentaje: 100, inicio, fin };
  }
  const share = Math.round(((t - inicio.getTime()) / length) * 100);
  return { fase: 'en_curso', porcentaje: Math.min(100, Math.max(0, share)), inicio, fin };
}

const PHASE_STATES: Record<PhaseName, string> = {
  futura: 'publicada',
  en_curso: 'en_curso',
  finalizada: 'finalizada',
};

/** The state an activation shows: from its phase, else its stored `estado`. */
export function displayState(
  activation: PeriodSource | null | undefined,
  phase: ActivityPhase | null | undefined,
): string {
  if (phase) {
    return PHASE_STATES[phase.fase];
  }
  const stored = activation?.estado;
  return typeof stored === 'string' ? stored : '';
}

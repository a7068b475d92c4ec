// The QRZ lookup behind the hunter's call sign: fills name, country, locality
// and grid when the operator left them empty. Lookups are numbered through
// `lookupSeq`; an answer whose number is no longer current changes nothing,
// and neither does one that arrives after the account or the activation
// changed. A change of station does not make it stale: the answer belongs to
// the call sign, which stays (picking a station blurs the call-sign field and
// so starts a lookup).
import { elements } from '../ids';
import { askedFor, state, stillCurrent } from '../state';

export const LOOKUP_DELAY_MS = 450;
export const STATUS_CLEAR_MS = 2500;

export interface LookupResult {
  estado: 'encontrado' | 'no_encontrado';
  indicativo: string;
  nombre?: string;
  nombre_completo?: string | null;
  email?: string | null;
  pais?: string | null;
  localidad?: string | null;
  grid?: string | null;
}

export type QrzLookup = (indicativo: string) => Promise<unknown>;

let qrzLookup: QrzLookup = () => Promise.reject(new Error('qrzLookup no disponible'));
let pendingTimer: ReturnType<typeof setTimeout> | null = null;

export function setQrzLookup(fn: QrzLookup): void {
  qrzLookup = fn;
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** The answer of "qrzLookup" as a LookupResult. */
export function normaliseLookupResult(data: unknown, callsign: string): LookupResult {
  if (data === null || data === undefined || typeof data !== 'object') {
    return { estado: 'no_encontrado', indicativo: callsign };
  }
  const d = data as Record<string, unknown>;
  const full = text(d.nombre_completo);
  return {
    estado: 'encontrado',
    indicativo: text(d.indicativo) ?? callsign,
    nombre: full ? (full.trim().split(/\s+/)[0] ?? '') : '',
    nombre_completo: full,
    email: text(d.email),
    pais: text(d.pais),
    localidad: text(d.localidad),
    grid: text(d.grid),
  };
}

type LookupState = 'buscando' | 'ok' | 'vacio' | 'error' | null;

const STATUS_TEXT: Record<Exclude<LookupState, null>, string> = {
  buscando: 'Buscando…',
  ok: 'Datos cargados',
  vacio: 'Sin datos QRZ',
  error: '',
};

function setStatus(s: LookupState): void {
  const status = elements()['qso-qrz-estado'];
  if (s === null) {
    status.textContent = '';
    delete status.dataset.estado;
  } else {
    status.textContent = STATUS_TEXT[s];
    status.dataset.estado = s;
  }
}

/** Empties name, country, grid and locality, and the lookup status. */
export function clearLookupFields(): void {
  const el = elements();
  el['qso-nombre'].value = '';
  el['qso-pais'].value = '';
  el['qso-gridsquare'].value = '';
  el['qso-localidad'].value = '';
  setStatus(null);
}

export function cancelPendingLookup(): void {
  if (pendingTimer !== null) {
    clearTimeout(pendingTimer);
    pendingTimer = null;
  }
}

/** Cancels the pending lookup and makes every lookup under way stale. */
export function makeLookupsStale(): void {
  cancelPendingLookup();
  state.lookupSeq += 1;
}

export function scheduleLookup(callsign: string): void {
  cancelPendingLookup();
  pendingTimer = setTimeout(() => {
    pendingTimer = null;
    void lookupCallsign(callsign);
  }, LOOKUP_DELAY_MS);
}

function isNotFound(e: unknown): boolean {
  const code = e && typeof e === 'object' ? (e as { code?: unknown }).code : undefined;
  return code === 'not-found' || code === 'functions/not-found';
}

/** Looks a call sign up and fills the empty operator fields from the answer. */
export async function lookupCallsign(callsign: string): Promise<void> {
  state.lookupSeq += 1;
  const seq = state.lookupSeq;
  const asked = askedFor();
  const current = () => state.lookupSeq === seq && stillCurrent({ ...asked, station: state.selectedStation });
  if (callsign.length < 3) {
    setStatus(null);
    return;
  }
  setStatus('buscando');
  let data: unknown;
  try {
    data = await qrzLookup(callsign);
  } catch (e) {
    if (current()) {
      setStatus(isNotFound(e) ? 'vacio' : 'error');
    }
    return;
  }
  if (!current()) {
    return;
  }
  const result = normaliseLookupResult(data, callsign);
  if (result.estado === 'no_encontrado') {
    setStatus('vacio');
    return;
  }
  const values: Array<[HTMLInputElement, string]> = [
    [elements()['qso-nombre'], result.nombre_completo ?? result.nombre ?? ''],
    [elements()['qso-pais'], result.pais ?? ''],
    [elements()['qso-localidad'], result.localidad ?? ''],
    [elements()['qso-gridsquare'], result.grid ?? ''],
  ];
  if (values.every(([, v]) => v === '')) {
    setStatus('vacio');
    return;
  }
  for (const [field, value] of values) {
    if (field.value === '') {
      field.value = value;
    }
  }
  setStatus('ok');
  setTimeout(() => {
    if (state.lookupSeq === seq) {
      setStatus(null);
    }
  }, STATUS_CLEAR_MS);
}

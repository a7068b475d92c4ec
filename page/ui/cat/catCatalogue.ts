// The CAT panel's pure rules: reading the Hamlib model catalogue and a model's
// capabilities, the speeds offered, the saved choice and its old values, and the
// mapping of the radio's mode names to the form's modes. No DOM, no host here.

export interface RigModelEntry {
  id: number;
  mfg: string;
  model: string;
  status: string;
}

export interface RigCaps {
  minBaud: number | null;
  maxBaud: number | null;
  portType: string | null;
}

/** The panel's saved choice; every field may be missing. */
export interface CatConfig {
  marca?: string;
  modelo?: string;
  modeloNombre?: string;
  puerto?: string | null;
  baud?: string | null;
}

export const CAT_CONFIG_KEY = 'varlune-desktop-cat-config';
export const BAUD_RATES: readonly number[] = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200];
export const DEFAULT_MIN_BAUD = 4800;
export const DEFAULT_MAX_BAUD = 115200;
/** Models tested with this logger (the Icom IC-7300). */
export const TESTED_MODELS: ReadonlySet<number> = new Set([3073]);
export const DEFAULT_BRAND = 'Icom';
export const DEFAULT_MODEL = 3073;

/** Reads `rigctld -l` lines; the heading and short lines are skipped. */
export function parseRigModels(lines: readonly string[]): RigModelEntry[] {
  const entries: RigModelEntry[] = [];
  for (const line of lines) {
    const pieces = String(line)
      .trim()
      .split(/\s{2,}/)
      .map((p) => p.trim());
    if (pieces.length < 4) continue;
    const number = /^\d+/.exec(pieces[0]!);
    if (!number) continue;
    const fifth = pieces[4] ?? '';
    entries.push({
      id: Number.parseInt(number[0], 10),
      mfg: pieces[1]!,
      model: pieces[2]!,
      status: fifth !== '' ? fifth : pieces[3]!,
    });
  }
  return entries;
}

/** Reads the speed range and port type out of `rigctld --dump-caps` text. */
export function parseRigCaps(text: string): RigCaps {
  const speed = /Serial speed:\s*(\d+)\.\.(\d+)/.exec(text);
  const port = /Port type:[ \t]*([^\r\n]*)/.exec(text);
  return {
    minBaud: speed ? Number(speed[1]) : null,
    maxBaud: speed ? Number(speed[2]) : null,
    portType: port ? port[1]!.trim() : null,
  };
}

/**
 * The speeds offered for a model: those of the fixed list inside the range,
 * ascending, with the upper end added last when the list lacks it. Missing or 0
 * ends keep the defaults.
 */
export function offeredSpeeds(caps: RigCaps | null): { speeds: number[]; upper: number } {
  const lower = caps?.minBaud ? caps.minBaud : DEFAULT_MIN_BAUD;
  const upper = caps?.maxBaud ? caps.maxBaud : DEFAULT_MAX_BAUD;
  const speeds = BAUD_RATES.filter((b) => b >= lower && b <= upper);
  if (!speeds.includes(upper)) {
    speeds.push(upper);
  }
  return { speeds, upper };
}

/** The speed preselected: the saved one when offered, else the range's upper end. */
export function preselectedSpeed(speeds: readonly number[], upper: number, saved: string | null | undefined): number {
  const wanted = saved !== null && saved !== undefined && saved !== '' ? Number(saved) : NaN;
  return speeds.includes(wanted) ? wanted : upper;
}

/** Parses the stored JSON text; anything unreadable is an empty choice. */
export function parseCatConfig(text: string | null | undefined): CatConfig {
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
    const v = value as Record<string, unknown>;
    const config: CatConfig = {};
    const str = (x: unknown): string | undefined =>
      typeof x === 'string' ? x : typeof x === 'number' ? String(x) : undefined;
    if (str(v.marca) !== undefined) config.marca = str(v.marca);
    if (str(v.modelo) !== undefined) config.modelo = str(v.modelo);
    if (str(v.modeloNombre) !== undefined) config.modeloNombre = str(v.modeloNombre);
    if ('puerto' in v) config.puerto = str(v.puerto) ?? null;
    if ('baud' in v) config.baud = str(v.baud) ?? null;
    return config;
  } catch {
    return {};
  }
}

/** The saved brand as shown, with the older value "icom" read as "Icom". */
export function savedBrand(config: CatConfig): string | undefined {
  return config.marca === 'icom' ? DEFAULT_BRAND : config.marca;
}

/** The saved model number: "ic7300" is 3073; absent, non-numeric or 0 is none. */
export function savedModelNumber(config: CatConfig): number | null {
  if (config.modelo === 'ic7300') return DEFAULT_MODEL;
  if (config.modelo === undefined || config.modelo.trim() === '') return null;
  const n = Number(config.modelo);
  return Number.isFinite(n) && n !== 0 ? n : null;
}

// Made on first use: a collator loads the engine's collation data, which the
// sign-in screen never needs.
let collator: Intl.Collator | null = null;
function compareNames(a: string, b: string): number {
  collator ??= new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
  return collator.compare(a, b);
}

/** Each brand once, in locale order. */
export function brandsOf(catalogue: readonly RigModelEntry[]): string[] {
  return [...new Set(catalogue.map((e) => e.mfg))].sort(compareNames);
}

/** The brand preselected: the saved one, else Icom, else the first; none when the list is empty. */
export function preselectedBrand(brands: readonly string[], saved: string | undefined): string | null {
  if (saved !== undefined && brands.includes(saved)) return saved;
  if (brands.includes(DEFAULT_BRAND)) return DEFAULT_BRAND;
  return brands[0] ?? null;
}

/** A brand's models in locale order of their names. */
export function modelsOf(catalogue: readonly RigModelEntry[], brand: string): RigModelEntry[] {
  return catalogue.filter((e) => e.mfg === brand).sort((a, b) => compareNames(a.model, b.model));
}

/** The model preselected: the given number when the brand has it, else Icom's 3073, else the first. */
export function preselectedModel(
  models: readonly RigModelEntry[],
  brand: string,
  wanted: number | null,
): RigModelEntry | null {
  const given = wanted !== null ? models.find((m) => m.id === wanted) : undefined;
  if (given) return given;
  if (brand === DEFAULT_BRAND) {
    const fallback = models.find((m) => m.id === DEFAULT_MODEL);
    if (fallback) return fallback;
  }
  return models[0] ?? null;
}

const MODE_MAP: Readonly<Record<string, string>> = {
  LSB: 'SSB',
  USB: 'SSB',
  CWR: 'CW',
  RTTYR: 'RTTY',
  PKTUSB: 'Digitales',
  PKTLSB: 'Digitales',
  PKTFM: 'Digitales',
  DV: 'Digitales',
  CW: 'CW',
  AM: 'AM',
  FM: 'FM',
  RTTY: 'RTTY',
  FT8: 'FT8',
  FT4: 'FT4',
};

/** The form's mode for a radio mode name, or null to leave the form's mode alone. */
export function catModeToFormMode(mode: unknown): string | null {
  if (typeof mode !== 'string') return null;
  const key = mode.replace(/\s+/g, '').toUpperCase();
  return Object.hasOwn(MODE_MAP, key) ? MODE_MAP[key]! : null;
}

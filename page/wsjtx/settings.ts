// The operator's WSJT-X/JTDX settings, kept like the CAT choice in the page's
// key-value storage: listening on or off, the UDP port, and a multicast group
// (none: unicast on 127.0.0.1, the programs' default).

export const WSJTX_CONFIG_KEY = 'varlune-desktop-wsjtx-config';
export const DEFAULT_WSJTX_PORT = 2237;
export const UNICAST_ADDRESS = '127.0.0.1';

export interface WsjtxConfig {
  activo: boolean;
  puerto: number;
  /** A multicast group such as 239.255.0.1, or null for unicast on 127.0.0.1. */
  grupoMulticast: string | null;
}

export const DEFAULT_WSJTX_CONFIG: Readonly<WsjtxConfig> = {
  activo: true,
  puerto: DEFAULT_WSJTX_PORT,
  grupoMulticast: null,
};

/** The page's key-value storage (localStorage in the page), passed in. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

/** True for a dotted IPv4 multicast address (224.0.0.0 to 239.255.255.255). */
export function isMulticastGroup(text: string): boolean {
  const m = IPV4.exec(text.trim());
  if (!m) return false;
  const octets = m.slice(1).map(Number);
  return octets.every((o) => o <= 255) && octets[0]! >= 224 && octets[0]! <= 239;
}

function validPort(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 1 && value <= 65535;
}

/** The stored settings; a missing, unreadable or partly invalid entry falls back field by field to the defaults. */
export function readWsjtxConfig(storage: KeyValueStorage): WsjtxConfig {
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(storage.getItem(WSJTX_CONFIG_KEY) ?? '{}');
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
      stored = parsed as Record<string, unknown>;
    }
  } catch {
    // unreadable: the defaults
  }
  return {
    activo: typeof stored.activo === 'boolean' ? stored.activo : DEFAULT_WSJTX_CONFIG.activo,
    puerto: validPort(stored.puerto) ? stored.puerto : DEFAULT_WSJTX_CONFIG.puerto,
    grupoMulticast:
      typeof stored.grupoMulticast === 'string' && isMulticastGroup(stored.grupoMulticast)
        ? stored.grupoMulticast.trim()
        : null,
  };
}

/** Stores the settings; a storage failure is ignored (the next start offers the defaults). */
export function saveWsjtxConfig(storage: KeyValueStorage, config: WsjtxConfig): void {
  try {
    storage.setItem(WSJTX_CONFIG_KEY, JSON.stringify(config));
  } catch {
    // nothing to do
  }
}

/** The address the host listens on for these settings. */
export function listeningAddress(config: WsjtxConfig): string {
  return config.grupoMulticast ?? UNICAST_ADDRESS;
}

/**
 * Reads the dialog's fields into settings, or gives the Spanish text of the
 * first field that is not valid.
 */
export function parseWsjtxForm(
  activo: boolean,
  puertoText: string,
  grupoText: string,
): { ok: true; value: WsjtxConfig } | { ok: false; error: string } {
  const puertoTrimmed = puertoText.trim();
  const puerto = /^\d{1,5}$/.test(puertoTrimmed) ? Number(puertoTrimmed) : NaN;
  if (!validPort(puerto)) {
    return { ok: false, error: 'El puerto UDP debe ser un número entre 1 y 65535.' };
  }
  const grupo = grupoText.trim();
  if (grupo !== '' && !isMulticastGroup(grupo)) {
    return {
      ok: false,
      error: 'El grupo multicast debe ser una dirección entre 224.0.0.0 y 239.255.255.255 (por ejemplo 239.255.0.1).',
    };
  }
  return { ok: true, value: { activo, puerto, grupoMulticast: grupo !== '' ? grupo : null } };
}

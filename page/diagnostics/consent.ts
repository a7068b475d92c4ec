// The operator's consent to error reports and the anonymous installation id,
// both kept in the page's key-value storage. A storage that cannot be used
// reads as "not answered" and yields the id "sin-persistir".
import { randomBytes } from '../platform';
import { diagnosticsEnv } from './environment';

export const CONSENT_KEY = 'varlune-desktop-telemetry-consent';
export const CONSENT_ASKED_KEY = 'varlune-desktop-telemetry-asked';
export const INSTALL_ID_KEY = 'varlune-desktop-install-id';
export const INSTALL_ID_NOT_STORED = 'sin-persistir';

export type Consent = 'granted' | 'denied';

/** "granted", "denied", or null when not answered or unreadable. */
export function readConsent(): Consent | null {
  try {
    const value = diagnosticsEnv().storage().getItem(CONSENT_KEY);
    return value === 'granted' || value === 'denied' ? value : null;
  } catch {
    return null;
  }
}

/** True only once the operator has answered the consent question. */
export function consentAsked(): boolean {
  try {
    return diagnosticsEnv().storage().getItem(CONSENT_ASKED_KEY) === 'true';
  } catch {
    return false;
  }
}

/**
 * Stores the operator's answer. Withdrawing a granted consent deletes every
 * report still waiting for upload (sent ones stay); the result is how many
 * were deleted.
 */
export async function setConsent(value: Consent): Promise<number> {
  const env = diagnosticsEnv();
  const wasGranted = readConsent() === 'granted';
  try {
    const storage = env.storage();
    storage.setItem(CONSENT_KEY, value);
    storage.setItem(CONSENT_ASKED_KEY, 'true');
  } catch {
    // Without storage the answer lasts only as long as the question is not asked again.
  }
  if (!wasGranted || value !== 'denied') return 0;
  try {
    return await env.reports.discardPendingReports();
  } catch (e) {
    env.console().error('[Desktop] No se pudieron eliminar los reportes pendientes:', e);
    return 0;
  }
}

/** A random version-4 UUID from the platform's cryptographic source. */
export function randomUuid(): string {
  const bytes = randomBytes(16);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/**
 * The installation id: the stored one, or a new UUID stored now. When the
 * storage cannot be read or written, "sin-persistir": an id that would change
 * at every report tells the platform nothing.
 */
export function installId(): string {
  try {
    const storage = diagnosticsEnv().storage();
    const stored = storage.getItem(INSTALL_ID_KEY);
    if (stored) return stored;
    const id = randomUuid();
    storage.setItem(INSTALL_ID_KEY, id);
    return id;
  } catch {
    return INSTALL_ID_NOT_STORED;
  }
}

// The error-report queue: reports are built only with the operator's consent,
// redacted, kept in the local table error_reports and uploaded through the
// cloud function "reportarErrorDesktop" while a user is signed in and the
// machine is online, with growing pauses after failed passes.
import { installId, randomUuid, readConsent } from './consent';
import { deviceInfo } from './device';
import { diagnosticsEnv } from './environment';
export { REPORT_FUNCTION } from './environment';
import { redactStack, redactText, redactValue } from './redact';
import type { ErrorReportRow } from '../local/database';
import { errorMessage } from '../cloud/errors';

/** Pauses before the 1st, 2nd and every later retry of a failed pass. */
export const RETRY_PAUSES_MS: readonly number[] = [30_000, 120_000, 600_000];

/** contextoTecnico takes at most this many fields; each text cut to this length. */
export const MAX_CONTEXT_FIELDS = 20;
export const MAX_CONTEXT_TEXT = 500;

export type StoredReport = Record<string, unknown>;

/** The payload of "reportarErrorDesktop"; every field is always present. */
export interface ReportUpload {
  reportId: string;
  instalacionId: string;
  versionApp: string | null;
  sistemaOperativo: string | null;
  arquitectura: string | null;
  categoria: string;
  mensaje: string | null;
  stack: string | null;
  timestampCliente: string | null;
  online: boolean | null;
  catFabricante: null;
  catModelo: null;
  catHamlibId: number | null;
  catPuerto: string | null;
  hamlibVersion: null;
  qsosPendientes: null;
  contextoTecnico: Record<string, string | number | boolean | null>;
}

// Stored fields that have their own place in the upload and stay out of contextoTecnico.
const DEDICATED_FIELDS = new Set([
  'instalacionId',
  'versionApp',
  'sistemaOperativo',
  'arquitectura',
  'categoria',
  'mensaje',
  'stack',
  'online',
  'timestampUtc',
  'rigModel',
  'comPort',
]);

/**
 * Builds the stored form of a report: identity and time, device facts, then
 * the detail fields redacted (later fields replace earlier ones of the same
 * name); the message and stack pass through redaction once more.
 */
export async function buildStoredReport(category: string, detail: Record<string, unknown>): Promise<StoredReport> {
  const env = diagnosticsEnv();
  let online: boolean | null;
  try {
    online = env.online();
  } catch {
    online = null;
  }
  const report: StoredReport = {
    categoria: category,
    instalacionId: installId(),
    timestampUtc: env.now().toISOString(),
    online,
    ...(await deviceInfo()),
  };
  const redacted = redactValue(detail);
  if (redacted !== null && typeof redacted === 'object' && !Array.isArray(redacted)) {
    Object.assign(report, redacted);
  }
  if (typeof report.stack === 'string' && report.stack !== '') report.stack = redactStack(report.stack);
  if (typeof report.mensaje === 'string' && report.mensaje !== '') report.mensaje = redactText(report.mensaje);
  return report;
}

/**
 * Queues a report of a category when the operator has consented (otherwise the
 * fault is kept nowhere), then starts an upload pass without waiting for it.
 * Never rejects.
 */
export async function enqueueReport(category: string, detail: Record<string, unknown> = {}): Promise<void> {
  if (readConsent() !== 'granted') return;
  const env = diagnosticsEnv();
  try {
    const report = await buildStoredReport(category, detail);
    // Consent withdrawn while the report was built: it is kept nowhere.
    if (readConsent() !== 'granted') return;
    await env.reports.insertErrorReport(randomUuid(), category, report);
  } catch (e) {
    env.console().error('[Desktop] No se pudo encolar el reporte de error:', e);
    return;
  }
  startPass();
}

// A digits-only rig model is Hamlib's model number.
function hamlibId(value: unknown): number | null {
  if (typeof value !== 'string' && typeof value !== 'number') return null;
  const text = String(value);
  if (!/^[0-9]+$/.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) ? n : null;
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function nonEmptyTextOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The fields without a place of their own: scalars kept, texts cut, anything else skipped; at most 20. */
export function technicalContext(stored: StoredReport): ReportUpload['contextoTecnico'] {
  const context: ReportUpload['contextoTecnico'] = {};
  let taken = 0;
  for (const [key, value] of Object.entries(stored)) {
    if (taken >= MAX_CONTEXT_FIELDS) break;
    if (DEDICATED_FIELDS.has(key)) continue;
    if (value === null || typeof value === 'boolean' || typeof value === 'number') {
      context[key] = value;
    } else if (typeof value === 'string') {
      context[key] = value.slice(0, MAX_CONTEXT_TEXT);
    } else {
      continue;
    }
    taken += 1;
  }
  return context;
}

/** The upload of one stored report (the row's id and category complete a damaged report). */
export function reportUpload(row: Pick<ErrorReportRow, 'id' | 'categoria'>, stored: StoredReport): ReportUpload {
  return {
    reportId: row.id,
    instalacionId: nonEmptyTextOrNull(stored.instalacionId) ?? 'desconocida',
    versionApp: textOrNull(stored.versionApp),
    sistemaOperativo: textOrNull(stored.sistemaOperativo),
    arquitectura: textOrNull(stored.arquitectura),
    categoria: textOrNull(stored.categoria) ?? row.categoria,
    mensaje: textOrNull(stored.mensaje),
    stack: nonEmptyTextOrNull(stored.stack),
    timestampCliente: nonEmptyTextOrNull(stored.timestampUtc),
    online: typeof stored.online === 'boolean' ? stored.online : null,
    catFabricante: null,
    catModelo: null,
    catHamlibId: hamlibId(stored.rigModel),
    catPuerto: textOrNull(stored.comPort),
    hamlibVersion: null,
    qsosPendientes: null,
    contextoTecnico: technicalContext(stored),
  };
}

/** The stored report of a row, or null when its payload is not a JSON object. */
function readStoredReport(row: ErrorReportRow): StoredReport | null {
  try {
    const parsed: unknown = JSON.parse(row.payload_json);
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as StoredReport) : null;
  } catch {
    return null;
  }
}

// Page state of the queue.
let passRunning = false;
let retryStep = 0;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let triggersInstalled = false;

function canUpload(): boolean {
  const env = diagnosticsEnv();
  if (readConsent() !== 'granted' || passRunning) return false;
  try {
    if (env.online() === false) return false;
    return env.signedIn();
  } catch {
    return false;
  }
}

/**
 * One upload pass over the pending reports, oldest first. Stops at the first
 * failure (the rest wait) and schedules a retry; a pass without failure resets
 * the back-off. Returns at once while consent, network or session are missing
 * or another pass runs. A failure to list the queue reaches the caller.
 */
export async function uploadPendingReports(): Promise<void> {
  if (!canUpload()) return;
  const env = diagnosticsEnv();
  passRunning = true;
  let failed = false;
  try {
    const rows = await env.reports.listPendingReports();
    for (const row of rows) {
      // Consent withdrawn during the pass: what is left was deleted with it,
      // and nothing more is sent.
      if (readConsent() !== 'granted') break;
      const stored = readStoredReport(row);
      if (stored === null) {
        // An unreadable report can never be sent; take it out of the queue.
        await env.reports.markReportSent(row.id).catch(() => undefined);
        continue;
      }
      try {
        await env.callReportFunction(reportUpload(row, stored));
        await env.reports.markReportSent(row.id);
      } catch (e) {
        env.console().warn('[Desktop] No se pudo enviar el reporte', row.id, ':', errorMessage(e, String(e)));
        failed = true;
        break;
      }
    }
  } finally {
    passRunning = false;
  }
  if (failed) scheduleRetry();
  else retryStep = 0;
}

/** Starts a pass that nobody waits for. */
function startPass(): void {
  uploadPendingReports().catch((e) => {
    diagnosticsEnv().console().warn('[Desktop] No se pudieron leer los reportes pendientes:', e);
  });
}

function scheduleRetry(): void {
  if (retryTimer !== null) return;
  const pause = RETRY_PAUSES_MS[Math.min(retryStep, RETRY_PAUSES_MS.length - 1)]!;
  retryStep += 1;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    startPass();
  }, pause);
}

/**
 * Installs, once, the triggers of an upload pass besides a queued report: a
 * signed-in user (also the session restored at start) and the return online.
 * Retries schedule themselves.
 */
export function startReportTriggers(): void {
  if (triggersInstalled) return;
  triggersInstalled = true;
  const env = diagnosticsEnv();
  try {
    env.observeSignedIn((signedIn) => {
      if (signedIn) startPass();
    });
    env.onOnline(() => startPass());
  } catch (e) {
    // Without a session or network notice, reports still go up when one is queued.
    env.console().warn('[Desktop] No se pudieron instalar los disparadores de reportes:', e);
  }
}

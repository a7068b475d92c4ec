// The eight-line diagnostics text that "Copiar diagnóstico" puts on the clipboard.
import type { CatConfig } from '../cat/catCatalogue';

export interface DiagnosticsSources {
  appVersion(): Promise<string>;
  /** The operating system's name and the processor architecture, empty when unknown. */
  platform(): { os: string; arch: string };
  /** Texts of the CAT chip and the network chip. */
  catStatusText(): string;
  networkStatusText(): string;
  readCatConfig(): CatConfig;
  redactValue(value: unknown): unknown;
  installId(): string;
  recentReportCategories(limit: number): Promise<Array<{ categoria: string; creado_en: string }>>;
  countPendingReports(): Promise<number>;
}

const orElse = (value: string | null | undefined, fallback: string): string =>
  typeof value === 'string' && value.trim() !== '' ? value : fallback;

function redacted(sources: DiagnosticsSources, value: string | null | undefined, missing: string): string {
  if (value === null || value === undefined || value === '') return missing;
  return String(sources.redactValue(value));
}

export async function buildDiagnostics(sources: DiagnosticsSources): Promise<string> {
  let version = 'desconocida';
  try {
    version = orElse(await sources.appVersion(), 'desconocida');
  } catch {
    // Shown as unknown.
  }
  const { os, arch } = sources.platform();
  const config = sources.readCatConfig();
  const marca = redacted(sources, config.marca, '—');
  const modelo = redacted(sources, config.modeloNombre, '');
  const puerto = redacted(sources, config.puerto, '—');
  let categories = 'ninguna';
  try {
    const rows = await sources.recentReportCategories(5);
    if (rows.length > 0) categories = rows.map((r) => `${r.categoria} (${r.creado_en})`).join(', ');
  } catch {
    // "ninguna" when the read fails.
  }
  let pending = 0;
  try {
    pending = await sources.countPendingReports();
  } catch {
    // 0 when the read fails.
  }
  return [
    'Varlune Logger — diagnóstico',
    `Versión: ${version}`,
    `SO/Arquitectura: ${orElse(os, 'desconocido')}/${orElse(arch, 'desconocida')}`,
    `CAT: ${orElse(sources.catStatusText(), 'desconocido')} — ${marca} ${modelo} (${puerto})`,
    `Varlune: ${orElse(sources.networkStatusText(), 'desconocido')}`,
    `Instalación (anónima): ${sources.installId()}`,
    `Últimas categorías de error: ${categories}`,
    `Reportes de error pendientes de envío: ${pending}`,
  ].join('\n');
}

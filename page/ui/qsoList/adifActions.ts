// "Importar ADIF" and "Exportar ADIF" of the QSO list, with the one-line
// summary of an import in `adif-import-msg`.
import type { AdifImportRecord } from '../../cloud/records';
import { errorMessage } from '../../cloud/errors';
import type { DownloadOutcome } from '../../host/events';
import { elements } from '../ids';
import { ownCallsign, state } from '../state';
import { decodeAdifFile } from '../../adif/decode';
import type { ImportFileOutcome } from '../../adif/import';

export type AdifMessageKind = 'exito' | 'error' | 'advertencia';

/** The counters of an import summary the message uses. */
export type ImportCounts = Pick<
  AdifImportRecord,
  | 'importados'
  | 'actualizados'
  | 'duplicadosInternos'
  | 'duplicadosExistentes'
  | 'rechazados'
  | 'rechazadosSinActivador'
  | 'rechazadosNoAutorizado'
  | 'fueraDePeriodo'
  | 'fechaHoraInvalida'
>;

/** A chosen file: its name, its size in bytes, and how to read its text (read only when needed). */
export interface ImportFile {
  text: string | (() => Promise<string>);
  name: string | null;
  size?: number;
}

export interface ImportRequest {
  activationId: string;
  uid: string;
  ownCallsign: string;
  station: string;
  authorisedStations: Iterable<string>;
}

export type ImportOutcome = { ok: true; summary: ImportCounts } | Extract<ImportFileOutcome, { ok: false }> | null;

export interface AdifDeps {
  currentUser(): { uid: string } | null;
  /**
   * Checks and imports a file; `onWriting` is called once the pre-checks have
   * passed and the QSOs start going into the activation.
   */
  importAdifFile(file: ImportFile, request: ImportRequest, onWriting: () => void): Promise<ImportOutcome>;
  exportAdif(activationId: string): Promise<string>;
  /** Hands a text to the platform's download as a file. */
  download(fileName: string, text: string, contentType: string): void;
  /** Registers the handler of the host's report on each download it saved (or could not). */
  onDownloadFinished(handler: (outcome: DownloadOutcome) => void): Promise<unknown>;
  /** Shows a file in the system's file manager. */
  revealItemInDir(path: string): Promise<unknown>;
  loadQsoList(): Promise<unknown>;
}

export const IMPORT_LABEL = 'Importar ADIF';
export const EXPORT_LABEL = 'Exportar ADIF';
export const IMPORT_FAILED = 'Error al importar el archivo ADIF.';
export const EXPORT_FAILED = 'Error al exportar ADIF.';
export const REVEAL_FAILED = 'No se pudo abrir la carpeta del archivo ADIF.';

/** "ADIF guardado en {carpeta} como {nombre}." */
export function exportSavedText(folder: string, name: string): string {
  return `ADIF guardado en ${folder} como ${name}.`;
}

/** "No se pudo guardar el archivo ADIF: {motivo}" */
export function exportNotSavedText(reason: string): string {
  return `No se pudo guardar el archivo ADIF: ${reason}`;
}

let deps: AdifDeps | null = null;
/** The file the last saved export wrote, which "Mostrar en carpeta" shows. */
let savedPath: string | null = null;

/** "0 importados, 3 rechazados (estación no autorizada)." and its kind. */
export function importSummaryText(s: ImportCounts): { text: string; kind: AdifMessageKind } {
  const parts = [`${s.importados} importados`];
  if (s.actualizados > 0) parts.push(`${s.actualizados} actualizados`);
  const duplicates = s.duplicadosInternos + s.duplicadosExistentes;
  if (duplicates > 0) parts.push(`${duplicates} duplicados omitidos`);
  const unauthorised = s.rechazadosSinActivador + s.rechazadosNoAutorizado;
  if (unauthorised > 0) parts.push(`${unauthorised} rechazados (estación no autorizada)`);
  if (s.rechazados > 0 && s.rechazados !== unauthorised) parts.push(`${s.rechazados} rechazados`);
  // Records left out for their date or time are QSOs of the file that did not
  // go in: the operator must see them (a file of the wrong activation, or in
  // local time, would otherwise read as a plain success).
  if (s.fueraDePeriodo > 0) parts.push(`${s.fueraDePeriodo} fuera del período de la actividad`);
  if (s.fechaHoraInvalida > 0) parts.push(`${s.fechaHoraInvalida} con fecha u hora inválida`);
  const leftOut = s.rechazados > 0 || s.fueraDePeriodo > 0 || s.fechaHoraInvalida > 0;
  return { text: `${parts.join(', ')}.`, kind: leftOut ? 'advertencia' : 'exito' };
}

export function showAdifMessage(text: string, kind: AdifMessageKind): void {
  const el = elements();
  const msg = el['adif-import-msg'];
  msg.textContent = text;
  msg.className = `adif-msg adif-msg--${kind}`;
  msg.hidden = false;
  savedPath = null;
  el['btn-adif-mostrar'].hidden = true;
}

/** The host saved an export, or could not: says where the file is, or why it is not there. */
export function showDownloadOutcome(outcome: DownloadOutcome): void {
  if (outcome.error !== undefined) {
    console.error('[Desktop] No se pudo guardar el archivo ADIF:', outcome.error);
    showAdifMessage(exportNotSavedText(outcome.error), 'error');
    return;
  }
  showAdifMessage(exportSavedText(outcome.folder, outcome.name), 'exito');
  savedPath = outcome.path;
  elements()['btn-adif-mostrar'].hidden = false;
}

/** "Mostrar en carpeta": the saved export in the system's file manager. */
export async function revealSavedExport(): Promise<void> {
  const path = savedPath;
  if (!deps || path === null) return;
  try {
    await deps.revealItemInDir(path);
  } catch (e) {
    console.error('[Desktop] No se pudo mostrar el archivo ADIF:', e);
    showAdifMessage(REVEAL_FAILED, 'error');
  }
}

let importing = false;

/**
 * Runs the import of one chosen file. The button is disabled before anything
 * is read, so a second click cannot start a second import of the same file.
 */
export async function importFile(file: ImportFile): Promise<void> {
  const activation = state.selectedActivation;
  const user = deps?.currentUser() ?? null;
  if (!deps || !activation || !user || importing) return;
  importing = true;
  const button = elements()['btn-adif-import'];
  button.disabled = true;
  button.textContent = 'Procesando…';
  try {
    const outcome = await deps.importAdifFile(
      file,
      {
        activationId: activation.id,
        uid: user.uid,
        ownCallsign: ownCallsign(),
        station: state.selectedStation ?? '',
        authorisedStations: activation.autorizados,
      },
      () => {
        button.textContent = 'Importando…';
      },
    );
    if (outcome === null) return;
    if (!outcome.ok) {
      showAdifMessage(outcome.mensaje || IMPORT_FAILED, outcome.nivel === 'aviso' ? 'advertencia' : 'error');
      // QSOs written before the failure are in the activation: the list shows them.
      if ((outcome.escritos ?? 0) > 0) await deps.loadQsoList();
      return;
    }
    const { text, kind } = importSummaryText(outcome.summary);
    showAdifMessage(text, kind);
    await deps.loadQsoList();
  } catch (e) {
    showAdifMessage(errorMessage(e, IMPORT_FAILED), 'error');
  } finally {
    importing = false;
    button.disabled = false;
    button.textContent = IMPORT_LABEL;
  }
}

/** "Exportar ADIF": the activation's text offered as "qsos-{id}.adi". */
export async function exportActivation(): Promise<void> {
  const activation = state.selectedActivation;
  if (!deps || !activation) return;
  const button = elements()['btn-adif-export'];
  button.disabled = true;
  button.textContent = 'Exportando…';
  try {
    const text = await deps.exportAdif(activation.id);
    deps.download(`qsos-${activation.id}.adi`, text, 'text/plain;charset=utf-8');
  } catch (e) {
    showAdifMessage(errorMessage(e, EXPORT_FAILED), 'error');
  } finally {
    button.disabled = false;
    button.textContent = EXPORT_LABEL;
  }
}

/** The platform's download: a Blob behind a temporary link with `download`. */
export function browserDownload(fileName: string, text: string, contentType: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: contentType }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export function installAdifActions(adifDeps: AdifDeps): void {
  deps = adifDeps;
  importing = false;
  const el = elements();
  const chooser = el['adif-file'];
  el['btn-adif-import'].addEventListener('click', () => chooser.click());
  chooser.addEventListener('change', () => {
    const chosen = chooser.files?.[0];
    // Reset at once so that choosing the same file again fires another change.
    chooser.value = '';
    if (!chosen) return;
    // The file is read inside the import, once its button is disabled, and
    // not at all when it is too large to be an importable log.
    void importFile({
      text: async () => decodeAdifFile(new Uint8Array(await chosen.arrayBuffer())),
      name: chosen.name,
      size: chosen.size,
    });
  });
  el['btn-adif-export'].addEventListener('click', () => void exportActivation());
  el['btn-adif-mostrar'].addEventListener('click', () => void revealSavedExport());
  adifDeps
    .onDownloadFinished(showDownloadOutcome)
    .catch((e: unknown) => console.error('[Desktop] No se pudo registrar el aviso de archivos guardados:', e));
}

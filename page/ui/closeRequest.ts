// The window's close request: mark the clean exit, log it, then destroy the
// window, also when the mark fails (the next start then reports an unclean exit).

export const CLEAN_EXIT_TEXT = 'Cierre limpio de la aplicación';

export interface CloseDeps {
  onCloseRequested(handler: () => Promise<void>): Promise<unknown>;
  markCleanExit(): Promise<unknown>;
  logInfo(message: string): void;
  destroyWindow(): Promise<unknown>;
}

let closing = false;

export async function handleCloseRequest(deps: CloseDeps): Promise<void> {
  // A second request while the first is under way would only mark twice.
  if (closing) {
    return;
  }
  closing = true;
  try {
    await deps.markCleanExit();
    deps.logInfo(CLEAN_EXIT_TEXT);
  } catch (e) {
    console.error('[Desktop] No se pudo marcar el cierre limpio:', e);
  }
  try {
    await deps.destroyWindow();
  } finally {
    closing = false;
  }
}

/** Registers the close-request handler in the background. */
export function installCloseRequest(deps: CloseDeps): void {
  deps.onCloseRequested(() => handleCloseRequest(deps)).catch((e: unknown) => {
    console.error('[Desktop] No se pudo registrar onCloseRequested:', e);
  });
}

export function resetCloseRequest(): void {
  closing = false;
}

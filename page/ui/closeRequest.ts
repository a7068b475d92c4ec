// The window's close request: mark the clean exit, log it, then destroy the
// window, also when the mark fails (the next start then reports an unclean exit).

export const CLEAN_EXIT_TEXT = 'Cierre limpio de la aplicación';

/**
 * How long the close waits for the clean-exit mark. A database held by another
 * writer answers only after its busy timeout (5 s), and the host closes the
 * window by itself 5 s after a close request the page has not finished; the
 * page gives up earlier so its own failure line and the destroy still happen.
 */
export const MARK_CLEAN_EXIT_LIMIT_MS = 3000;

function withinLimit(work: Promise<unknown>, limitMs: number): Promise<unknown> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`sin respuesta de la base local en ${limitMs} ms`)), limitMs);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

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
    await withinLimit(deps.markCleanExit(), MARK_CLEAN_EXIT_LIMIT_MS);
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
  deps
    .onCloseRequested(() => handleCloseRequest(deps))
    .catch((e: unknown) => {
      console.error('[Desktop] No se pudo registrar onCloseRequested:', e);
    });
}

export function resetCloseRequest(): void {
  closing = false;
}

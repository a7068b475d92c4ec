// A document-store request that stops moving is given up. The web view puts no
// time limit on a request: on a link that dies silently (a mobile network that
// drops the connection while a request waits for its answer) one can wait for
// many minutes or for ever, and the QSO steps waiting on it, and every pass of
// the queue after them, wait with it. So each request of the document store is
// aborted once nothing has moved on it for a while: no answer yet, or no new
// part of the answer's body. Aborting closes the connection, so a request the
// cloud had not wholly received is never applied; it fails as any request that
// fails, and the queue retries it.
//
// Firestore lite sends its requests through the global fetch at the moment of
// each call and takes no fetch of its own, so the deadline is put on the
// global fetch, for the document store's addresses only.

/**
 * How long a request may go without any progress. Well past what the cloud
 * itself gives a request, so that a request given up here is one the cloud
 * has given up on too, or never had whole; and far above what a slow link
 * takes between two parts of an answer.
 */
export const REQUEST_IDLE_MS = 90_000;

/** "La nube no respondió en 90 s." */
export function requestIdleText(idleMs: number): string {
  return `La nube no respondió en ${Math.round(idleMs / 1000)} s.`;
}

const DOCUMENT_STORE_PATH = /\/v1\/projects\/[^/]+\/databases\/[^/]+\/documents/;

function urlOf(input: Parameters<typeof fetch>[0]): string {
  if (typeof input === 'string') return input;
  return input instanceof URL ? input.href : input.url;
}

/** `fetchImpl` with the idle deadline on the document store's requests (others pass unchanged). */
export function withIdleDeadline(fetchImpl: typeof fetch, idleMs: number): typeof fetch {
  return async (input, init) => {
    // A caller with a signal of its own decides when to give up.
    if (!DOCUMENT_STORE_PATH.test(urlOf(input)) || init?.signal) return fetchImpl(input, init);
    const controller = new AbortController();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const disarm = (): void => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const arm = (): void => {
      disarm();
      timer = setTimeout(() => controller.abort(new DOMException(requestIdleText(idleMs), 'TimeoutError')), idleMs);
    };

    arm();
    let response: Response;
    try {
      response = await fetchImpl(input, { ...init, signal: controller.signal });
    } catch (e) {
      disarm();
      throw e;
    }
    if (response.body === null) {
      disarm();
      return response;
    }
    // The answer's body: every part that arrives gives the request more time.
    arm();
    const reader = response.body.getReader();
    const body = new ReadableStream<Uint8Array>({
      async pull(stream) {
        try {
          const { done, value } = await reader.read();
          if (done) {
            disarm();
            stream.close();
            return;
          }
          arm();
          stream.enqueue(value);
        } catch (e) {
          disarm();
          stream.error(e);
        }
      },
      cancel(reason) {
        disarm();
        return reader.cancel(reason);
      },
    });
    return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
  };
}

let installed = false;

/** Puts the idle deadline on the global fetch, once. */
export function installRequestDeadline(idleMs: number = REQUEST_IDLE_MS): void {
  if (installed) return;
  installed = true;
  globalThis.fetch = withIdleDeadline(globalThis.fetch.bind(globalThis), idleMs);
}

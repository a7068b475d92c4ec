// The idle deadline on document-store requests: a request with no answer, or
// whose answer stops coming, is aborted; one that keeps moving is not.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { requestIdleText, withIdleDeadline } from './requestDeadline';

const IDLE = 1_000;
const STORE_URL = 'http://127.0.0.1:8787/v1/projects/p/databases/(default)/documents:commit';

/** A fetch whose answer the test hands out piece by piece; it honours the abort signal as the web view does. */
function scriptedFetch() {
  const seen: { url: string; signal: AbortSignal | undefined }[] = [];
  let answer: ((r: Response) => void) | null = null;
  let push: ReadableStreamDefaultController<Uint8Array> | null = null;
  const impl = vi.fn((input: Parameters<typeof fetch>[0], init?: RequestInit) => {
    const signal = init?.signal ?? undefined;
    seen.push({ url: String(input), signal });
    return new Promise<Response>((resolve, reject) => {
      signal?.addEventListener('abort', () => {
        reject(signal.reason);
        push?.error(signal.reason);
      });
      answer = resolve;
    });
  });
  return {
    impl: impl as unknown as typeof fetch,
    seen,
    /** Answers with a body whose parts come when `send` is called. */
    answerWithBody(): void {
      const body = new ReadableStream<Uint8Array>({ start: (c) => void (push = c) });
      answer!(new Response(body, { status: 200 }));
    },
    send(text: string): void {
      push!.enqueue(new TextEncoder().encode(text));
    },
    end(): void {
      push!.close();
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('withIdleDeadline', () => {
  it('gives up a request that gets no answer, with the Spanish text', async () => {
    const f = scriptedFetch();
    const request = withIdleDeadline(f.impl, IDLE)(STORE_URL, { method: 'POST', body: '{}' });
    const failure = expect(request).rejects.toThrow(requestIdleText(IDLE));
    await vi.advanceTimersByTimeAsync(IDLE);
    await failure;
    expect(f.seen[0]!.signal?.aborted).toBe(true);
    expect(requestIdleText(IDLE)).toBe('La nube no respondió en 1 s.');
  });

  it('gives up an answer whose body stops coming, and lets one that keeps coming finish', async () => {
    const stalled = scriptedFetch();
    const response = withIdleDeadline(stalled.impl, IDLE)(STORE_URL);
    stalled.answerWithBody();
    const text = (await response).text();
    stalled.send('{"a":');
    const failure = expect(text).rejects.toThrow(requestIdleText(IDLE));
    await vi.advanceTimersByTimeAsync(IDLE);
    await failure;

    // Parts every 0.9 s for 4.5 s: each one gives the request more time.
    const slow = scriptedFetch();
    const slowResponse = withIdleDeadline(slow.impl, IDLE)(STORE_URL);
    await vi.advanceTimersByTimeAsync(IDLE - 100);
    slow.answerWithBody();
    const slowText = (await slowResponse).text();
    for (const part of ['[', '1,', '2,', '3', ']']) {
      await vi.advanceTimersByTimeAsync(IDLE - 100);
      slow.send(part);
    }
    slow.end();
    expect(await slowText).toBe('[1,2,3]');
    expect(slow.seen[0]!.signal?.aborted).toBe(false);
    // Nothing is left to fire once the answer has ended.
    expect(vi.getTimerCount()).toBe(0);
  });

  it('leaves other addresses, and callers with a signal of their own, alone', async () => {
    const f = scriptedFetch();
    const fetchWithDeadline = withIdleDeadline(f.impl, IDLE);
    void fetchWithDeadline('http://127.0.0.1:8787/identitytoolkit.googleapis.com/v1/accounts:lookup');
    const own = new AbortController();
    void fetchWithDeadline(STORE_URL, { signal: own.signal });
    await vi.advanceTimersByTimeAsync(IDLE * 5);
    expect(f.seen.map((s) => s.signal)).toEqual([undefined, own.signal]);
    expect(own.signal.aborted).toBe(false);
  });
});

// The few runtime facilities the cloud layer needs from its host environment
// (console and cryptographic randomness), reached through globalThis so that
// this folder type-checks without the DOM library.

interface ConsoleLike {
  error(...args: unknown[]): void;
}

interface CryptoLike {
  getRandomValues<T extends Uint8Array>(array: T): T;
}

const host = globalThis as unknown as { console?: ConsoleLike; crypto?: CryptoLike };

/** Writes an error-level line to the console, which the page mirrors into the host log. */
export function logError(...args: unknown[]): void {
  host.console?.error(...args);
}

/** Fills a new array with bytes from the platform's cryptographic random source. */
export function randomBytes(count: number): Uint8Array {
  const source = host.crypto;
  if (!source) {
    // Ids made from a weaker source could collide across clients; refuse instead.
    throw new Error('No cryptographic random source available');
  }
  return source.getRandomValues(new Uint8Array(count));
}

// The page's one access to the globals of the platform it runs on: the host
// object the host injects (window.varluneHost, used only by host/bridge.ts),
// the console, cryptographic randomness, Web Storage, the network state and
// the page's event target. Each is read at the moment of use, so that a test
// may put a double in place. This module is typed without the DOM library:
// the page's logic folders (cloud/, local/, diagnostics/, …) use it too.

/** The host object's operations and facts, as the host injects them before any page script runs. */
export interface HostObject {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { payload: unknown }) => void): number;
  unlisten(id: number): void;
  os: HostOsFacts;
}

export interface HostOsFacts {
  platform: string;
  arch: string;
  family: string;
  type: string;
  version: string;
  locale: string;
  exeExtension: string;
}

declare global {
  var varluneHost: HostObject | undefined;
}

/** The console outputs the page uses (and mirrors into the host log). */
export interface ConsoleLike {
  log(...args: unknown[]): void;
  info(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
  debug(...args: unknown[]): void;
}

/** The part of the Web Storage interface the page uses; any call may throw. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** Where page-wide events ("error", "unhandledrejection", "online", …) arrive. */
export interface PageEvents {
  addEventListener(type: string, listener: (event: unknown) => void): void;
}

interface CryptoLike {
  getRandomValues<T extends Uint8Array>(array: T): T;
}

/** The global object as far as the page reads it; every member may be missing (Node, a test). */
interface PageGlobals {
  console: ConsoleLike;
  crypto?: CryptoLike;
  localStorage?: KeyValueStorage;
  sessionStorage?: KeyValueStorage;
  indexedDB?: unknown;
  navigator?: { onLine?: unknown };
  addEventListener?: PageEvents['addEventListener'];
}

const page = (): PageGlobals => globalThis as unknown as PageGlobals;

/** The host object, or undefined outside the host (a plain browser, a test). */
export function hostObject(): HostObject | undefined {
  return globalThis.varluneHost;
}

export function pageConsole(): ConsoleLike {
  return page().console;
}

/** Fills a new array with bytes from the platform's cryptographic random source. */
export function randomBytes(count: number): Uint8Array {
  const source = page().crypto;
  if (!source) {
    // Ids made from a weaker source could collide across clients; refuse instead.
    throw new Error('No cryptographic random source available');
  }
  return source.getRandomValues(new Uint8Array(count));
}

/** The page's local storage; undefined where there is none. Reading it throws when storage is disabled. */
export function localStorageOf(): KeyValueStorage | undefined {
  return page().localStorage;
}

/** The page's session storage (it lives as long as the window's web view); undefined where there is none. */
export function sessionStorageOf(): KeyValueStorage | undefined {
  return page().sessionStorage;
}

/** Whether the environment offers either store that the cloud's local persistence uses. */
export function persistentStoreAvailable(): boolean {
  const g = page();
  return g.indexedDB !== undefined || g.localStorage !== undefined;
}

/** navigator.onLine now; null where the platform has no such indicator. */
export function navigatorOnline(): boolean | null {
  const value = page().navigator?.onLine;
  return typeof value === 'boolean' ? value : null;
}

/** The page's event target (the window); null where there is none. */
export function pageEvents(): PageEvents | null {
  const g = page();
  return typeof g.addEventListener === 'function' ? (g as PageEvents) : null;
}

/** The global object itself, for a reader that checks the shape it needs (local/online.ts). */
export function globalScope(): unknown {
  return globalThis;
}

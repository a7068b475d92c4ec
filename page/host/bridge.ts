// The page's one client of the host bridge (window.varluneHost, injected by the
// host before any page script runs). Only this folder knows the wire form.

import { errorMessage } from '../cloud/errors';

export interface OsInfo {
  platform: string;
  arch: string;
  family: string;
  type: string;
  version: string;
  locale: string;
  exeExtension: string;
}

export interface HostEvent<T> {
  payload: T;
}

interface VarluneHostObject {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: HostEvent<unknown>) => void): number;
  unlisten(id: number): void;
  os: OsInfo;
}

// Declared on the global object (window in the page) so that this module
// type-checks without the DOM library: the page's logic imports it.
declare global {
  var varluneHost: VarluneHostObject | undefined;
}

function host(): VarluneHostObject {
  const h = globalThis.varluneHost;
  if (!h) {
    throw new Error('El puente con la aplicación no está disponible.');
  }
  return h;
}

/** True when the page runs inside the host (not in a plain browser or a test). */
export function hostAvailable(): boolean {
  return globalThis.varluneHost !== undefined;
}

/** A host command or service that failed: the host's text (already Spanish) and the call's name. */
export class BridgeError extends Error {
  readonly command: string;

  constructor(command: string, message: string) {
    super(message);
    this.name = 'BridgeError';
    this.command = command;
  }
}

/**
 * Calls a host command or service. Resolves with its JSON result (null for
 * nothing) or rejects with a BridgeError carrying the host's error text.
 */
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await host().invoke(name, args)) as T;
  } catch (e) {
    throw new BridgeError(name, errorMessage(e, String(e)));
  }
}

export type Unlisten = () => void;

/** Registers a handler for a host event; the result removes it. */
export async function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten> {
  const id = host().listen(event, handler as (event: HostEvent<unknown>) => void);
  return () => host().unlisten(id);
}

const FALLBACK_OS: OsInfo = {
  platform: 'unknown',
  arch: 'unknown',
  family: 'unknown',
  type: 'unknown',
  version: 'unknown',
  locale: 'es',
  exeExtension: '',
};

/** The OS facts the host injected, readable at once. */
export function osInfo(): OsInfo {
  return hostAvailable() ? host().os : FALLBACK_OS;
}

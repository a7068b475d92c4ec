// The page's one client of the host bridge (window.varluneHost, injected by the
// host before any page script runs; ../platform.ts reads it). Only this folder
// knows the commands and events that go over it.

import { errorMessage } from '../cloud/errors';
import { hostObject, type HostObject, type HostOsFacts } from '../platform';

export type OsInfo = HostOsFacts;

export interface HostEvent<T> {
  payload: T;
}

function host(): HostObject {
  const h = hostObject();
  if (!h) {
    throw new Error('El puente con la aplicación no está disponible.');
  }
  return h;
}

/** True when the page runs inside the host (not in a plain browser or a test). */
export function hostAvailable(): boolean {
  return hostObject() !== undefined;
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

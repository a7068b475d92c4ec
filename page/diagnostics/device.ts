// Facts about this installation that go into the start line and every error
// report: the program's version, the OS platform name and the architecture.
import { diagnosticsEnv } from './environment';

export const UNKNOWN_VERSION = 'desconocida';
export const UNKNOWN_PLATFORM = 'desconocido';
export const UNKNOWN_ARCH = 'desconocida';

export interface DeviceInfo {
  versionApp: string;
  sistemaOperativo: string;
  arquitectura: string;
}

// The bridge answers "unknown" for facts it could not read.
function known(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '' && value !== 'unknown';
}

/** Reads the three facts now; each one that cannot be read takes its "desconocid…" text. */
export async function readDeviceInfo(): Promise<DeviceInfo> {
  const env = diagnosticsEnv();
  let version: unknown;
  try {
    version = await env.appVersion();
  } catch {
    version = undefined;
  }
  let os: { platform?: string; arch?: string };
  try {
    os = env.osFacts();
  } catch {
    os = {};
  }
  return {
    versionApp: known(version) ? version : UNKNOWN_VERSION,
    sistemaOperativo: known(os.platform) ? os.platform : UNKNOWN_PLATFORM,
    arquitectura: known(os.arch) ? os.arch : UNKNOWN_ARCH,
  };
}

let cached: Promise<DeviceInfo> | null = null;

/** The device information, read on first need and kept for the run. */
export function deviceInfo(): Promise<DeviceInfo> {
  cached ??= readDeviceInfo();
  return cached;
}

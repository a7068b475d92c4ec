// Test doubles for the diagnostics environment: a Map-backed storage, a
// storage that cannot be used, a recording host log, a console that records
// what reached it, and a page event source that tests can fire.
import { vi } from 'vitest';
import type { HostLogRecord } from '../host/services';
import type { ConsoleLike, EventSource, KeyValueStorage } from './environment';

export class MapStorage implements KeyValueStorage {
  readonly map = new Map<string, string>();
  getItem(key: string): string | null {
    return this.map.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.map.set(key, value);
  }
}

/** Storage disabled by the platform: every use throws. */
export const unusableStorage = (): KeyValueStorage => {
  throw new Error('SecurityError: storage disabled');
};

export class RecordingConsole implements ConsoleLike {
  /** What reached the console itself, by output. */
  readonly written: { output: keyof ConsoleLike; args: unknown[] }[] = [];
  log(...args: unknown[]): void {
    this.written.push({ output: 'log', args });
  }
  info(...args: unknown[]): void {
    this.written.push({ output: 'info', args });
  }
  warn(...args: unknown[]): void {
    this.written.push({ output: 'warn', args });
  }
  error(...args: unknown[]): void {
    this.written.push({ output: 'error', args });
  }
  debug(...args: unknown[]): void {
    this.written.push({ output: 'debug', args });
  }
}

export class FakePageEvents implements EventSource {
  private readonly listeners = new Map<string, ((event: unknown) => void)[]>();
  addEventListener(type: string, listener: (event: unknown) => void): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  fire(type: string, event: unknown = {}): void {
    for (const listener of this.listeners.get(type) ?? []) listener(event);
  }
  count(type: string): number {
    return this.listeners.get(type)?.length ?? 0;
  }
}

export class RecordingHostLog {
  readonly records: HostLogRecord[] = [];
  fail = false;
  readonly send = vi.fn(async (record: HostLogRecord) => {
    this.records.push(record);
    if (this.fail) throw 'log service down';
    return null;
  });
  messages(): string[] {
    return this.records.map((r) => r.message);
  }
}

/** Lets queued promise continuations run (a pass awaits several host calls). */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
  await new Promise((resolve) => setImmediate(resolve));
}

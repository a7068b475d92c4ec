// Console output written before the mirror into the host log is installed
// (the cloud set-up runs first and may already log, for instance the missing
// Firebase settings): each call still reaches the console at once, and is
// kept with the place that wrote it until mirrorConsole takes the calls and
// sends them to the host log, in order, ahead of everything later.
import type { ConsoleLike } from './environment';

/** One console call made before the mirror started. */
export interface BufferedConsoleCall {
  output: keyof ConsoleLike;
  args: unknown[];
  /** The stack where the call was made: its frame 1 is the caller. */
  stack: string;
}

/** Calls beyond this many are dropped (a page that loops on the console before start-up). */
export const MAX_BUFFERED_CALLS = 200;

const OUTPUTS: readonly (keyof ConsoleLike)[] = ['log', 'info', 'warn', 'error', 'debug'];

interface Buffer {
  calls: BufferedConsoleCall[];
  originals: Partial<ConsoleLike>;
}

const buffers = new WeakMap<object, Buffer>();

/** Keeps the console's calls from now until takeBufferedConsole. Installs once per console. */
export function bufferConsole(target: ConsoleLike): void {
  if (buffers.has(target)) return;
  const buffer: Buffer = { calls: [], originals: {} };
  buffers.set(target, buffer);
  for (const output of OUTPUTS) {
    const original = target[output];
    buffer.originals[output] = original;
    target[output] = function bufferedConsoleOutput(...args: unknown[]): void {
      original.apply(target, args);
      if (buffer.calls.length >= MAX_BUFFERED_CALLS) return;
      let stack = '';
      try {
        stack = new Error().stack ?? '';
      } catch {
        // Without a stack the line goes out without its place.
      }
      buffer.calls.push({ output, args, stack });
    };
  }
}

/** Gives back the console's own outputs and returns the calls kept so far (none when nothing was buffered). */
export function takeBufferedConsole(target: ConsoleLike): BufferedConsoleCall[] {
  const buffer = buffers.get(target);
  if (!buffer) return [];
  buffers.delete(target);
  for (const output of OUTPUTS) {
    const original = buffer.originals[output];
    if (original) target[output] = original;
  }
  return buffer.calls;
}

// The page's event log: lines into the host log with the page code location
// that wrote them, the console mirror, the page-wide fault hooks with the start
// and unload lines, and reportFault, the one way the page reports a fault.
import { readDeviceInfo } from './device';
import { takeBufferedConsole } from './earlyConsole';
import { diagnosticsEnv, type ConsoleLike } from './environment';
import { enqueueReport } from './reports';
import { isErrorObject, redactStack, redactText, redactValue } from './redact';

export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

export const UNKNOWN_JS_ERROR = 'Error JS desconocido';
export const UNLOAD_LINE = 'Cierre de aplicación (ventana)';

export function startLine(version: string, platform: string, arch: string): string {
  return `Inicio de aplicación — Varlune Logger ${version} — ${platform}/${arch}`;
}

/** A place in the page code, as a stack frame names it. */
export interface CodeLocation {
  functionName: string;
  file: string;
  line?: number;
  column?: number;
}

const ANONYMOUS = '<anonymous>';

// V8: "    at fn (file:1:2)", "    at file:1:2", "    at async fn (file:1:2)".
const V8_FRAME = /^\s*at\s+(?:async\s+)?(?:(.*?)\s+\((.*)\)|(.*))$/;
// JavaScriptCore (WebKit) and SpiderMonkey: "fn@file:1:2", "@file:1:2", "global code@file:1:2".
const AT_FRAME = /^(.*?)@(.*)$/;
const PLACE = /^(.*?):(\d+)(?::(\d+))?$/;

function splitPlace(place: string): { file: string; line?: number; column?: number } {
  const m = PLACE.exec(place);
  if (!m) return { file: place };
  return { file: m[1]!, line: Number(m[2]), ...(m[3] !== undefined ? { column: Number(m[3]) } : {}) };
}

/** Reads the frames of a stack text (V8 or WebKit form); lines that are no frame are skipped. */
export function parseStackFrames(stack: string): CodeLocation[] {
  const frames: CodeLocation[] = [];
  for (const raw of stack.split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    const v8 = V8_FRAME.exec(raw);
    if (v8 && /^\s*at\s/.test(raw)) {
      const name = v8[1]?.trim();
      const place = v8[2] ?? v8[3] ?? '';
      frames.push({ functionName: name ? name : ANONYMOUS, ...splitPlace(place) });
      continue;
    }
    if (/^\s/.test(raw)) continue;
    const at = AT_FRAME.exec(line);
    if (at) {
      frames.push({ functionName: at[1] ? at[1] : ANONYMOUS, ...splitPlace(at[2]!) });
      continue;
    }
    // WebKit writes a frame of an anonymous function as the bare place.
    if (PLACE.test(line) && !/^\w*Error\b/.test(line)) {
      frames.push({ functionName: ANONYMOUS, ...splitPlace(line) });
    }
  }
  return frames;
}

/** The location text that follows "webview:" in the host log's target. */
export function locationText(location: CodeLocation): string {
  let text = `${location.functionName}@${location.file}`;
  if (location.line !== undefined) text += `:${location.line}`;
  if (location.column !== undefined) text += `:${location.column}`;
  return text;
}

/** Sends one record to the host log. Never throws, never waits. */
function sendRecord(level: LogLevel, message: string, location: CodeLocation | undefined): void {
  try {
    const record = location
      ? {
          level,
          message,
          location: locationText(location),
          file: location.file,
          ...(location.line !== undefined ? { line: location.line } : {}),
        }
      : { level, message };
    diagnosticsEnv()
      .sendToHostLog(record)
      .catch(() => undefined);
  } catch {
    // Logging never fails its caller.
  }
}

/** The frame `index` of a stack text, or nothing when it cannot be read. */
function frameOf(stack: string, index: number): CodeLocation | undefined {
  try {
    return parseStackFrames(stack)[index];
  } catch {
    return undefined;
  }
}

/**
 * Sends a line to the host log, located at the frame `callerFrame` levels above
 * this function (1 = whoever called this function). Never throws, never waits:
 * a host log that fails loses the line and nothing else happens.
 */
function sendLine(level: LogLevel, message: string, callerFrame: number): void {
  let stack = '';
  try {
    stack = new Error().stack ?? '';
  } catch {
    stack = '';
  }
  sendRecord(level, message, frameOf(stack, callerFrame));
}

/** One line into the host log, with the place in the page code that logged it. Fire and forget. */
export function hostLog(level: LogLevel, message: string): void {
  // Frames: sendLine, hostLog, the caller.
  sendLine(level, message, 2);
}

/** One console argument as the mirrored line shows it. */
export function formatConsoleArgument(arg: unknown): string {
  try {
    if (isErrorObject(arg)) {
      return `${String(arg.name)}: ${redactText(arg.message)}\n${redactStack(arg.stack)}`;
    }
    if (typeof arg === 'string') return redactText(arg);
    try {
      const json = JSON.stringify(redactValue(arg));
      if (json !== undefined) return json;
    } catch {
      // Not representable as JSON (a BigInt, say): fall back to its text form.
    }
    return redactText(arg);
  } catch {
    return redactText(arg);
  }
}

/** The mirrored line of one console call: its arguments formatted and joined by one blank. */
export function formatConsoleLine(args: readonly unknown[]): string {
  return args.map(formatConsoleArgument).join(' ');
}

const MIRRORED_OUTPUTS: readonly (readonly [keyof ConsoleLike, LogLevel])[] = [
  ['log', LogLevel.Info],
  ['info', LogLevel.Info],
  ['warn', LogLevel.Warn],
  ['error', LogLevel.Error],
  ['debug', LogLevel.Debug],
];

const mirroredConsoles = new WeakSet<object>();
let mirroring = false;

/**
 * From now on, each of the console's five outputs still writes to the console
 * and also sends its line, redacted and never cut, to the host log; what the
 * console received before (see earlyConsole.ts) is sent first. Installs once.
 */
export function mirrorConsole(): void {
  const target = diagnosticsEnv().console();
  if (mirroredConsoles.has(target)) return;
  mirroredConsoles.add(target);
  // What the page wrote before this point (kept by bufferConsole) goes first.
  const early = takeBufferedConsole(target);
  for (const [name, level] of MIRRORED_OUTPUTS) {
    const original = target[name].bind(target);
    target[name] = function mirroredConsoleOutput(...args: unknown[]): void {
      original(...args);
      // A console call made while this one is formatted or sent (a toString
      // that logs, a host log client that warns) stays on the console only,
      // so that mirroring can never loop.
      if (mirroring) return;
      mirroring = true;
      try {
        // Frames: sendLine, this wrapper, the code that called the console.
        sendLine(level, formatConsoleLine(args), 2);
      } catch {
        // Mirroring never fails the console call.
      } finally {
        mirroring = false;
      }
    };
  }
  const levels = new Map(MIRRORED_OUTPUTS);
  for (const call of early) {
    const level = levels.get(call.output) ?? LogLevel.Info;
    try {
      // Frames of a kept call: the buffering wrapper, then its caller.
      sendRecord(level, formatConsoleLine(call.args), frameOf(call.stack, 1));
    } catch {
      // A kept call that cannot be formatted is dropped.
    }
  }
}

interface FailureParts {
  message: string;
  stack: string;
}

/** Message and stack of anything thrown or rejected: its message, else its text form. */
function failureParts(failure: unknown): FailureParts {
  let message: unknown;
  let stack: unknown;
  try {
    if (typeof failure === 'object' && failure !== null) {
      message = (failure as { message?: unknown }).message;
      stack = (failure as { stack?: unknown }).stack;
    }
  } catch {
    message = undefined;
  }
  return {
    message: typeof message === 'string' && message !== '' ? message : redactText(failure),
    stack: typeof stack === 'string' ? stack : '',
  };
}

function queueQuietly(category: string, detail: Record<string, unknown>): void {
  // enqueueReport handles its own failures; this only keeps a broken queue from
  // turning into an unhandled rejection that would report itself again.
  enqueueReport(category, detail).catch(() => undefined);
}

function onUncaughtError(event: unknown): void {
  const e = (event ?? {}) as { error?: unknown; message?: unknown };
  const error = e.error as { message?: unknown; stack?: unknown } | null | undefined;
  const errorMessage = typeof error?.message === 'string' ? error.message : '';
  const eventMessage = typeof e.message === 'string' ? e.message : '';
  const message = errorMessage || eventMessage || UNKNOWN_JS_ERROR;
  const stack = typeof error?.stack === 'string' ? error.stack : '';
  hostLog(LogLevel.Error, `[frontend] ${redactText(message)}`);
  queueQuietly('frontend_error', { mensaje: message, stack });
}

function onUnhandledRejection(event: unknown): void {
  const { message, stack } = failureParts((event as { reason?: unknown } | null)?.reason);
  hostLog(LogLevel.Error, `[frontend] Promise rechazada: ${redactText(message)}`);
  queueQuietly('frontend_unhandledrejection', { mensaje: message, stack });
}

let hooksInstalled = false;

/**
 * Writes the start line and installs the page-wide hooks: uncaught errors,
 * unhandled rejections and the page's unload. Installs once; faults before the
 * hooks are in place are not caught by them.
 */
export async function installErrorHooks(): Promise<void> {
  if (hooksInstalled) return;
  hooksInstalled = true;
  const device = await readDeviceInfo();
  hostLog(LogLevel.Info, startLine(device.versionApp, device.sistemaOperativo, device.arquitectura));
  const events = diagnosticsEnv().pageEvents();
  if (!events) return;
  events.addEventListener('error', onUncaughtError);
  events.addEventListener('unhandledrejection', onUnhandledRejection);
  events.addEventListener('beforeunload', () => hostLog(LogLevel.Info, UNLOAD_LINE));
}

/**
 * Logs a fault of a category at Error ("[category] message") and queues its
 * report with the extra fields; waits for the queuing (which keeps nothing
 * without consent).
 */
export async function reportFault(
  category: string,
  failure: unknown,
  extra: Record<string, unknown> = {},
): Promise<void> {
  const parts = failureParts(failure);
  const message = redactText(parts.message);
  const stack = redactStack(parts.stack);
  hostLog(LogLevel.Error, `[${category}] ${message}`);
  await enqueueReport(category, { mensaje: message, stack, ...extra });
}

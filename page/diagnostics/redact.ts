// Redaction of personal data and credentials from everything the page writes to
// the host log or puts into an error report. Pure functions: no DOM, no host,
// and they never throw, whatever value they are handed.

/** A text value longer than this is cut, and TRUNCATED_MARK appended. */
export const MAX_TEXT_LENGTH = 500;
export const TRUNCATED_MARK = '…[truncado]';
/** A list keeps this many elements. */
export const MAX_LIST_ELEMENTS = 20;
/** A stack keeps this many lines. */
export const MAX_STACK_LINES = 15;
/** Values deeper than this many levels below the top become null. */
export const MAX_DEPTH = 4;

export const REDACTED = '[redactado]';
export const TOKEN_REDACTED = '[token-redactado]';
export const EMAIL_REDACTED = '[email-redactado]';

// A key is sensitive when any alternative occurs in it, ignoring case. "pais"
// alone must stand as a whole word (no letter, digit or "_" on either side), so
// that "paisaje" or "mi_pais" stay readable while "pais" and "Pais" do not.
const SENSITIVE_KEY =
  /pass|contrase|token|refresh|cookie|secret|clave|credential|idtoken|accesstoken|email|correo|indicativo|corresponsal|nombreCazador|localidad|(?<![\p{L}\p{N}_])pais(?![\p{L}\p{N}_])/iu;

/** True when a value stored under this key must never be written out. */
export function isSensitiveKey(key: string): boolean {
  return SENSITIVE_KEY.test(key);
}

// Value patterns, applied in this order. The JSON Web Token goes first so that a
// "Bearer eyJ…" header becomes "Bearer [jwt-redactado]" and stays recognisable.
const VALUE_PATTERNS: readonly (readonly [RegExp, string])[] = [
  [/eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}/g, '[jwt-redactado]'],
  [/Bearer\s+[A-Za-z0-9._-]{8,}/gi, 'Bearer [redactado]'],
  [/AIza[A-Za-z0-9_-]{35}/g, '[api-key-redactada]'],
  // minisign key and signature files begin with "untrusted comment:"; the line
  // after such a comment is the key or the signature itself.
  [/untrusted comment:[^\r\n]*minisign[^\r\n]*(?:\r?\n[^\r\n]*)?/gi, '[clave-minisign-redactada]'],
  // Google OAuth access tokens ("ya29."), Google refresh tokens ("1//") and
  // Firebase refresh tokens ("AMf-vB"), wherever they stand in a text.
  [/ya29\.[A-Za-z0-9._-]+/g, TOKEN_REDACTED],
  [/(?<![A-Za-z0-9_])1\/\/[A-Za-z0-9_-]{20,}/g, TOKEN_REDACTED],
  [/AMf-vB[A-Za-z0-9_-]{20,}/g, TOKEN_REDACTED],
  // A refresh token of any other form, written after its name (a form body,
  // a query, JSON text): "refresh_token=…", "refreshToken": "…".
  [/(refresh_?token["']?\s*[:=]\s*["']?)[A-Za-z0-9._~+/-]{8,}/gi, `$1${TOKEN_REDACTED}`],
  // E-mail addresses, also with letters beyond ASCII.
  [/[\p{L}\p{N}._%+-]+@[\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+)*\.\p{L}{2,}/gu, EMAIL_REDACTED],
];

/** The plain text form of any value; missing values and unprintable ones give "". */
function textForm(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  try {
    return String(value);
  } catch {
    // An object whose toString throws or that has no prototype.
    try {
      return Object.prototype.toString.call(value);
    } catch {
      return '';
    }
  }
}

/** The value's text form with every token, bearer credential, API key, minisign key and e-mail address replaced. */
export function redactText(value: unknown): string {
  let text = textForm(value);
  for (const [pattern, replacement] of VALUE_PATTERNS) {
    text = text.replace(pattern, replacement);
  }
  return text;
}

/** The first MAX_STACK_LINES lines of a stack (line breaks kept), redacted. */
export function redactStack(stack: unknown): string {
  const text = textForm(stack);
  const lines = text.split('\n');
  const kept = lines.length > MAX_STACK_LINES ? lines.slice(0, MAX_STACK_LINES).join('\n') : text;
  return redactText(kept);
}

/** An error as a report shows it: name, redacted message (not cut) and redacted stack. */
export interface RedactedError {
  nombre: string;
  mensaje: string;
  stack: string;
}

export function isErrorObject(value: unknown): value is Error {
  if (value instanceof Error) return true;
  // Errors made in another realm (a worker, an iframe) fail instanceof.
  return typeof value === 'object' && value !== null && Object.prototype.toString.call(value) === '[object Error]';
}

function readProperty(value: object, key: string): unknown {
  try {
    return (value as Record<string, unknown>)[key];
  } catch {
    return undefined;
  }
}

function redactError(error: Error): RedactedError {
  return {
    nombre: textForm(readProperty(error, 'name')),
    mensaje: redactText(readProperty(error, 'message')),
    stack: redactStack(readProperty(error, 'stack')),
  };
}

function cutText(text: string): string {
  return text.length > MAX_TEXT_LENGTH ? text.slice(0, MAX_TEXT_LENGTH) + TRUNCATED_MARK : text;
}

/**
 * A redacted copy of a value: sensitive keys replaced by "[redactado]", texts
 * redacted and cut, lists cut, errors reduced to name, message and stack, and
 * anything nested deeper than MAX_DEPTH dropped (null). Cyclic structures end
 * at the depth limit.
 */
export function redactValue(value: unknown, depth = 0): unknown {
  if (value === null || value === undefined) return null;
  if (depth > MAX_DEPTH) return null;
  if (Array.isArray(value)) {
    return value.slice(0, MAX_LIST_ELEMENTS).map((element) => redactValue(element, depth + 1));
  }
  if (isErrorObject(value)) return redactError(value);
  if (typeof value === 'object') {
    const copy: Record<string, unknown> = {};
    let keys: string[];
    try {
      keys = Object.keys(value);
    } catch {
      keys = [];
    }
    for (const key of keys) {
      copy[key] = isSensitiveKey(key) ? REDACTED : redactValue(readProperty(value, key), depth + 1);
    }
    return copy;
  }
  if (typeof value === 'string') return cutText(redactText(value));
  return value;
}

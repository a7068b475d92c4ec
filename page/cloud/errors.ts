// The one helper that turns any failure into the operator's message
// (errorMessage), and the Spanish texts for the cloud's failure codes, as the
// login screen and the other views show them.
import { pageConsole } from '../platform';

export const AUTH_ERROR_TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'auth/email-already-in-use': 'El correo ya está registrado. Intenta ingresar.',
  'auth/invalid-email': 'El correo no es válido.',
  'auth/missing-email': 'Ingresa tu email para recuperar la contraseña.',
  'auth/weak-password': 'La contraseña debe tener al menos 8 caracteres.',
  'auth/user-not-found': 'No existe una cuenta con ese correo.',
  'auth/wrong-password': 'Contraseña incorrecta.',
  'auth/invalid-credential': 'Correo o contraseña incorrectos.',
  'auth/too-many-requests': 'Demasiados intentos fallidos. Espera unos minutos.',
  'auth/network-request-failed': 'Error de red. Verifica tu conexión a internet.',
  'auth/popup-closed-by-user': 'La ventana de inicio de sesión fue cerrada.',
  'auth/cancelled-popup-request': 'La ventana de inicio de sesión fue cancelada.',
  'auth/unauthorized-domain':
    'Este dominio no está autorizado para iniciar sesión con Google. Revisa la consola de Firebase.',
  'auth/account-exists-with-different-credential':
    'Ya existe una cuenta con ese correo registrada con otro método. Intenta ingresar con email y contraseña.',
  'auth/user-disabled': 'Esta cuenta está deshabilitada. Contacta al administrador.',
});

export const GENERAL_ERROR_TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'permission-denied': 'No tienes permiso para realizar esta acción.',
  unauthenticated: 'Debes iniciar sesión para continuar.',
  unavailable: 'El servicio no está disponible en este momento. Intenta de nuevo.',
  'deadline-exceeded': 'La operación demoró demasiado. Intenta de nuevo.',
  'not-found': 'No se encontró lo que buscabas.',
  'already-exists': 'Ya existe un registro con esos datos.',
  'invalid-argument': 'Los datos enviados no son válidos.',
  'resource-exhausted': 'Alcanzaste un límite del sistema. Intenta más tarde.',
  'failed-precondition': 'La acción no se puede completar en el estado actual.',
  cancelled: 'La operación fue cancelada.',
  aborted: 'La operación fue interrumpida. Intenta de nuevo.',
  internal: 'Ocurrió un error interno. Intenta de nuevo.',
});

export const UNEXPECTED_ERROR_TEXT = 'Ocurrió un error inesperado.';

function field(error: unknown, name: 'code' | 'message'): string {
  if (typeof error === 'object' && error !== null) {
    const value = (error as Record<string, unknown>)[name];
    if (typeof value === 'string') {
      return value;
    }
  }
  return '';
}

/** The code a failure carries ("auth/…", "permission-denied", "functions/…"), or empty text. */
export function errorCode(error: unknown): string {
  return field(error, 'code');
}

/**
 * The one way a failure becomes the text the operator reads: a thrown text,
 * or the message of an Error (the host's BridgeError, a CloudError, the SDK's
 * own) or of any object; `fallback` when it has none (empty text unless given).
 * Callers pass the view's own Spanish fallback, or String(error) to show
 * whatever the failure is.
 */
export function errorMessage(error: unknown, fallback = ''): string {
  const message = typeof error === 'string' ? error : field(error, 'message');
  return message !== '' ? message : fallback;
}

function hasText(table: Readonly<Record<string, string>>, code: string): boolean {
  return Object.hasOwn(table, code);
}

/**
 * The Spanish text for a cloud failure. Logs the failure at error level,
 * tagged with the context ("[loginUser]") or "[Error]".
 */
export function cloudErrorText(error: unknown, context?: string): string {
  pageConsole().error(context ? `[${context}]` : '[Error]', error);
  const code = errorCode(error);
  if (code.startsWith('auth/')) {
    return hasText(AUTH_ERROR_TEXTS, code) ? (AUTH_ERROR_TEXTS[code] as string) : `Error de autenticación (${code}).`;
  }
  if (code.startsWith('storage/')) {
    return `Error de almacenamiento: ${errorMessage(error)}`;
  }
  if (hasText(GENERAL_ERROR_TEXTS, code)) {
    return GENERAL_ERROR_TEXTS[code] as string;
  }
  return errorMessage(error, UNEXPECTED_ERROR_TEXT);
}

/** A failure re-raised with its Spanish text; the original code and error stay attached. */
export class CloudError extends Error {
  readonly code: string;

  constructor(message: string, original: unknown) {
    super(message, { cause: original });
    this.name = 'CloudError';
    this.code = errorCode(original);
  }
}

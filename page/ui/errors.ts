// Turning any failure into the text shown to the operator.

/** The failure's message, else its text form. */
export function failureText(e: unknown): string {
  if (e instanceof Error) {
    return e.message !== '' ? e.message : String(e);
  }
  if (typeof e === 'string') {
    return e;
  }
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    const message = (e as { message: string }).message;
    if (message !== '') {
      return message;
    }
  }
  return String(e);
}

/** The failure's own message when it has one, else `fallback`. */
export function messageOr(e: unknown, fallback: string): string {
  if (typeof e === 'string') {
    return e !== '' ? e : fallback;
  }
  if (e && typeof e === 'object') {
    const message = (e as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') {
      return message;
    }
  }
  return fallback;
}

// Test doubles of the QSO form's dependencies, shared by the form's tests:
// saves and edits succeed at once, ids and the user are fixed, and the
// call-sign directory answers as the test says (never, by default).
import { vi } from 'vitest';
import type { QsoFormDeps } from './qsoForm';

export type FormDoubles = { [K in keyof QsoFormDeps]: ReturnType<typeof vi.fn> } & QsoFormDeps;

export function formDoubles(qrzLookup: QsoFormDeps['qrzLookup'] = () => new Promise(() => undefined)): FormDoubles {
  return {
    currentUser: vi.fn(() => ({ uid: 'uid-1', email: 'op@example.com' })),
    newQsoId: vi.fn(() => 'AbCdEfGhIjKlMnOpQrSt'),
    saveQso: vi.fn(() => Promise.resolve()),
    editQso: vi.fn(() => Promise.resolve()),
    showSavedQso: vi.fn(),
    saveQsos: vi.fn(async () => undefined),
    showSavedQsos: vi.fn(),
    qrzLookup: vi.fn(qrzLookup),
  } as unknown as FormDoubles;
}

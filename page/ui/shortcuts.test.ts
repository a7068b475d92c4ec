// @vitest-environment happy-dom
// The logger's Alt shortcuts: what each does, and when they stay quiet.
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { openDialog } from './dialog';
import { elements, type Elements } from './ids';
import { installShortcuts, SHORTCUTS } from './shortcuts';
import { loadPageMarkup } from './testPage';

let el: Elements;

function press(key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, altKey: true, bubbles: true, cancelable: true, ...init });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event;
}

beforeAll(() => {
  loadPageMarkup();
  installShortcuts();
});

beforeEach(() => {
  loadPageMarkup();
  el = elements();
  el['view-logger'].hidden = false;
  el['view-login'].hidden = true;
});

describe('shortcuts', () => {
  it('are stated on their targets', () => {
    loadPageMarkup();
    installShortcuts();
    expect(elements()['cat-status-btn'].title).toBe('Configurar equipo CAT (Alt+C)');
    for (const s of SHORTCUTS) {
      expect(elements()[s.target].getAttribute('aria-keyshortcuts')).toBe(s.label);
    }
  });

  it('Alt+I and Alt+F move the focus from inside a field; Alt+E and Alt+C act as clicks', () => {
    el['qso-rst-env'].focus();
    expect(press('i').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(el['qso-cazador']);
    press('f');
    expect(document.activeElement).toBe(el['qso-filtro-cazador']);
    const exported = vi.fn();
    const cat = vi.fn();
    el['btn-adif-export'].addEventListener('click', exported);
    el['cat-status-btn'].addEventListener('click', cat);
    press('e');
    press('c');
    expect([exported.mock.calls.length, cat.mock.calls.length]).toEqual([1, 1]);
  });

  it.each([
    ['with Ctrl (AltGr on some systems)', () => press('i', { ctrlKey: true })],
    ['with Shift (a capital typed with Alt)', () => press('I', { shiftKey: true })],
    ['without Alt', () => press('i', { altKey: false })],
    ['for a character AltGr types', () => press('→')],
    [
      'in another view',
      () => {
        el['view-logger'].hidden = true;
        return press('i');
      },
    ],
    [
      'while a dialog is open',
      () => {
        openDialog(el['modal-about']);
        return press('i');
      },
    ],
  ])('stay quiet %s', (_, act) => {
    el['qso-rst-env'].focus();
    const event = act();
    expect(event.defaultPrevented).toBe(false);
    expect(document.activeElement).not.toBe(el['qso-cazador']);
  });
});

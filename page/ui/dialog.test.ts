// @vitest-environment happy-dom
// Modal dialogs: focus on opening, Tab kept inside, the page behind inert,
// Escape only where allowed, and the focus back on the opener.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { closeDialog, dialogOpen, openDialog } from './dialog';
import { elements, type Elements } from './ids';
import { loadPageMarkup } from './testPage';

let el: Elements;

function key(k: string, shift = false): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: k, shiftKey: shift, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event;
}

beforeEach(() => {
  loadPageMarkup();
  el = elements();
  el['view-logger'].hidden = false;
});

describe('a dialog opened from a control', () => {
  it('takes the focus on its first control (not the cross) and makes the page behind inert', () => {
    el['cat-status-btn'].focus();
    openDialog(el['modal-cat']);
    expect(document.activeElement).toBe(el['cat-marca-select']);
    expect(document.getElementById('app')!.hasAttribute('inert')).toBe(true);
    expect(el['update-banner'].hasAttribute('inert')).toBe(true);
    expect(el['modal-cat'].hasAttribute('inert')).toBe(false);
    expect(dialogOpen()).toBe(true);
  });

  it('keeps Tab and Shift+Tab inside, skipping disabled controls and the closed section', () => {
    el['cat-status-btn'].focus();
    openDialog(el['modal-cat']);
    el['modal-cat-cerrar'].focus();
    expect(key('Tab').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(el['modal-cat-cerrar-x']);
    key('Tab', true);
    expect(document.activeElement).toBe(el['modal-cat-cerrar']);
    // "Desconectar" is disabled at load; the speed selector lies in the closed section.
    key('Tab', true);
    expect(document.activeElement).toBe(el['connect-btn']);
    key('Tab', true);
    expect(document.activeElement?.tagName).toBe('SUMMARY');
    el['cat-avanzado-details'].open = true;
    key('Tab');
    expect(document.activeElement).toBe(el['cat-baud-select']);
  });

  it('brings a focus that escaped back inside', () => {
    el['cat-status-btn'].focus();
    openDialog(el['modal-cat']);
    el['qso-cazador'].focus();
    expect(el['modal-cat'].contains(document.activeElement)).toBe(true);
  });

  it.each([
    ['closes', true],
    ['does nothing', false],
  ])('Escape %s as the dialog says', (_, closes) => {
    const onEscape = vi.fn(() => closeDialog(el['modal-about']));
    // A page-wide handler (the form's, a shortcut) must not see the key.
    const pageHandler = vi.fn();
    document.addEventListener('keydown', pageHandler);
    el['btn-about'].focus();
    openDialog(el['modal-about'], closes ? { onEscape } : {});
    const event = key('Escape');
    expect(event.defaultPrevented).toBe(true);
    document.removeEventListener('keydown', pageHandler);
    expect(el['modal-about'].hidden).toBe(closes);
    expect(pageHandler).not.toHaveBeenCalled();
    expect(onEscape).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it('gives the focus back to its opener and undoes only its own inert marks', () => {
    el['update-banner'].setAttribute('inert', '');
    el['btn-about'].focus();
    openDialog(el['modal-about'], { initialFocus: () => el['modal-about-cerrar'] });
    expect(document.activeElement).toBe(el['modal-about-cerrar']);
    closeDialog(el['modal-about']);
    expect(el['modal-about'].hidden).toBe(true);
    expect(document.activeElement).toBe(el['btn-about']);
    expect(document.getElementById('app')!.hasAttribute('inert')).toBe(false);
    expect(el['update-banner'].hasAttribute('inert')).toBe(true);
    expect(dialogOpen()).toBe(false);
  });

  it('asks where the focus goes when its opener is gone', () => {
    const opener = document.createElement('button');
    el['qso-tabla-body'].append(opener);
    opener.focus();
    const returnFocus = vi.fn(() => {
      el['qso-filtro-cazador'].focus();
      return el['qso-filtro-cazador'];
    });
    openDialog(el['modal-eliminar-qso'], { returnFocus });
    opener.remove();
    closeDialog(el['modal-eliminar-qso']);
    expect(returnFocus).toHaveBeenCalledOnce();
    expect(document.activeElement).toBe(el['qso-filtro-cazador']);
  });
});

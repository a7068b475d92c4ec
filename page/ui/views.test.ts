// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { elements, forgetElements } from './ids';
import { loadPageMarkup } from './testPage';
import { showView } from './views';

beforeEach(loadPageMarkup);

describe('element lookup', () => {
  it('finds every element of the page markup', () => {
    expect(() => elements()).not.toThrow();
  });

  it('fails naming each missing or mistyped element', () => {
    document.getElementById('qso-cazador')!.remove();
    document.getElementById('btn-login')!.outerHTML = '<span id="btn-login"></span>';
    forgetElements();
    expect(() => elements()).toThrow(/#btn-login no es HTMLButtonElement.*#qso-cazador falta/);
  });
});

describe('showView', () => {
  it.each(['login', 'activacion', 'logger'] as const)('shows only view-%s', (name) => {
    showView(name);
    const shown = Array.from(document.querySelectorAll<HTMLElement>('.view')).filter((v) => !v.hidden);
    expect(shown.map((v) => v.id)).toEqual([`view-${name}`]);
  });
});

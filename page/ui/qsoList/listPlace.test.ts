// @vitest-environment happy-dom
// The list keeps the operator's place across redraws: the focused control
// follows its QSO, and when the QSO leaves the list the focus goes to the same
// control of the next row, the previous one, or the filter field.
import { beforeEach, describe, expect, it } from 'vitest';
import { currentListPlace, focusListPlace, followListPlace, redrawKeepingPlace } from './listPlace';

let tbody: HTMLTableSectionElement;
let filter: HTMLInputElement;
let outside: HTMLButtonElement;

/** Rows rebuilt from scratch, as a full redraw does. */
function draw(ids: string[]): void {
  tbody.replaceChildren(
    ...ids.map((id) => {
      const tr = document.createElement('tr');
      tr.dataset.qsoId = id;
      for (const control of ['editar', 'eliminar']) {
        const b = document.createElement('button');
        b.dataset.control = control;
        b.textContent = `${control} ${id}`;
        tr.append(b);
      }
      return tr;
    }),
  );
}

const focused = () => document.activeElement?.textContent ?? null;
const button = (id: string, control: string) =>
  tbody.querySelector<HTMLButtonElement>(`tr[data-qso-id="${id}"] [data-control="${control}"]`)!;

beforeEach(() => {
  document.body.innerHTML = '<input id="f"><button id="o">o</button><table><tbody></tbody></table>';
  tbody = document.querySelector('tbody')!;
  filter = document.querySelector('#f')!;
  outside = document.querySelector('#o')!;
  followListPlace(tbody, filter);
  draw(['a', 'b', 'c']);
});

describe('a redraw with the focus in the list', () => {
  it.each([
    ['the same QSO redrawn', ['c', 'b', 'a'], 'editar b'],
    ['a new QSO on top', ['n', 'a', 'b', 'c'], 'editar b'],
    ['its QSO gone: the next row', ['a', 'c'], 'editar c'],
    ['its QSO and the next gone: the one after', ['a', 'd'], 'editar a'],
    ['the last QSO gone: the previous row', ['a'], 'editar a'],
    ['no row left: the filter field', [], null],
  ])('%s', (_, after, expected) => {
    button('b', 'editar').focus();
    redrawKeepingPlace(() => draw(after));
    if (expected === null) expect(document.activeElement).toBe(filter);
    else expect(focused()).toBe(expected);
  });

  it('the next row is the next of the old order, whatever the new order is', () => {
    button('b', 'eliminar').focus();
    redrawKeepingPlace(() => draw(['c', 'a']));
    expect(focused()).toBe('eliminar c');
  });
});

describe('a redraw with the focus elsewhere', () => {
  it('leaves the focus alone, but moves the remembered place off a removed QSO', () => {
    button('b', 'eliminar').focus();
    outside.focus();
    redrawKeepingPlace(() => draw(['a', 'c']));
    expect(document.activeElement).toBe(outside);
    expect(currentListPlace()).toEqual({ id: 'c', control: 'eliminar' });
    // A dialog opened from the row gives the focus back there.
    expect(focusListPlace()?.textContent).toBe('eliminar c');
  });

  it('with no place left, focusListPlace goes to the filter field', () => {
    button('a', 'editar').focus();
    outside.focus();
    redrawKeepingPlace(() => draw([]));
    expect(focusListPlace()).toBe(filter);
    expect(document.activeElement).toBe(filter);
  });
});

// @vitest-environment happy-dom
// A long QSO list draws only the rows on and near the screen, with spacers of
// the right height for the rest; it follows the scroll, keeps the focused row
// drawn, a short list or a filter's few matches draw every row, and a
// filter's many matches draw only the rows near the screen.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { elements } from '../ids';
import { followListPlace } from './listPlace';
import { renderQsoList } from './qsoListRender';
import { OVERSCAN, pieces, rangeOnScreen, ROW_HEIGHT_GUESS, WINDOW_FROM } from './qsoListWindow';
import { state } from '../state';
import { loadPageMarkup } from '../testPage';
import type { QsoListItem } from '../types';

describe('the rows on screen', () => {
  it.each([
    // count, row height, list top, screen height, overscan → first, end
    { what: 'list at the top of the screen', args: [10_000, 30, 0, 600, 10], range: [0, 30] },
    { what: 'list below the screen top', args: [10_000, 30, 300, 600, 0], range: [0, 10] },
    { what: 'list scrolled 100 rows up', args: [10_000, 30, -3000, 600, 10], range: [90, 130] },
    { what: 'list scrolled to its end', args: [10_000, 30, -299_700, 600, 10], range: [9980, 10_000] },
    { what: 'scrolled past its end', args: [100, 30, -10_000, 600, 5], range: [100, 100] },
    { what: 'list below the screen', args: [10_000, 30, 2000, 600, 10], range: [0, 0] },
    { what: 'height not measured yet: the guess', args: [10_000, 0, 0, ROW_HEIGHT_GUESS * 10, 0], range: [0, 10] },
    { what: 'empty list', args: [0, 30, 0, 600, 10], range: [0, 0] },
  ])('$what', ({ args, range }) => {
    const [count, h, top, view, over] = args as [number, number, number, number, number];
    expect(rangeOnScreen(count, h, top, view, over)).toEqual({ first: range[0], end: range[1] });
  });

  it.each([
    {
      what: 'window in the middle',
      pinned: null,
      want: [
        { kind: 'gap', rows: 10 },
        { kind: 'rows', first: 10, end: 20 },
        { kind: 'gap', rows: 80 },
      ],
    },
    {
      what: 'focused row above the window',
      pinned: 3,
      want: [
        { kind: 'gap', rows: 3 },
        { kind: 'rows', first: 3, end: 4 },
        { kind: 'gap', rows: 6 },
        { kind: 'rows', first: 10, end: 20 },
        { kind: 'gap', rows: 80 },
      ],
    },
    {
      what: 'focused row below the window, the last one',
      pinned: 99,
      want: [
        { kind: 'gap', rows: 10 },
        { kind: 'rows', first: 10, end: 20 },
        { kind: 'gap', rows: 79 },
        { kind: 'rows', first: 99, end: 100 },
      ],
    },
    {
      what: 'focused row inside the window',
      pinned: 15,
      want: [
        { kind: 'gap', rows: 10 },
        { kind: 'rows', first: 10, end: 20 },
        { kind: 'gap', rows: 80 },
      ],
    },
  ])('cuts the list into runs and gaps: $what', ({ pinned, want }) => {
    expect(pieces(100, { first: 10, end: 20 }, pinned)).toEqual(want);
  });
});

const item = (n: number): QsoListItem => ({
  id: `q${n}`,
  indicativoCazador: `LU${n}AA`,
  indicativoActivador: 'LU0VAR',
  fecha: new Date('2026-12-14T00:00:00Z'),
  hora: '10:15',
  frecuencia: '7.100',
  banda: '40m',
  modo: 'CW',
  estadoSync: n % 2 === 0 ? 'sincronizado' : 'pendiente',
});

const actions = { edit: vi.fn(), remove: vi.fn() };
let top = 0;

function drawnIds(): string[] {
  return [...elements()['qso-tabla-body'].querySelectorAll<HTMLTableRowElement>('tr[data-qso-id]')].map(
    (tr) => tr.dataset.qsoId!,
  );
}

function spacerHeights(): string[] {
  return [...elements()['qso-tabla-body'].querySelectorAll<HTMLTableRowElement>('tr.qso-espaciador')].map(
    (tr) => (tr.firstElementChild as HTMLElement).style.height,
  );
}

/** Scrolls the page so that the list's top is `to` px from the screen's top, and lets the list follow. */
async function scrollTo(to: number): Promise<void> {
  top = to;
  document.dispatchEvent(new Event('scroll'));
  // The list follows on the next frame; a frame asked for now runs after its.
  await new Promise((r) => requestAnimationFrame(r));
}

beforeEach(() => {
  loadPageMarkup();
  top = 0;
  const body = elements()['qso-tabla-body'];
  // happy-dom lays nothing out: the body's place on screen is the test's.
  vi.spyOn(body, 'getBoundingClientRect').mockImplementation(() => ({ top }) as DOMRect);
  Object.defineProperty(window, 'innerHeight', { value: 660, configurable: true });
  followListPlace(body, elements()['qso-filtro-cazador']);
  state.qsoList = Array.from({ length: 10_000 }, (_, n) => item(n));
});

describe('a list of 10 000 QSOs', () => {
  it('draws the rows on screen with a spacer for the rest, and says the whole count', () => {
    renderQsoList(actions);
    const el = elements();
    const onScreen = Math.ceil(660 / ROW_HEIGHT_GUESS);
    expect(el['qsos-total'].textContent).toBe('10000');
    expect(drawnIds()).toEqual(Array.from({ length: onScreen + OVERSCAN }, (_, n) => `q${n}`));
    expect(spacerHeights()).toEqual([`${(10_000 - onScreen - OVERSCAN) * ROW_HEIGHT_GUESS}px`]);
    expect(el['qso-tabla'].getAttribute('aria-rowcount')).toBe('10001');
    const first = el['qso-tabla-body'].querySelector('tr[data-qso-id]')!;
    expect(first.getAttribute('aria-rowindex')).toBe('2');
    expect(first.textContent).toContain('LU0AA');
    expect(first.querySelector('.qso-sync-badge')!.textContent).toBe('Sincronizado');
  });

  it('draws the rows the scroll reaches and keeps the page as high as the whole list', async () => {
    renderQsoList(actions);
    await scrollTo(-5000 * ROW_HEIGHT_GUESS);
    const ids = drawnIds();
    expect(ids).toContain('q5000');
    expect(ids).toContain('q5019');
    expect(ids).not.toContain('q0');
    expect(ids.length).toBeLessThan(WINDOW_FROM);
    const [above, below] = spacerHeights().map((h) => parseFloat(h) / ROW_HEIGHT_GUESS);
    expect(above! + ids.length + below!).toBe(10_000);
    const row = elements()['qso-tabla-body'].querySelector('tr[data-qso-id="q5000"]')!;
    expect(row.getAttribute('aria-rowindex')).toBe('5002');
  });

  it('keeps the focused row drawn and focused when the screen scrolls away from it', async () => {
    renderQsoList(actions);
    const edit = elements()['qso-tabla-body'].querySelector<HTMLElement>(
      'tr[data-qso-id="q3"] [data-control="editar"]',
    )!;
    edit.focus();
    await scrollTo(-8000 * ROW_HEIGHT_GUESS);
    expect(drawnIds()[0]).toBe('q3');
    expect(drawnIds()).toContain('q8000');
    expect(document.activeElement).toBe(edit);
    const [a, b, c] = spacerHeights().map((h) => parseFloat(h) / ROW_HEIGHT_GUESS);
    expect(a! + 1 + b! + (drawnIds().length - 1) + c!).toBe(10_000);
  });

  it('a filter finds a QSO far down the list and draws every row it lets through', () => {
    renderQsoList(actions);
    state.qsoFilter = 'LU9876';
    renderQsoList(actions);
    expect(drawnIds()).toEqual(['q9876']);
    expect(spacerHeights()).toEqual([]);
    expect(elements()['qso-tabla'].hasAttribute('aria-rowcount')).toBe(false);
    expect(elements()['qso-tabla-body'].querySelector('tr')!.hasAttribute('aria-rowindex')).toBe(false);
    expect(elements()['qsos-total'].textContent).toBe('10000');
  });

  it('a filter that lets through more rows than a screen holds draws only those near it', () => {
    // 200 QSOs, of which "LU1" keeps LU1AA, LU10AA…LU19AA and LU100AA…LU199AA.
    state.qsoList = state.qsoList.slice(0, 200);
    state.qsoFilter = 'LU1';
    renderQsoList(actions);
    const onScreen = Math.ceil(660 / ROW_HEIGHT_GUESS);
    expect(drawnIds()).toHaveLength(onScreen + OVERSCAN);
    expect(drawnIds()[0]).toBe('q1');
    expect(spacerHeights()).toEqual([`${(111 - onScreen - OVERSCAN) * ROW_HEIGHT_GUESS}px`]);
    expect(elements()['qso-tabla'].getAttribute('aria-rowcount')).toBe('112');
  });

  it('a short list draws every row', () => {
    state.qsoList = state.qsoList.slice(0, WINDOW_FROM);
    renderQsoList(actions);
    expect(drawnIds()).toHaveLength(WINDOW_FROM);
    expect(spacerHeights()).toEqual([]);
  });

  it('a QSO saved at the top is drawn without redrawing the rows that did not change', () => {
    renderQsoList(actions);
    const before = elements()['qso-tabla-body'].querySelector('tr[data-qso-id="q5"]');
    state.qsoList = [{ ...item(10_000), estadoSync: 'pendiente' }, ...state.qsoList];
    renderQsoList(actions);
    expect(drawnIds()[0]).toBe('q10000');
    expect(elements()['qso-tabla-body'].querySelector('tr[data-qso-id="q5"]')).toBe(before);
    expect(elements()['qsos-total'].textContent).toBe('10001');
  });
});

// The operator's desk on the real app: a whole session from the keyboard
// alone, with a visible focus ring on every control it reaches; the list that
// keeps the focused row's control (and its place on screen) across a save and
// a synchronisation; dialogs that take, keep and return the focus, and close
// on Escape only where they may.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../../page/test-support/localcloud';
import { expectAccessible } from './axe';
import { useCloudAndDriver } from './cloudAndDriver';
import { App, waitFor } from './harness';
import { RUNNING_ACTIVATION, SAVED_LOCALLY } from './steps';

const env = useCloudAndDriver();
let app: App;

/** Where the keyboard is: the element's id, or its row's QSO and control. */
interface Focus {
  id: string;
  qso: string | null;
  control: string | null;
  text: string;
  /** The focus ring: an outline of at least 2 px, or a box shadow. */
  ring: boolean;
}

async function focus(): Promise<Focus> {
  return app.driver.executeScript<Focus>(`
    const el = document.activeElement;
    const style = getComputedStyle(el);
    const row = el.closest('tr[data-qso-id]');
    return {
      id: el.id,
      qso: row ? row.dataset.qsoId : null,
      control: el.dataset ? el.dataset.control || null : null,
      text: (el.textContent || '').trim(),
      ring: (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) || style.boxShadow !== 'none',
    };`);
}

/** Presses keys as the operator does: into whatever has the focus. */
async function press(...keys: string[]): Promise<void> {
  await app.driver
    .actions()
    .sendKeys(...keys)
    .perform();
}

/** Holds a modifier while pressing a key (Alt+I, Shift+Tab, Ctrl+A). */
async function chord(modifier: string, key: string): Promise<void> {
  await app.driver.actions().keyDown(modifier).sendKeys(key).keyUp(modifier).perform();
}

/** Tabs (forward, or back with `back`) until `wanted` holds, at most `limit` times; fails otherwise. */
async function tabTo(what: string, wanted: (f: Focus) => boolean, back = false, limit = 40): Promise<Focus> {
  for (let i = 0; i < limit; i++) {
    const now = await focus();
    if (wanted(now)) return now;
    await (back ? chord(Key.SHIFT, Key.TAB) : press(Key.TAB));
  }
  throw new Error(`Tab never reached ${what}; the focus is on ${JSON.stringify(await focus())}`);
}

async function expectRing(where: string): Promise<void> {
  const f = await focus();
  expect(f.ring, `a visible focus ring on ${where} (${JSON.stringify(f)})`).toBe(true);
}

/** The QSO ids of the table, in order. */
async function rowIds(): Promise<string[]> {
  return app.driver.executeScript<string[]>(
    `return Array.from(document.querySelectorAll('#qso-tabla-body tr')).map((tr) => tr.dataset.qsoId);`,
  );
}

async function rowOf(call: string): Promise<{ id: string; sync: string } | null> {
  return app.driver.executeScript(
    `const tr = Array.from(document.querySelectorAll('#qso-tabla-body tr'))
       .find((r) => r.children[1].textContent.startsWith(arguments[0]));
     return tr ? { id: tr.dataset.qsoId, sync: tr.querySelector('.qso-sync-badge').textContent } : null;`,
    call,
  );
}

/** Where a QSO's row is on the screen (its top, in CSS pixels from the window's top). */
async function rowTop(id: string): Promise<number> {
  return app.driver.executeScript<number>(
    `return document.querySelector('tr[data-qso-id="' + arguments[0] + '"]').getBoundingClientRect().top;`,
    id,
  );
}

/** Waits until the form's "saved" line has gone: its hiding moves everything below it. */
async function savedLineGone(): Promise<void> {
  await waitFor('the saved message to hide', async () => !(await app.visible('qso-msg')));
}

/** Alt+I, the call sign, Enter; waits until the form is free for the next QSO and the QSO is listed. */
async function saveWithEnter(call: string): Promise<void> {
  await chord(Key.ALT, 'i');
  expect((await focus()).id).toBe('qso-cazador');
  await press(call, Key.ENTER);
  await waitFor(`the save of ${call}`, () =>
    app.driver.executeScript<boolean>(`
      const el = (id) => document.getElementById(id);
      return el('qso-cazador').value === '' && !el('btn-agregar-qso').disabled;`),
  );
  // The form is free at once; the row follows when the local save has ended.
  await waitFor(`the row of ${call}`, async () => (await rowOf(call)) !== null);
}

beforeAll(async () => {
  app = await App.launch(env.server);
});

afterAll(async () => {
  await app?.close();
});

describe('a session without the mouse', () => {
  it('signs in, answers the consent question, picks a station and an activation', async () => {
    await app.waitVisible('view-login');
    await tabTo('the e-mail field', (f) => f.id === 'login-email');
    await expectRing('the e-mail field');
    await press(DEMO_EMAIL, Key.TAB);
    expect((await focus()).id).toBe('login-password');
    await press(DEMO_PASSWORD, Key.ENTER);

    // The consent dialog takes the focus; Tab stays inside it; Escape does not close it.
    await app.waitVisible('modal-consentimiento');
    await waitFor('the focus in the consent dialog', async () => (await focus()).id === 'btn-consentimiento-si');
    await expectRing('"Sí, colaborar"');
    const seen = new Set<string>();
    for (let i = 0; i < 4; i++) {
      await press(Key.TAB);
      seen.add((await focus()).id);
    }
    expect([...seen].sort()).toEqual(['btn-consentimiento-no', 'btn-consentimiento-si']);
    await press(Key.ESCAPE);
    expect(await app.visible('modal-consentimiento')).toBe(true);
    await tabTo('"No enviar"', (f) => f.id === 'btn-consentimiento-no');
    await press(Key.ENTER);
    await waitFor('the consent dialog to close', async () => !(await app.visible('modal-consentimiento')));

    // A card with two stations: the other station chosen in its selector, by typing.
    await tabTo('the station selector of "Semana Antártica Argentina"', (f) => f.text.includes('QZ0ANT'));
    await expectRing('the station selector');
    await press('QZ0');
    await tabTo('its "Abrir logger"', (f) => f.text === 'Abrir logger');
    await expectRing('"Abrir logger"');
    await press(Key.ENTER);
    await app.waitVisible('view-logger');
    expect(await app.text('logger-estacion')).toBe('QZ0ANT');
    expect((await focus()).id).toBe('qso-cazador');

    // Back to the list through the header's link, and into the running activation.
    await tabTo('"Cambiar activación"', (f) => f.id === 'btn-cambiar-activacion', true);
    await expectRing('"Cambiar activación"');
    await press(Key.ENTER);
    await app.waitVisible('view-activacion');
    await waitFor('the cards', async () => (await app.driver.findElements({ css: '.activacion-card' })).length > 0);
    await tabTo(`"Abrir logger" of ${RUNNING_ACTIVATION.nombre}`, (f) => f.text === 'Abrir logger');
    await press(Key.ENTER);
    await app.waitVisible('view-logger');
    expect(await app.text('logger-activacion-nombre')).toBe(RUNNING_ACTIVATION.nombre);
    expect((await focus()).id).toBe('qso-cazador');
  });

  it('logs two QSOs: frequency, mode and call sign typed, Enter saves', async () => {
    await tabTo('the frequency', (f) => f.id === 'qso-frecuencia', true);
    await expectRing('the frequency field');
    await press('14074', Key.TAB);
    expect(await (await app.byId('qso-banda')).getAttribute('value')).toBe('20m');
    await tabTo('the mode', (f) => f.id === 'qso-modo');
    await expectRing('the mode selector');
    await press('C');
    expect(await (await app.byId('qso-modo')).getAttribute('value')).toBe('CW');
    await saveWithEnter('QZ5KEY');
    await saveWithEnter('QZ6KEY');
    await waitFor('both rows', async () => (await rowOf('QZ5KEY')) !== null && (await rowOf('QZ6KEY')) !== null);
  });

  it('edits a QSO from its row: Alt+F to the list, Tab to "Editar", Enter, change, Enter', async () => {
    await chord(Key.ALT, 'f');
    expect((await focus()).id).toBe('qso-filtro-cazador');
    await expectRing('the filter field');
    await press('QZ6');
    await waitFor('the filtered list', async () => (await rowIds()).length === 1);
    await tabTo('"Editar" of QZ6KEY', (f) => f.control === 'editar');
    await expectRing('"Editar"');
    await press(Key.ENTER);
    expect((await focus()).id).toBe('qso-cazador');
    expect(await app.text('form-qso-titulo')).toBe('Editando QSO con QZ6KEY');
    await press(Key.END, Key.BACK_SPACE, 'Z', Key.ENTER);
    await waitFor('the edit to be saved', async () => (await app.text('qso-msg')) === 'QSO actualizado.');
    await waitFor('the edited row', async () => (await rowOf('QZ6KEZ')) !== null);
    // Clear the filter from the keyboard.
    await chord(Key.ALT, 'f');
    await chord(Key.CONTROL, 'a');
    await press(Key.BACK_SPACE);
    await waitFor('the whole list', async () => (await rowIds()).length > 2);
  });

  it('deletes a QSO: the dialog opens on "Cancelar", and the focus goes on to the next row\'s "Eliminar"', async () => {
    const ids = await rowIds();
    const doomed = (await rowOf('QZ6KEZ'))!.id;
    const next = ids[ids.indexOf(doomed) + 1]!;
    await tabTo('"Eliminar" of QZ6KEZ', (f) => f.qso === doomed && f.control === 'eliminar');
    await expectRing('"Eliminar"');
    await press(Key.ENTER);
    await app.waitVisible('modal-eliminar-qso');
    expect((await focus()).id).toBe('modal-eliminar-qso-cancelar');
    await press(Key.ESCAPE);
    expect(await app.visible('modal-eliminar-qso')).toBe(true);
    await press(Key.TAB);
    expect((await focus()).id).toBe('btn-eliminar-qso-confirmar');
    await expectRing('"Eliminar QSO"');
    await press(Key.ENTER);
    await waitFor('the row to go', async () => !(await rowIds()).includes(doomed));
    await waitFor('the focus on the next row', async () => {
      const f = await focus();
      return f.qso === next && f.control === 'eliminar';
    });
  });

  it('exports with Alt+E and reads the file back from the download folder', async () => {
    await chord(Key.ALT, 'e');
    const file = path.join(app.home.downloadDir, `qsos-${RUNNING_ACTIVATION.id}.adi`);
    await waitFor('the export message', async () => (await app.text('adif-import-msg')).startsWith('ADIF guardado'));
    const text = readFileSync(file, 'utf8');
    expect(text).toContain('<CALL:6>QZ5KEY');
    expect(text).not.toContain('QZ6KEZ');
    await chord(Key.ALT, 'f');
    await tabTo('"Mostrar en carpeta"', (f) => f.id === 'btn-adif-mostrar', true);
    await expectRing('"Mostrar en carpeta"');
  });
});

describe('the list keeps the focused control', () => {
  it('across a save whose upload finishes while the focus is on a row, and the row stays on screen', async () => {
    // Enough rows for the list to scroll.
    for (let i = 0; i < 25; i++) {
      await env.cloud.put(`activaciones/${RUNNING_ACTIVATION.id}/qsos/KEEP${String(i).padStart(16, '0')}`, {
        indicativoCazador: `QZ${i}KPT`,
        indicativoActivador: 'QZ1DEM',
        banda: '20m',
        modo: 'CW',
        fecha: { $day: -2 },
        hora: `10:${String(10 + i)}`,
        estado: 'valido',
        registradoPorUid: 'u-demo-qz1dem',
        actualizadoEn: { $now: {} },
      });
    }
    // The list reads the cloud's changes when the connection comes back (as
    // on its steady timer): that draws them all. Then a save, and the next
    // save's upload is slow, its redraws coming while the focus is on a row
    // further down.
    await app.driver.executeScript(`window.dispatchEvent(new Event('online'));`);
    await waitFor('the long list', async () => (await rowIds()).length > 25);
    await saveWithEnter('QZ7PRE');
    await env.cloud.inject('firestore', { delayMs: 4000, count: Infinity });
    try {
      await saveWithEnter('QZ7KEY');
      await savedLineGone();
      const target = (await rowIds())[20]!;
      await chord(Key.ALT, 'f');
      await tabTo('"Editar" of the 21st row', (f) => f.qso === target && f.control === 'editar', false, 80);
      const top = await rowTop(target);
      expect((await rowOf('QZ7KEY'))?.sync ?? 'not drawn yet').not.toBe('Sincronizado');
      await waitFor('the upload', async () => (await rowOf('QZ7KEY'))?.sync === 'Sincronizado', 60000);
      const f = await focus();
      expect([f.qso, f.control]).toEqual([target, 'editar']);
      expect(Math.abs((await rowTop(target)) - top)).toBeLessThanOrEqual(1);
    } finally {
      await env.cloud.clearFaults();
    }
  });

  it('across a synchronisation that the connection coming back starts', async () => {
    // The platform says the connection is lost: the next QSO waits in the queue.
    await app.driver.executeScript(`
      Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false });
      window.dispatchEvent(new Event('offline'));`);
    await saveWithEnter('QZ8KEY');
    await waitFor('the waiting QSO', async () => (await rowOf('QZ8KEY'))?.sync === 'Pendiente de sincronización');
    await savedLineGone();
    const target = (await rowIds())[15]!;
    await chord(Key.ALT, 'f');
    await tabTo('"Eliminar" of the 16th row', (f) => f.qso === target && f.control === 'eliminar', false, 60);
    const top = await rowTop(target);
    // Meanwhile the operator's other computer logged a QSO, newer than all.
    await env.cloud.put(`activaciones/${RUNNING_ACTIVATION.id}/qsos/OTHERPC0000000000000`, {
      indicativoCazador: 'QZ9OTR',
      indicativoActivador: 'QZ1DEM',
      banda: '40m',
      modo: 'SSB',
      fecha: { $day: 0 },
      hora: '23:59',
      estado: 'valido',
      registradoPorUid: 'u-demo-qz1dem',
      actualizadoEn: { $now: {} },
    });
    // The connection is back: the queue runs and the list redraws, one row longer.
    await app.driver.executeScript(`
      delete navigator.onLine;
      window.dispatchEvent(new Event('online'));`);
    await waitFor('the synchronisation', async () => (await rowOf('QZ8KEY'))?.sync === 'Sincronizado', 30000);
    await waitFor("the other computer's QSO", async () => (await rowOf('QZ9OTR')) !== null);
    const ids = await rowIds();
    expect(ids.indexOf('OTHERPC0000000000000')).toBeLessThan(ids.indexOf(target));
    const f = await focus();
    expect([f.qso, f.control]).toEqual([target, 'eliminar']);
    expect(Math.abs((await rowTop(target)) - top)).toBeLessThanOrEqual(1);
  });
});

describe('dialogs take, keep and return the focus', () => {
  interface Case {
    name: string;
    modal: string;
    /** How the operator opens it from the keyboard, and what then has the focus. */
    open: () => Promise<Focus>;
    firstFocus: string;
    escapeCloses: boolean;
    close: string;
  }
  const cases: Case[] = [
    {
      name: '"Configuración CAT" (Alt+C)',
      modal: 'modal-cat',
      open: async () => {
        await chord(Key.ALT, 'i');
        const opener = await tabTo('the CAT chip', (f) => f.id === 'cat-status-btn', true);
        await press(Key.ENTER);
        return opener;
      },
      firstFocus: 'cat-marca-select',
      escapeCloses: true,
      close: 'modal-cat-cerrar',
    },
    {
      name: '"Acerca de"',
      modal: 'modal-about',
      open: async () => {
        await chord(Key.ALT, 'i');
        const opener = await tabTo('"Acerca de"', (f) => f.id === 'btn-about', true);
        await press(Key.ENTER);
        return opener;
      },
      firstFocus: 'about-link-web',
      escapeCloses: true,
      close: 'modal-about-cerrar',
    },
    {
      name: '"WSJT-X/JTDX"',
      modal: 'modal-wsjtx',
      open: async () => {
        await chord(Key.ALT, 'i');
        const opener = await tabTo('the WSJT-X chip', (f) => f.id === 'btn-wsjtx', true);
        await press(Key.ENTER);
        return opener;
      },
      firstFocus: 'wsjtx-activo',
      escapeCloses: true,
      close: 'modal-wsjtx-cerrar',
    },
    {
      name: '"¿Eliminar este QSO?"',
      modal: 'modal-eliminar-qso',
      open: async () => {
        await chord(Key.ALT, 'f');
        const opener = await tabTo('a row\'s "Eliminar"', (f) => f.control === 'eliminar');
        await press(Key.ENTER);
        return opener;
      },
      firstFocus: 'modal-eliminar-qso-cancelar',
      escapeCloses: false,
      close: 'modal-eliminar-qso-cancelar',
    },
  ];

  it.each(cases)('$name', async (c) => {
    const opener = await c.open();
    await app.waitVisible(c.modal);
    expect((await focus()).id).toBe(c.firstFocus);
    await expectRing(`the first control of ${c.modal}`);
    // The page behind is inert; Tab and Shift+Tab go round inside the dialog.
    expect(await app.driver.executeScript<boolean>(`return document.getElementById('app').inert`)).toBe(true);
    const inside = async () =>
      app.driver.executeScript<boolean>(
        `return document.getElementById(arguments[0]).contains(document.activeElement)`,
        c.modal,
      );
    for (let i = 0; i < 25; i++) {
      await (i % 5 === 4 ? chord(Key.SHIFT, Key.TAB) : press(Key.TAB));
      expect(await inside(), `Tab ${i + 1} stays inside ${c.modal}`).toBe(true);
    }
    await expectAccessible(app, `the logger with ${c.modal} open`);
    await press(Key.ESCAPE);
    expect(await app.visible(c.modal)).toBe(!c.escapeCloses);
    if (!c.escapeCloses) {
      await tabTo(`#${c.close}`, (f) => f.id === c.close);
      await press(Key.ENTER);
    }
    await waitFor(`${c.modal} to close`, async () => !(await app.visible(c.modal)));
    const back = await focus();
    expect([back.id, back.qso, back.control]).toEqual([opener.id, opener.qso, opener.control]);
    expect(await app.driver.executeScript<boolean>(`return document.getElementById('app').inert`)).toBe(false);
  });
});

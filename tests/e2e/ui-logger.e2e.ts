// "Mis activaciones" and the QSO form on the real app with localcloud: the
// demo operator's activations in their order and states, opening one, and
// logging a contact with the keyboard.
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../../page/test-support/localcloud';
import { useCloudAndDriver } from './cloudAndDriver';
import { App, waitFor } from './harness';
import { expectAccessible } from './axe';
import { answerConsent, signIn } from './steps';

const SHOTS = process.env.VARLUNE_SCREENSHOTS;

const env = useCloudAndDriver();
let app: App;

async function shot(name: string): Promise<void> {
  if (SHOTS) await app.screenshot(path.join(SHOTS, `${name}.png`));
}

beforeAll(async () => {
  app = await App.launch(env.server);
  await signIn(app, DEMO_EMAIL, DEMO_PASSWORD);
  await app.waitVisible('view-activacion');
  await answerConsent(app, true);
});

afterAll(async () => {
  await app?.close();
});

interface Card {
  nombre: string;
  estado: string;
  estaciones: string[];
}

async function readCards(): Promise<Card[]> {
  return app.driver.executeScript<Card[]>(`
    return Array.from(document.querySelectorAll('#activaciones-lista .activacion-card')).map((card) => ({
      nombre: card.querySelector('.activacion-card__nombre').textContent,
      estado: card.querySelector('.activacion-card__estado').textContent,
      estaciones: Array.from(card.querySelectorAll('select option, strong')).map((o) => o.textContent),
    }));`);
}

describe('the demo operator at work', () => {
  it('lists the seeded activations: current, then upcoming, then finished', async () => {
    const cards = await waitFor('the activation cards', async () => {
      const c = await readCards();
      return c.length > 0 ? c : null;
    });
    expect(cards.map((c) => [c.nombre, c.estado])).toEqual([
      ['Día de la Patagonia en el aire', 'En curso'],
      ['Faros de la Costa Atlántica', 'En curso'],
      ['Expedición Isla Martín García', 'Próxima'],
      ['Semana Antártica Argentina', 'Próxima'],
      ['Bicentenario de la Bandera', 'Finalizada'],
    ]);
    // Two stations: a selector preselected with the operator's own call sign.
    const antartica = cards.find((c) => c.nombre === 'Semana Antártica Argentina')!;
    expect(antartica.estaciones).toEqual(expect.arrayContaining(['QZ1DEM', 'QZ0ANT']));
    expect(
      await app.driver.executeScript<string>(
        `return document.querySelectorAll('#activaciones-lista .activacion-card')[3].querySelector('select').value`,
      ),
    ).toBe('QZ1DEM');
    await shot('activaciones');
    await expectAccessible(app, 'the activation list');
  });

  it('opens an activation and logs a contact with Enter; it is saved locally and reaches the cloud', async () => {
    await app.clickWhenFound(
      'the card of the running activation',
      By.xpath(`//article[.//div[text()='Día de la Patagonia en el aire']]//button[text()='Abrir logger']`),
    );
    await app.waitVisible('view-logger');
    expect(await app.text('logger-activacion-nombre')).toBe('Día de la Patagonia en el aire');
    expect(await app.text('logger-estacion')).toBe('QZ1DEM');
    const focused = await app.driver.executeScript<string>('return document.activeElement.id');
    expect(focused).toBe('qso-cazador');
    const today = new Date().toISOString().slice(0, 10);
    expect(await (await app.byId('qso-fecha')).getAttribute('value')).toBe(today);

    // Band and mode once; from then on only the call sign and Enter.
    await app.driver.executeScript(`
      for (const [id, v] of [['qso-banda', '20m'], ['qso-modo', 'SSB']]) {
        const s = document.getElementById(id); s.value = v; s.dispatchEvent(new Event('change'));
      }`);
    const call = await app.byId('qso-cazador');
    await call.sendKeys('qz7def', Key.ENTER);
    await waitFor('the saved message', async () => (await app.text('qso-msg')).startsWith('Guardado localmente'));
    expect(await app.text('qso-msg')).toBe('Guardado localmente. Pendiente de sincronización.');
    expect(await call.getAttribute('value')).toBe('');
    expect(await (await app.byId('qso-banda')).getAttribute('value')).toBe('20m');
    await shot('logger');
    if (SHOTS) {
      // The window's minimum size, for a look at the form when space is short.
      await app.driver
        .manage()
        .window()
        .setRect({ width: 860, height: 620 })
        .catch(() => undefined);
      await shot('logger-min');
      await app.driver
        .manage()
        .window()
        .setRect({ width: 1180, height: 840 })
        .catch(() => undefined);
    }

    const written = await waitFor(
      'the QSO in the cloud',
      async () =>
        (await env.cloud.collection('activaciones/act-dia-patagonia/qsos')).find(
          (d) => d.data.indicativoCazador === 'QZ7DEF' && d.data.banda === '20m',
        ),
      30000,
    );
    expect(written.data).toMatchObject({
      indicativoActivador: 'QZ1DEM',
      modo: 'SSB',
      rstEnviado: '59',
      rstRecibido: '59',
      fuenteImportacion: 'logger',
      creadoPorIndicativo: 'QZ1DEM',
      estado: 'pendiente',
    });
    expect(written.id).toMatch(/^[A-Za-z0-9]{20}$/);
  });

  it('warns about a duplicate and saves it all the same', async () => {
    const call = await app.byId('qso-cazador');
    await call.sendKeys('QZ7DEF');
    await waitFor('the duplicate warning', async () => app.visible('qso-duplicado-aviso'));
    const hhmm = /a las (\d\d:\d\d)$/.exec(await app.text('qso-duplicado-aviso'))?.[1];
    const today = new Date();
    const ddmmyyyy = `${String(today.getUTCDate()).padStart(2, '0')}/${String(today.getUTCMonth() + 1).padStart(2, '0')}/${today.getUTCFullYear()}`;
    expect(await app.text('qso-duplicado-aviso')).toBe(
      `DUPLICADO — QZ7DEF ya fue trabajada en 20m SSB el ${ddmmyyyy} a las ${hhmm}`,
    );
    await call.sendKeys(Key.ENTER);
    await waitFor(
      'the second QSO in the cloud',
      async () => {
        const docs = await env.cloud.collection('activaciones/act-dia-patagonia/qsos');
        return docs.filter((d) => d.data.indicativoCazador === 'QZ7DEF' && d.data.banda === '20m').length === 2;
      },
      30000,
    );
    expect(await app.visible('qso-duplicado-aviso')).toBe(false);
  });

  it('an edit moved outside the activity period fails with its message and stays in edit mode', async () => {
    await app.clickWhenFound(
      'an edit button of QZ7DEF',
      By.xpath(`//tr[.//*[text()='QZ7DEF']]//button[text()='✎ Editar']`),
    );
    expect(await app.text('form-qso-titulo')).toBe('Editando QSO con QZ7DEF');
    expect(await app.text('btn-agregar-qso')).toBe('Guardar cambios');
    await app.driver.executeScript(`
      const f = document.getElementById('qso-fecha'); f.value = '2099-01-01'; f.dispatchEvent(new Event('input'));`);
    await (await app.byId('qso-cazador')).sendKeys(Key.ENTER);
    await waitFor('the edit message', async () => (await app.text('qso-msg')) !== '');
    expect(await app.text('qso-msg')).toBe('El QSO editado queda fuera del período de la actividad.');
    expect(await app.text('form-qso-titulo')).toBe('Editando QSO con QZ7DEF');
    await (await app.byId('btn-cancelar-edicion')).click();
    expect(await app.text('form-qso-titulo')).toBe('Cargar QSO manual');
  });

  it('Enter in another single-line field of the form saves too', async () => {
    await (await app.byId('qso-cazador')).sendKeys('QZ9URU');
    await (await app.byId('qso-rst-rec')).sendKeys(Key.ENTER);
    await waitFor(
      'the QSO in the cloud',
      async () =>
        (await env.cloud.collection('activaciones/act-dia-patagonia/qsos')).some(
          (d) => d.data.indicativoCazador === 'QZ9URU' && d.data.banda === '20m',
        ),
      30000,
    );
    expect(await (await app.byId('qso-cazador')).getAttribute('value')).toBe('');
  });

  it('a lookup fills the operator data from the call-sign book', async () => {
    const call = await app.byId('qso-cazador');
    await call.sendKeys('QZ7KLM');
    await waitFor(
      'the looked-up name',
      async () => (await (await app.byId('qso-nombre')).getAttribute('value')) !== '',
    );
    expect(await (await app.byId('qso-nombre')).getAttribute('value')).toBe('Karina López Medina');
    expect(await (await app.byId('qso-localidad')).getAttribute('value')).toBe('Córdoba');
    expect(await app.text('qso-qrz-estado')).toBe('Datos cargados');
    await call.sendKeys(Key.ESCAPE);
    expect(await call.getAttribute('value')).toBe('');
    expect(await (await app.byId('qso-nombre')).getAttribute('value')).toBe('');
  });

  it('"Cambiar activación" goes back to the list', async () => {
    await (await app.byId('btn-cambiar-activacion')).click();
    await app.waitVisible('view-activacion');
    await waitFor('the reloaded list', async () => (await readCards()).length === 5);
  });
});

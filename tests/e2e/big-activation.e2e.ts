// An activation of 10 000 QSOs on the real app: the station's QSOs are in
// the cloud and in the local queue before the logger opens. The list counts
// them all while drawing only what is on screen, scrolls to the far end,
// filters to a QSO deep in the list, shows a new save at once and uploads it,
// saves an edit of a seeded QSO to the cloud, and stays accessible. How long
// each step takes is the size benchmark's job, not this test's.
import { Key } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD, type LocalcloudHandle } from '../../page/test-support/localcloud';
import { expectAccessible } from './axe';
import { BIG_ACTIVATION, BIG_STATION, bigCallsign, bigQsoId, seedBigQueue, startBigCloud } from './bigActivation';
import { App, DriverServer, waitFor } from './harness';
import { answerConsent, chooseBandAndMode, openActivation, saveQsoWithEnter, signIn } from './steps';

const SIZE = 10_000;
let cloud: LocalcloudHandle;
let server: DriverServer;
let app: App;
/** The QSOs the list counts before the test logs any (the demo's of the station and the seeded ones). */
let stationTotal = 0;

/** The drawn rows: QSO id, call sign and synchronisation badge. */
async function drawnRows(): Promise<Array<{ id: string; call: string; sync: string }>> {
  return app.driver.executeScript(`
    return Array.from(document.querySelectorAll('#qso-tabla-body tr[data-qso-id]')).map((tr) => ({
      id: tr.dataset.qsoId,
      call: tr.children[1].querySelector('a') ? tr.children[1].querySelector('a').textContent : '',
      sync: tr.querySelector('.qso-sync-badge').textContent,
    }));`);
}

async function total(): Promise<number> {
  return Number(await app.text('qsos-total'));
}

async function filterBy(text: string): Promise<void> {
  const filter = await app.byId('qso-filtro-cazador');
  await filter.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text !== '') await filter.sendKeys(text);
}

beforeAll(async () => {
  cloud = await startBigCloud(SIZE);
  server = await DriverServer.start();
  app = await App.launch(server);
  await signIn(app, DEMO_EMAIL, DEMO_PASSWORD);
  await app.waitVisible('view-activacion');
  await answerConsent(app, false);
  await seedBigQueue(app, SIZE);
  await openActivation(app, BIG_ACTIVATION);
}, 300_000);

afterAll(async () => {
  await app?.close();
  await server?.stop();
  await cloud?.stop();
});

describe('an activation of 10 000 QSOs', () => {
  it('the list counts every QSO of the station and draws only the rows near the screen', async () => {
    expect(await app.driver.executeScript<string>(`return document.getElementById('qso-activador').value;`)).toBe(
      BIG_STATION,
    );
    // The queue's rows show first; the list is whole once the cloud's QSOs of the station are in.
    const docs = await cloud.collection(`activaciones/${BIG_ACTIVATION}/qsos`);
    const inCloud = docs.filter((d) => d.data.indicativoActivador === BIG_STATION && d.data.estado !== 'eliminado');
    expect(inCloud.length).toBeGreaterThan(SIZE);
    await waitFor('the whole list', async () => (await total()) === inCloud.length, 120_000);
    stationTotal = await total();
    const rows = await drawnRows();
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(500);
    expect(
      await app.driver.executeScript<string>(
        `return document.getElementById('qso-tabla').getAttribute('aria-rowcount');`,
      ),
    ).toBe(String(stationTotal + 1));
    await expectAccessible(app, 'the logger with a list of 10 000 QSOs');
  }, 180_000);

  it('scrolling to the end of the page draws the last rows of the list, and back to the top its first', async () => {
    const lastPlace = (): Promise<number | null> =>
      app.driver.executeScript<number | null>(`
        const rows = document.querySelectorAll('#qso-tabla-body tr[data-qso-id]');
        return rows.length ? Number(rows[rows.length - 1].getAttribute('aria-rowindex')) : null;`);
    const firstPlace = (): Promise<number | null> =>
      app.driver.executeScript<number | null>(`
        const row = document.querySelector('#qso-tabla-body tr[data-qso-id]');
        return row ? Number(row.getAttribute('aria-rowindex')) : null;`);
    await app.driver.executeScript('window.scrollTo(0, document.documentElement.scrollHeight);');
    // The header is row 1: the list's last QSO is row stationTotal + 1.
    await waitFor('the end of the list', async () => (await lastPlace()) === stationTotal + 1);
    expect((await drawnRows()).length).toBeLessThan(500);
    await app.driver.executeScript('window.scrollTo(0, 0);');
    await waitFor('the top of the list', async () => (await firstPlace()) === 2);
  });

  it('the filter finds a QSO deep in the list, and clearing it brings the whole list back', async () => {
    await filterBy(bigCallsign(4321));
    await waitFor('the filtered list', async () => {
      const rows = await drawnRows();
      return rows.length === 1 && rows[0]!.call === bigCallsign(4321);
    });
    expect(await total()).toBe(stationTotal);
    await filterBy('');
    await waitFor('the whole list again', async () => (await drawnRows()).length > 1);
  });

  it('a QSO saved with Enter shows at the top at once and reaches the cloud', async () => {
    await app.driver.executeScript('window.scrollTo(0, 0);');
    await chooseBandAndMode(app, '20m', 'SSB');
    await saveQsoWithEnter(app, 'QZ8BIG');
    await waitFor('the new row', async () => (await drawnRows())[0]?.call === 'QZ8BIG');
    expect(await total()).toBe(stationTotal + 1);
    await waitFor('the upload', async () => (await app.text('net-status-text')).endsWith('· 0 pendientes'), 120_000);
    const docs = await cloud.collection(`activaciones/${BIG_ACTIVATION}/qsos`);
    expect(docs.filter((d) => d.data.indicativoCazador === 'QZ8BIG')).toHaveLength(1);
    await waitFor('the badge', async () => (await drawnRows())[0]?.sync === 'Sincronizado', 60_000);
  }, 180_000);

  it('an edit of a seeded QSO is saved to the cloud and shown in its row', async () => {
    await filterBy(bigCallsign(9876));
    await waitFor('the filtered list', async () => (await drawnRows()).length === 1);
    await app.driver.executeScript(
      `document.querySelector('#qso-tabla-body tr[data-qso-id] [data-control="editar"]').click();`,
    );
    const call = await app.byId('qso-cazador');
    await waitFor('the edit', async () => (await call.getAttribute('value')) === bigCallsign(9876));
    await call.sendKeys(Key.END, Key.BACK_SPACE, 'X', Key.ENTER);
    const edited = `${bigCallsign(9876).slice(0, -1)}X`;
    await waitFor('the edit to be saved', async () => (await app.text('qso-msg')) === 'QSO actualizado.');
    await waitFor(
      'the edit in the cloud',
      async () =>
        (await cloud.written(`activaciones/${BIG_ACTIVATION}/qsos/${bigQsoId(9876)}`))?.data.indicativoCazador ===
        edited,
      120_000,
    );
    await filterBy(edited);
    await waitFor(
      'the edited row',
      async () => {
        const rows = await drawnRows();
        return rows.length === 1 && rows[0]!.id === bigQsoId(9876) && rows[0]!.sync === 'Sincronizado';
      },
      60_000,
    );
    await filterBy('');
    expect(await total()).toBe(stationTotal + 1);
  }, 240_000);
});

// Digital modes log themselves, on the real app with localcloud: what WSJT-X
// or JTDX sends to the app's UDP port becomes one QSO of the open activation
// (and one cloud document), waits in the inbox while no activation is open,
// leaves the app responsive when it is garbage, and WSJT-X can share the
// radio through our rigctld while CAT is on.
import { execFile, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../../page/test-support/localcloud';
import { useCloudAndDriver } from './cloudAndDriver';
import { App, freePort, lockRigctldPort, waitFor } from './harness';
import { answerConsent, connectDummyRig, openActivation, RUNNING_ACTIVATION, signIn, startEditOf } from './steps';
import { heartbeat, loggedAdif, qsoLogged, status, WsjtxSender, type LoggedContact } from './wsjtxSender';

const env = useCloudAndDriver();
let app: App;
let sender: WsjtxSender;
let port: number;
let station: string;
let portLock: ChildProcessWithoutNullStreams | null = null;

async function value(id: string): Promise<string> {
  return (await (await app.byId(id)).getAttribute('value')) ?? '';
}

/** The QSO list's rows: call sign, its origin pill (if any) and the badge. */
async function tableRows(): Promise<Array<{ call: string; origin: string | null; sync: string }>> {
  return app.driver.executeScript(`
    return Array.from(document.querySelectorAll('#qso-tabla-body tr')).map((tr) => ({
      call: tr.children[1].querySelector('a') ? tr.children[1].querySelector('a').textContent : '',
      origin: tr.children[1].querySelector('.qso-origen') ? tr.children[1].querySelector('.qso-origen').textContent : null,
      sync: tr.querySelector('.qso-sync-badge').textContent,
    }));`);
}

function contact(call: string, changes: Partial<LoggedContact> = {}): LoggedContact {
  return {
    call,
    timeOn: new Date(Date.now() - 90_000),
    hz: 14_080_000,
    mode: 'FT4',
    myCall: station,
    ...changes,
  };
}

/** Points the listener at a free port through the "WSJT-X/JTDX" dialog, as an operator would. */
async function listenOn(newPort: number): Promise<void> {
  await (await app.byId('btn-wsjtx')).click();
  await app.waitVisible('modal-wsjtx');
  expect(await (await app.byId('wsjtx-activo')).isSelected()).toBe(true);
  const field = await app.byId('wsjtx-puerto');
  await field.clear();
  await field.sendKeys(String(newPort));
  await (await app.byId('wsjtx-guardar')).click();
  await waitFor('the dialog to close', async () => !(await app.visible('modal-wsjtx')));
  await waitFor('the chip to show the port', async () =>
    (await app.text('wsjtx-estado')).startsWith(`UDP ${newPort} ·`),
  );
}

beforeAll(async () => {
  app = await App.launch(env.server);
  sender = await WsjtxSender.open();
  await signIn(app, DEMO_EMAIL, DEMO_PASSWORD);
  await answerConsent(app, false);
  await openActivation(app, RUNNING_ACTIVATION.id);
  station = (await app.text('logger-estacion')).trim();
  port = await freePort();
  await listenOn(port);
});

afterAll(async () => {
  await sender?.close();
  await app?.close();
  portLock?.stdin.end();
});

describe('QSOs from WSJT-X/JTDX', () => {
  it('a heartbeat, a status and a QSO Logged + Logged ADIF pair become one QSO, in the list and in the cloud', async () => {
    await sender.send(heartbeat('WSJT-X'), port);
    await waitFor('the program in the chip', async () =>
      / · WSJT-X \d\d:\d\d:\d\d UTC$/.test(await app.text('wsjtx-estado')),
    );

    // CAT is off: the program's Status fills the form's frequency, band and mode.
    await sender.send(status(7_074_000, 'FT8'), port);
    await waitFor('the form to follow WSJT-X', async () => (await value('qso-frecuencia')) === '7.074');
    expect([await value('qso-banda'), await value('qso-modo')]).toEqual(['40m', 'FT8']);

    const qso = contact('QZ7WSJ');
    await sender.send(qsoLogged(qso), port);
    await sender.send(loggedAdif(qso), port);
    await waitFor(
      'the save line',
      async () => (await app.visible('wsjtx-msg')) && (await app.text('wsjtx-msg')) !== '',
    );
    expect(await app.text('wsjtx-msg')).toBe(
      'Guardado localmente: QZ7WSJ (20m FT4) desde WSJT-X. Pendiente de sincronización.',
    );
    // The form was not touched: what the Status put there stays, the call-sign field is empty.
    expect([await value('qso-frecuencia'), await value('qso-banda'), await value('qso-cazador')]).toEqual([
      '7.074',
      '40m',
      '',
    ]);

    await waitFor('the synchronised row', async () =>
      (await tableRows()).some((r) => r.call === 'QZ7WSJ' && r.sync === 'Sincronizado'),
    );
    const rows = (await tableRows()).filter((r) => r.call === 'QZ7WSJ');
    expect(rows).toEqual([{ call: 'QZ7WSJ', origin: 'WSJT-X', sync: 'Sincronizado' }]);
    const docs = (await env.cloud.collection(`activaciones/${RUNNING_ACTIVATION.id}/qsos`)).filter(
      (d) => d.data.indicativoCazador === 'QZ7WSJ',
    );
    expect(docs).toHaveLength(1);
    expect(docs[0]!.data).toMatchObject({
      indicativoActivador: station,
      banda: '20m',
      modo: 'FT4',
      frecuencia: '14.080',
      rstEnviado: '-10',
      rstRecibido: '-07',
      gridsquare: 'IN80',
      hora: qso.timeOn.toISOString().slice(11, 16),
      fuenteImportacion: 'logger',
      programaOrigen: 'WSJT-X',
    });
  });

  it('a band change heard during an edit fills the form once the edit ends; the same station again on another band is a second QSO', async () => {
    // The operator opens the edit of QZ7WSJ (20m FT4); WSJT-X moves to 15m meanwhile.
    await startEditOf(app, 'QZ7WSJ');
    await sender.send(status(21_074_000, 'FT8'), port);
    await sender.send(heartbeat('WSJT-X during the edit'), port);
    await waitFor('the status to have been read', async () =>
      (await app.text('wsjtx-estado')).includes('during the edit'),
    );
    expect([await value('qso-frecuencia'), await value('qso-banda'), await value('qso-modo')]).toEqual([
      '14.080',
      '20m',
      'FT4',
    ]);
    await (await app.byId('btn-cancelar-edicion')).click();
    await waitFor('the new-QSO form', async () => (await app.text('form-qso-titulo')) === 'Cargar QSO manual');
    expect([await value('qso-frecuencia'), await value('qso-banda'), await value('qso-modo')]).toEqual([
      '21.074',
      '15m',
      'FT8',
    ]);

    // A hunter hopping bands: the same call on 40m half a minute after 20m, each with its twin.
    const first = contact('QZ7HOP', { timeOn: new Date(Date.now() - 60_000) });
    const second = contact('QZ7HOP', { timeOn: new Date(Date.now() - 30_000), hz: 7_047_500 });
    for (const qso of [first, second]) {
      await sender.send(qsoLogged(qso), port);
      await sender.send(loggedAdif(qso), port);
    }
    await waitFor('both QSOs in the cloud', async () => {
      const docs = (await env.cloud.collection(`activaciones/${RUNNING_ACTIVATION.id}/qsos`)).filter(
        (d) => d.data.indicativoCazador === 'QZ7HOP',
      );
      return docs.length >= 2;
    });
    const docs = (await env.cloud.collection(`activaciones/${RUNNING_ACTIVATION.id}/qsos`)).filter(
      (d) => d.data.indicativoCazador === 'QZ7HOP',
    );
    expect(docs.map((d) => d.data.banda).sort()).toEqual(['20m', '40m']);
  });

  it('a QSO received while no activation is open waits in the inbox and is accepted later', async () => {
    await (await app.byId('btn-cambiar-activacion')).click();
    await app.waitVisible('view-activacion');
    await sender.send(qsoLogged(contact('QZ7INB', { id: 'JTDX', mode: 'FT8', hz: 7_074_000 })), port);
    await app.waitVisible('wsjtx-bandeja');
    await waitFor('the notice', async () => (await app.text('wsjtx-bandeja-aviso')) !== '');
    expect(await app.text('wsjtx-bandeja-aviso')).toBe('1 QSO de JTDX en espera: abre una activación para registrarlo');
    expect((await tableRows()).some((r) => r.call === 'QZ7INB')).toBe(false);

    await openActivation(app, RUNNING_ACTIVATION.id);
    await waitFor('the notice for the open activation', async () =>
      (await app.text('wsjtx-bandeja-aviso')).endsWith(`aceptalo para registrarlo en ${RUNNING_ACTIVATION.nombre}`),
    );
    await (await app.driver.findElement(By.css('#wsjtx-bandeja-lista [data-accion="aceptar"]'))).click();
    await waitFor('the inbox to empty', async () => !(await app.visible('wsjtx-bandeja')));
    await waitFor('the synchronised row', async () =>
      (await tableRows()).some((r) => r.call === 'QZ7INB' && r.sync === 'Sincronizado'),
    );
    expect((await tableRows()).filter((r) => r.call === 'QZ7INB')).toEqual([
      { call: 'QZ7INB', origin: 'JTDX', sync: 'Sincronizado' },
    ]);
    const docs = (await env.cloud.collection(`activaciones/${RUNNING_ACTIVATION.id}/qsos`)).filter(
      (d) => d.data.indicativoCazador === 'QZ7INB',
    );
    expect(docs.map((d) => [d.data.banda, d.data.modo, d.data.programaOrigen])).toEqual([['40m', 'FT8', 'JTDX']]);
  });

  it('garbage datagrams leave the app responsive', async () => {
    const garbage = await WsjtxSender.open();
    try {
      for (let i = 0; i < 500; i += 1) {
        await garbage.send(Buffer.from(`\xad\xbc\xcb\xda garbage ${i}`.repeat(1 + (i % 7)), 'latin1'), port);
      }
      await garbage.send(Buffer.alloc(60_000, 0xda), port);
    } finally {
      await garbage.close();
    }
    // The page still answers, and the next real message still arrives.
    expect(await app.invoke('app.version')).toEqual({ ok: true, value: '0.1.3' });
    const qso = contact('QZ7AFT');
    await sender.send(qsoLogged(qso), port);
    await waitFor('the QSO after the garbage', async () => (await app.text('wsjtx-msg')).includes('QZ7AFT'));
    await waitFor('the drop line in the log', () => app.home.readLog().includes('datagrama descartado'));
    expect(app.home.readLog().match(/WSJT-X: datagrama descartado de 127\.0\.0\.1:\d+/g)).toHaveLength(1);
  });

  it('WSJT-X shares the radio through our rigctld as "Hamlib NET rigctl" while CAT is on', async () => {
    portLock = await lockRigctldPort();
    await connectDummyRig(app);

    // WSJT-X's rig "Hamlib NET rigctl" is Hamlib's model 2: the same client, run as a second program.
    const rigctl = await promisify(execFile)(
      'rigctl',
      ['-m', '2', '-r', '127.0.0.1:4532', 'F', '10136000', 'M', 'PKTUSB', '3000', 'f', 'm'],
      { timeout: 20000 },
    );
    expect(rigctl.stdout.split('\n').slice(0, 3)).toEqual(['10136000', 'PKTUSB', '3000']);
    // rigctl sets the frequency and then the mode: a poll may fall between the two.
    await waitFor(
      'the form to follow the radio',
      async () => (await value('qso-frecuencia')) === '10.136' && (await value('qso-modo')) === 'Digitales',
    );
    expect(await value('qso-banda')).toBe('30m');
    // With our CAT on, the radio fills the form: a Status of WSJT-X does not.
    await sender.send(status(14_074_000, 'FT8'), port);
    await sender.send(heartbeat('WSJT-X after status'), port);
    await waitFor('the status to have been read', async () =>
      (await app.text('wsjtx-estado')).includes('after status'),
    );
    expect(await value('qso-frecuencia')).toBe('10.136');
    expect(await app.text('cat-status-text')).toBe('Conectado');

    await (await app.byId('cat-status-btn')).click();
    await (await app.byId('disconnect-btn')).click();
    await waitFor('the disconnection', async () => (await app.text('cat-status-text')) === 'Desconectado', 30000);
    await (await app.byId('modal-cat-cerrar')).click();
  });
});

// What the operator last saw and saved is what reaches the cloud, on the real
// app with localcloud's fault controls and the real rigctld: quick Enters on a
// slow cloud are all saved at once; an edit made while the upload completes,
// or while the link is down, reaches the cloud; the radio never rewrites the
// QSO being edited, and an edit leaves the next QSO the operator's own band,
// mode, frequency and clock.
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD, type LocalcloudDocument } from '../../page/test-support/localcloud';
import { useCloudAndDriver } from './cloudAndDriver';
import { App, lockRigctldPort, waitFor } from './harness';
import {
  answerConsent,
  chooseBandAndMode,
  connectDummyRig,
  openActivation,
  readLocalQsos,
  RUNNING_ACTIVATION,
  SAVED_LOCALLY,
  signIn,
  startEditOf,
  tuneRig,
} from './steps';

const SHOTS = process.env.VARLUNE_SCREENSHOTS;
const QSOS = `activaciones/${RUNNING_ACTIVATION.id}/qsos`;

const env = useCloudAndDriver();
let app: App;

beforeAll(async () => {
  app = await App.launch(env.server);
  await signIn(app, DEMO_EMAIL, DEMO_PASSWORD);
  await answerConsent(app, false);
  await openActivation(app, RUNNING_ACTIVATION.id);
  await chooseBandAndMode(app, '20m', 'SSB');
});

afterAll(async () => {
  await app?.close();
});

async function shot(name: string): Promise<void> {
  if (SHOTS) await app.screenshot(path.join(SHOTS, `${name}.png`));
}

async function value(id: string): Promise<string> {
  return (await (await app.byId(id)).getAttribute('value')) ?? '';
}

/** The cloud's documents of these call signs. */
async function cloudQsos(calls: string[]): Promise<LocalcloudDocument[]> {
  return (await env.cloud.collection(QSOS)).filter((d) => calls.includes(String(d.data.indicativoCazador)));
}

/** The local queue's row of a call sign (the app keeps writing: read only). */
function localRowOf(call: string) {
  return readLocalQsos(app.home, { readonly: true }).find((r) => r.payload.indicativoCazador === call);
}

/** Waits for the one cloud document of the QSO `id` to satisfy `ok`. */
async function cloudDocument(
  id: string,
  what: string,
  ok: (d: Record<string, unknown>) => boolean,
  timeoutMs = 30000,
): Promise<Record<string, unknown>> {
  return waitFor(
    what,
    async () => {
      const d = await env.cloud.written(`${QSOS}/${id}`);
      return d && ok(d.data) ? d.data : null;
    },
    timeoutMs,
  );
}

/** Saves a QSO with the form as it is and waits until the cloud has it; gives its id. */
async function savedAndUploaded(call: string): Promise<string> {
  await (await app.byId('qso-cazador')).sendKeys(call, Key.ENTER);
  const id = await waitFor(`the local row of ${call}`, () => localRowOf(call)?.id);
  await cloudDocument(id, `the upload of ${call}`, () => true);
  return id;
}

/** Replaces the text of a field as the operator does (select all, type), then presses Enter when asked. */
async function retype(id: string, text: string, enter = true): Promise<void> {
  await app.driver.executeScript(`document.getElementById(arguments[0]).select()`, id);
  await (await app.byId(id)).sendKeys(text, ...(enter ? [Key.ENTER] : []));
}

describe('field integrity', () => {
  it('with every cloud request taking 4 s, quick back-to-back Enters are all saved at once and all reach the cloud', async () => {
    const calls = ['QZ3AA', 'QZ3AB', 'QZ3AC', 'QZ3AD', 'QZ3AE', 'QZ3AF', 'QZ3AG', 'QZ3AH'];
    await env.cloud.inject('firestore', { delayMs: 4000, count: Infinity });
    await env.cloud.inject('functions', { delayMs: 4000, count: Infinity });
    try {
      const field = await app.byId('qso-cazador');
      for (const call of calls) {
        await field.sendKeys(call, Key.ENTER);
      }
      // Saved locally while the cloud has not answered a single request: a
      // save that waited on the cloud would need far more than this wait.
      await waitFor('every QSO in the local queue', () => calls.every((call) => localRowOf(call) !== undefined), 12000);
      await waitFor('the form ready again', async () => (await value('qso-cazador')) === '');
      expect(await app.text('qso-msg')).toBe(SAVED_LOCALLY);
      // The list draws the rows once the saves pause.
      await waitFor('every QSO in the list', async () => {
        const listed = await app.driver.executeScript<string[]>(
          `return Array.from(document.querySelectorAll('#qso-tabla-body tr a.qso-call-link')).map((a) => a.textContent)`,
        );
        return calls.every((call) => listed.includes(call));
      });
      const rows = readLocalQsos(app.home, { readonly: true }).filter((r) =>
        calls.includes(String(r.payload.indicativoCazador)),
      );
      expect(rows.map((r) => r.payload.indicativoCazador).sort()).toEqual([...calls].sort());
      await shot('integrity-slow-cloud');
    } finally {
      await env.cloud.clearFaults();
    }
    // Every one reaches the cloud, once.
    await waitFor('every QSO in the cloud', async () => (await cloudQsos(calls)).length === calls.length, 60000);
    const docs = await cloudQsos(calls);
    expect(docs.map((d) => d.data.indicativoCazador).sort()).toEqual([...calls].sort());
  });

  it('an edit saved after the upload went through, while the form still showed "pendiente", reaches the cloud', async () => {
    await env.cloud.inject('firestore', { refuse: true, count: Infinity });
    let id: string;
    try {
      await (await app.byId('qso-cazador')).sendKeys('QZ4ED', Key.ENTER);
      id = await waitFor('the failed upload', () => {
        const row = localRowOf('QZ4ED');
        return row && row.estado_sync !== 'pendiente' && row.estado_sync !== 'sincronizando' ? row.id : null;
      });
      await startEditOf(app, 'QZ4ED');
    } finally {
      await env.cloud.clearFaults();
    }
    // Meanwhile the upload goes through.
    await (await app.byId('btn-sincronizar')).click();
    await cloudDocument(id, 'the upload', (d) => d.indicativoCazador === 'QZ4ED');
    // The operator, still in the edit opened before, changes the call sign.
    await retype('qso-cazador', 'QZ4EE');
    await waitFor('the edit recorded', async () => (await app.text('qso-msg')) === 'QSO actualizado.');
    const stored = await cloudDocument(id, 'the edit in the cloud', (d) => d.indicativoCazador === 'QZ4EE');
    expect(stored).toMatchObject({ banda: '20m', modo: 'SSB', indicativoActivador: 'QZ1DEM' });
    expect(await cloudQsos(['QZ4ED', 'QZ4EE'])).toHaveLength(1);
  });

  it('an edit of an uploaded QSO made while the link is down is kept and reaches the cloud when it returns', async () => {
    const id = await savedAndUploaded('QZ6OF');
    const before = (await env.cloud.written(`${QSOS}/${id}`))!.data;
    await env.cloud.inject('firestore', { refuse: true, count: Infinity });
    try {
      await startEditOf(app, 'QZ6OF');
      await retype('qso-nombre', 'Sin enlace');
      await waitFor('the edit recorded', async () => (await app.text('qso-msg')) === 'QSO actualizado.');
      // The list shows the edit; the cloud does not have it yet.
      await waitFor('the edited row', () => localRowOf('QZ6OF')?.payload.nombreCazador === 'Sin enlace');
      expect((await env.cloud.written(`${QSOS}/${id}`))!.data.nombreCazador).toBe(before.nombreCazador);
      await waitFor('the chip counting it', async () => (await app.text('net-status-text')).includes('1 pendiente'));
    } finally {
      await env.cloud.clearFaults();
    }
    await (await app.byId('btn-sincronizar')).click();
    const after = await cloudDocument(id, 'the edit in the cloud', (d) => d.nombreCazador === 'Sin enlace');
    // Applied as an update of the document: what the form does not own stays.
    expect(after).toMatchObject({ creadoEn: before.creadoEn, registradoPorUid: before.registradoPorUid });
    await waitFor('the chip at zero', async () => (await app.text('net-status-text')).includes('0 pendientes'));
  });

  it('after "✎ Editar" on two older QSOs and "Cancelar edición", the next QSO takes the operator\'s band, mode, frequency and clock', async () => {
    await chooseBandAndMode(app, '20m', 'SSB');
    await retype('qso-frecuencia', '14.250', false);
    await savedAndUploaded('QZ8ONE');
    await chooseBandAndMode(app, '40m', 'CW');
    await retype('qso-frecuencia', '7.030', false);
    await savedAndUploaded('QZ8TWO');
    // The operator moves on, with the automatic clock on.
    await chooseBandAndMode(app, '15m', 'FT8');
    await retype('qso-frecuencia', '21.074', false);
    const clockOn = async (): Promise<boolean> =>
      Boolean(await app.driver.executeScript(`return document.getElementById('qso-utc-auto').checked`));
    expect(await clockOn()).toBe(true);

    await startEditOf(app, 'QZ8ONE');
    await startEditOf(app, 'QZ8TWO');
    await (await app.byId('btn-cancelar-edicion')).click();
    await waitFor('new-QSO mode', async () => (await app.text('form-qso-titulo')) === 'Cargar QSO manual');
    expect([await value('qso-banda'), await value('qso-modo'), await value('qso-frecuencia')]).toEqual([
      '15m',
      'FT8',
      '21.074',
    ]);
    expect(await clockOn()).toBe(true);

    await (await app.byId('qso-cazador')).sendKeys('QZ8NEW', Key.ENTER);
    const row = await waitFor('the local row of QZ8NEW', () => localRowOf('QZ8NEW'));
    const minutes = (hhmm: string): number => Number(hhmm.slice(0, 2)) * 60 + Number(hhmm.slice(3, 5));
    const now = new Date();
    const nowMinutes = now.getUTCHours() * 60 + now.getUTCMinutes();
    expect(row.payload).toMatchObject({ banda: '15m', modo: 'FT8', frecuencia: '21.074' });
    // Saved with the clock's time: within the minute just past (midnight aside).
    expect((nowMinutes - minutes(String(row.payload.hora)) + 1440) % 1440).toBeLessThanOrEqual(1);
  });

  it('the radio on 40m CW 7.074 leaves an older 20m SSB QSO under edit, and the form, as the operator typed them', async () => {
    await chooseBandAndMode(app, '20m', 'SSB');
    await retype('qso-frecuencia', '14.250', false);
    const id = await savedAndUploaded('QZ8OLD');

    const portLock = await lockRigctldPort();
    try {
      await connectDummyRig(app);
      expect(await tuneRig(['F 7074000', 'M CW 500'])).toContain('RPRT 0');
      await waitFor('the form following the radio', async () => (await value('qso-frecuencia')) === '7.074');

      await startEditOf(app, 'QZ8OLD');
      // The radio keeps being polled during the edit; give it several polls.
      await new Promise((r) => setTimeout(r, 1500));
      expect([await value('qso-banda'), await value('qso-modo'), await value('qso-frecuencia')]).toEqual([
        '20m',
        'SSB',
        '14.250',
      ]);
      await retype('qso-nombre', 'Viejo');
      await waitFor('the edit recorded', async () => (await app.text('qso-msg')) === 'QSO actualizado.');
      const stored = await cloudDocument(id, 'the edit in the cloud', (d) => d.nombreCazador === 'Viejo');
      expect(stored).toMatchObject({ banda: '20m', modo: 'SSB', frecuencia: '14.250' });
      // With the edit over, the form follows the radio again.
      await waitFor('the form following the radio again', async () => (await value('qso-banda')) === '40m');
      expect([await value('qso-modo'), await value('qso-frecuencia')]).toEqual(['CW', '7.074']);
      await shot('integrity-cat-after-edit');

      await (await app.byId('cat-status-btn')).click();
      await (await app.byId('disconnect-btn')).click();
      await waitFor('the disconnection', async () => (await app.text('cat-status-text')) === 'Desconectado', 30000);
      await (await app.byId('modal-cat-cerrar')).click();
    } finally {
      portLock.stdin.end();
    }
  });
});

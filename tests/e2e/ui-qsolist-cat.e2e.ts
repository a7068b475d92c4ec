// The QSO list, the network chip, ADIF import and export, the CAT panel with
// the real rigctld (Hamlib's dummy rig) and the "Acerca de" dialog, on the
// real app with localcloud on the local profile's port.
import { spawn, execFileSync, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../../page/test-support/localcloud';
import { useCloudAndDriver } from './cloudAndDriver';
import { App, lockRigctldPort, waitFor } from './harness';
import { expectAccessible } from './axe';
import { answerConsent, signIn, tuneRig } from './steps';

const SHOTS = process.env.VARLUNE_SCREENSHOTS;
const ACTIVATION = 'act-dia-patagonia';

const env = useCloudAndDriver();
let app: App;
let portLock: ChildProcessWithoutNullStreams | null = null;
/** What the app handed to the desktop's opener: a stand-in xdg-open writes its argument here. */
let openerRecord = '';

async function shot(name: string): Promise<void> {
  if (!SHOTS) return;
  await app.screenshot(path.join(SHOTS, `${name}.png`));
}

async function value(id: string): Promise<string> {
  return (await (await app.byId(id)).getAttribute('value')) ?? '';
}

async function selectValue(id: string, v: string): Promise<void> {
  await app.driver.executeScript(
    `const s = document.getElementById(arguments[0]); s.value = arguments[1]; s.dispatchEvent(new Event('change'));`,
    id,
    v,
  );
}

/** The rows of the QSO table: call sign and badge text. */
async function tableRows(): Promise<Array<{ call: string; sync: string; hint: string }>> {
  return app.driver.executeScript(`
    return Array.from(document.querySelectorAll('#qso-tabla-body tr')).map((tr) => ({
      call: tr.children[1].querySelector('a') ? tr.children[1].querySelector('a').textContent : tr.children[1].textContent,
      sync: tr.querySelector('.qso-sync-badge').textContent,
      hint: tr.querySelector('.qso-sync-badge').title,
    }));`);
}

beforeAll(async () => {
  // No file manager under Xvfb: a stand-in xdg-open first on PATH records
  // what "Mostrar en carpeta" asks the desktop to show.
  const bin = mkdtempSync(path.join(tmpdir(), 'varlune-opener-'));
  openerRecord = path.join(bin, 'opened.txt');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerRecord}'\n`, { mode: 0o755 });
  app = await App.launch(env.server, { env: { PATH: `${bin}:${process.env.PATH ?? ''}` } });
  await signIn(app, DEMO_EMAIL, DEMO_PASSWORD);
  await app.waitVisible('view-activacion');
  await answerConsent(app, false);
  await app.clickWhenFound('the activation card', {
    xpath: `//article[.//div[text()='Día de la Patagonia en el aire']]//button[text()='Abrir logger']`,
  });
  await app.waitVisible('view-logger');
});

afterAll(async () => {
  await app?.close();
  portLock?.stdin.end();
  if (openerRecord) rmSync(path.dirname(openerRecord), { recursive: true, force: true });
});

describe('QSO list and synchronisation', () => {
  it("shows the station's QSOs from the cloud with the chip at zero", async () => {
    await waitFor('the seeded QSOs', async () => (await tableRows()).length > 0);
    expect((await tableRows()).every((r) => r.sync === 'Sincronizado')).toBe(true);
    expect(await app.text('net-status-text')).toBe('Conectado · 0 pendientes');
    expect(await (await app.byId('btn-sincronizar')).getText()).toBe('Sincronizado');
    expect(await (await app.byId('btn-sincronizar')).isEnabled()).toBe(false);
  });

  it('a QSO saved while the cloud refuses connections waits in the queue; "Sincronizar (1)" uploads it', async () => {
    const row = async () => (await tableRows()).find((r) => r.call === 'QZ7SYN');
    await env.cloud.inject('firestore', { refuse: true, count: Infinity });
    try {
      await selectValue('qso-banda', '20m');
      await selectValue('qso-modo', 'SSB');
      await (await app.byId('qso-cazador')).sendKeys('QZ7SYN', Key.ENTER);
      // Online but refused: the upload fails and the QSO waits at the top of the list.
      await waitFor('the failed upload', async () => (await row())?.sync === 'Error de sincronización');
      expect((await tableRows())[0]!.call).toBe('QZ7SYN');
      expect((await row())!.hint).not.toBe('Error de sincronización');
      expect(await app.text('net-status-text')).toBe('Conectado · 1 pendiente');
      expect(await (await app.byId('btn-sincronizar')).getText()).toBe('Sincronizar (1)');
    } finally {
      await env.cloud.clearFaults();
    }
    const sync = await app.byId('btn-sincronizar');
    await sync.click();
    await waitFor('the synchronised badge', async () => (await row())?.sync === 'Sincronizado');
    await waitFor('the chip at zero', async () => (await app.text('net-status-text')) === 'Conectado · 0 pendientes');
    expect(await sync.getText()).toBe('Sincronizado');
    const docs = await env.cloud.collection(`activaciones/${ACTIVATION}/qsos`);
    expect(docs.filter((d) => d.data.indicativoCazador === 'QZ7SYN')).toHaveLength(1);
  });

  it('imports a file of three QSOs of an unauthorised station: nothing written, a yellow summary', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'varlune-adif-'));
    const now = new Date(Date.now() - 5 * 60_000);
    const day = now.toISOString().slice(0, 10).replaceAll('-', '');
    const time = now.toISOString().slice(11, 16).replace(':', '');
    const record = (call: string) =>
      `<CALL:${call.length}>${call} <QSO_DATE:8>${day} <TIME_ON:4>${time} <BAND:3>40m <MODE:3>SSB ` +
      `<STATION_CALLSIGN:6>QZ9ZZZ <EOR>\n`;
    const file = path.join(dir, 'ajeno.adi');
    writeFileSync(file, `<ADIF_VER:5>3.1.0 <EOH>\n${record('QZ7AAA')}${record('QZ7BBB')}${record('QZ7CCC')}`);
    const before = (await env.cloud.collection(`activaciones/${ACTIVATION}/qsos`)).length;
    // The chooser is hidden; WebDriver types the path into it once it is shown.
    await app.driver.executeScript(`document.getElementById('adif-file').hidden = false;`);
    await (await app.byId('adif-file')).sendKeys(file);
    await waitFor(
      'the import summary',
      async () => (await app.visible('adif-import-msg')) && (await app.text('adif-import-msg')) !== '',
    );
    expect(await app.text('adif-import-msg')).toBe('0 importados, 3 rechazados (estación no autorizada).');
    expect(await (await app.byId('adif-import-msg')).getAttribute('class')).toBe('adif-msg adif-msg--advertencia');
    expect(await (await app.byId('btn-adif-import')).getText()).toBe('Importar ADIF');
    expect((await env.cloud.collection(`activaciones/${ACTIVATION}/qsos`)).length).toBe(before);
  });

  it('imports a Windows-1252 file with its accents, and says which record was outside the period', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'varlune-adif-'));
    const compact = (d: Date) => ({
      day: d.toISOString().slice(0, 10).replaceAll('-', ''),
      time: d.toISOString().slice(11, 16).replace(':', ''),
    });
    const record = (call: string, at: Date) =>
      `<CALL:${call.length}>${call} <QSO_DATE:8>${compact(at).day} <TIME_ON:4>${compact(at).time} <BAND:3>40m ` +
      `<MODE:3>SSB <NAME:5>Muñoz <STATION_CALLSIGN:6>QZ1DEM <EOR>\r\n`;
    const file = path.join(dir, 'ansi.adi');
    // An older Windows logger's file: ñ is the single byte 0xF1.
    const text = `<ADIF_VER:5>3.1.0 <EOH>\r\n${record('QZ7ENE', new Date(Date.now() - 5 * 60_000))}${record(
      'QZ7VIE',
      new Date(Date.now() - 20 * 86_400_000),
    )}`;
    writeFileSync(file, Buffer.from(text, 'latin1'));
    await app.driver.executeScript(`document.getElementById('adif-file').hidden = false;`);
    await (await app.byId('adif-file')).sendKeys(file);
    await waitFor('the import summary', async () => (await app.text('adif-import-msg')).startsWith('1 importados'));
    expect(await app.text('adif-import-msg')).toBe('1 importados, 1 fuera del período de la actividad.');
    expect(await (await app.byId('adif-import-msg')).getAttribute('class')).toBe('adif-msg adif-msg--advertencia');
    const docs = await env.cloud.collection(`activaciones/${ACTIVATION}/qsos`);
    expect(docs.filter((d) => d.data.indicativoCazador === 'QZ7ENE').map((d) => d.data.nombreCazador)).toEqual([
      'Muñoz',
    ]);
    expect(docs.some((d) => d.data.indicativoCazador === 'QZ7VIE')).toBe(false);
    rmSync(dir, { recursive: true, force: true });
  });

  it('exports into the download folder as qsos-{id}.adi, then "qsos-{id} (2).adi", and says where', async () => {
    const folder = app.home.downloadDir;
    const first = path.join(folder, `qsos-${ACTIVATION}.adi`);
    const second = path.join(folder, `qsos-${ACTIVATION} (2).adi`);
    await (await app.byId('btn-adif-export')).click();
    await waitFor('the first export message', async () =>
      (await app.text('adif-import-msg')).includes(`como qsos-${ACTIVATION}.adi.`),
    );
    expect(await app.text('adif-import-msg')).toBe(`ADIF guardado en ${folder} como qsos-${ACTIVATION}.adi.`);
    expect(await app.visible('btn-adif-mostrar')).toBe(true);
    const text = readFileSync(first, 'utf8');
    expect(text).toMatch(/^ADIF Export — Varlune\r\n<ADIF_VER:5>3\.1\.0\r\n<EOH>/);
    expect(text).toContain('<CALL:6>QZ7SYN');

    await (await app.byId('btn-adif-export')).click();
    await waitFor('the second export message', async () => (await app.text('adif-import-msg')).includes(`(2).adi.`));
    expect(await app.text('adif-import-msg')).toBe(`ADIF guardado en ${folder} como qsos-${ACTIVATION} (2).adi.`);
    expect(readFileSync(second, 'utf8')).toBe(text);
    expect(readFileSync(first, 'utf8')).toBe(text);
    await shot('exportar-adif');

    // The file the app wrote may be shown: its folder goes to the desktop's opener.
    await (await app.byId('btn-adif-mostrar')).click();
    await waitFor('the folder handed to xdg-open', async () => {
      try {
        return readFileSync(openerRecord, 'utf8') === `${folder}\n`;
      } catch {
        return false;
      }
    });
    expect(await app.text('adif-import-msg')).toBe(`ADIF guardado en ${folder} como qsos-${ACTIVATION} (2).adi.`);
  });

  it('an export the folder cannot take says why and leaves no file', async () => {
    const folder = app.home.downloadDir;
    // The download folder's place is taken by a plain file.
    renameSync(folder, `${folder}.aparte`);
    writeFileSync(folder, 'no soy una carpeta');
    try {
      await (await app.byId('btn-adif-export')).click();
      await waitFor('the failure message', async () =>
        (await app.text('adif-import-msg')).startsWith('No se pudo guardar el archivo ADIF: '),
      );
      expect(await app.text('adif-import-msg')).toBe(`No se pudo guardar el archivo ADIF: ${folder} no es una carpeta`);
      expect(await app.visible('btn-adif-mostrar')).toBe(false);
      expect(await (await app.byId('btn-adif-export')).getText()).toBe('Exportar ADIF');
    } finally {
      rmSync(folder);
      renameSync(`${folder}.aparte`, folder);
    }
    expect(readdirSync(folder).sort()).toEqual([`qsos-${ACTIVATION} (2).adi`, `qsos-${ACTIVATION}.adi`]);
  });

  it('deletes a QSO through its dialog', async () => {
    await app.driver.executeScript(`
      const tr = Array.from(document.querySelectorAll('#qso-tabla-body tr')).find((r) => r.textContent.includes('QZ7SYN'));
      tr.querySelector('.btn--danger').click();`);
    await app.waitVisible('modal-eliminar-qso');
    expect(await app.text('modal-eliminar-qso-detalle')).toMatch(/^Indicativo QZ7SYN — \d{4}-\d\d-\d\d \d\d:\d\d UTC$/);
    await shot('eliminar-qso');
    await (await app.byId('btn-eliminar-qso-confirmar')).click();
    await waitFor('the dialog to close', async () => !(await app.visible('modal-eliminar-qso')));
    await waitFor('the row to go', async () => !(await tableRows()).some((r) => r.call === 'QZ7SYN'));
    // The deletion is recorded locally at once and reaches the cloud with the synchroniser's next step.
    await waitFor('the deletion in the cloud', async () => {
      const docs = await env.cloud.collection(`activaciones/${ACTIVATION}/qsos`);
      return !docs.some((d) => d.data.indicativoCazador === 'QZ7SYN' && d.data.estado !== 'eliminado');
    });
    // The queue is read again once the deletion is up and the list redrawn (its place kept, which may
    // scroll the page): the next steps click the header, which must not move under the pointer.
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      let timer = setTimeout(finish, 1000);
      const observer = new MutationObserver(() => { clearTimeout(timer); timer = setTimeout(finish, 1000); });
      function finish() { observer.disconnect(); done(); }
      observer.observe(document.getElementById('qso-tabla-body'), { childList: true, subtree: true });`);
    // Once the cloud has deleted it, the QSO stays out of the list (the list's copy of the cloud held it).
    expect((await tableRows()).some((r) => r.call === 'QZ7SYN')).toBe(false);
    expect(await app.text('net-status-text')).toBe('Conectado · 0 pendientes');
  });
});

describe('CAT panel with the real rigctld', () => {
  it('connects to the dummy rig from the catalogue and the form follows it, except the focused field', async () => {
    portLock = await lockRigctldPort();
    await (await app.byId('cat-status-btn')).click();
    await app.waitVisible('modal-cat');
    await waitFor('the catalogue', async () => !(await app.visible('cat-catalogo-estado')));
    expect(await value('cat-marca-select')).toBe('Icom');
    expect(await value('cat-modelo-select')).toBe('3073');
    expect(await app.text('cat-modelo-badge')).toBe('Probado por Varlune');
    await selectValue('cat-marca-select', 'Hamlib');
    await waitFor('the dummy model', async () => (await value('cat-modelo-select')) === '1');
    expect(await app.text('cat-modelo-badge')).toBe('Compatible vía Hamlib — no probado');
    const port = await value('port-select');
    expect(port).toMatch(/^\/dev\//);
    await shot('cat-dialogo');

    await (await app.byId('connect-btn')).click();
    await waitFor('the connection', async () => (await app.text('cat-modal-estado')) === 'Conectado', 30000);
    expect(await app.text('cat-status-text')).toBe('Conectado');
    expect(await (await app.byId('disconnect-btn')).isEnabled()).toBe(true);
    expect(await (await app.byId('cat-marca-select')).isEnabled()).toBe(false);
    const saved = JSON.parse(
      await app.driver.executeScript<string>(`return localStorage.getItem('varlune-desktop-cat-config')`),
    );
    expect(saved).toMatchObject({ marca: 'Hamlib', modelo: '1', modeloNombre: 'Dummy', puerto: port });
    await (await app.byId('modal-cat-cerrar')).click();

    expect(await tuneRig(['F 7074000', 'M PKTUSB 3000'])).toContain('RPRT 0');
    await waitFor('the form to follow the radio', async () => (await value('qso-frecuencia')) === '7.074');
    expect(await value('qso-banda')).toBe('40m');
    expect(await value('qso-modo')).toBe('Digitales');

    // The operator types a frequency: the radio does not overwrite it, but the band still follows.
    const freq = await app.byId('qso-frecuencia');
    await freq.click();
    // Select and replace while the field keeps the focus (WebDriver's clear
    // leaves the field, and a poll may write into it before the typing).
    await app.driver.executeScript(`document.getElementById('qso-frecuencia').select()`);
    await freq.sendKeys('14.2');
    expect(await value('qso-frecuencia')).toBe('14.2');
    await tuneRig(['F 14074000', 'M USB 2400']);
    await waitFor('the band to follow', async () => (await value('qso-banda')) === '20m');
    expect(await value('qso-modo')).toBe('SSB');
    expect(await value('qso-frecuencia')).toBe('14.2');
    await (await app.byId('qso-cazador')).click();
    await waitFor('the frequency once the field is left', async () => (await value('qso-frecuencia')) === '14.074');
  });

  it('"Desconectar" stops the copying', async () => {
    await (await app.byId('cat-status-btn')).click();
    await (await app.byId('disconnect-btn')).click();
    await waitFor('the panel reset', async () => (await app.text('cat-status-text')) === 'Desconectado', 30000);
    expect(await (await app.byId('connect-btn')).isEnabled()).toBe(true);
    expect(await (await app.byId('disconnect-btn')).isEnabled()).toBe(false);
    expect(await app.text('cat-status-text')).toBe('Desconectado');
  });

  it('a rigctld killed under a connection puts the panel in "Error" and logs the fault', async () => {
    await (await app.byId('connect-btn')).click();
    await waitFor('the connection', async () => (await app.text('cat-modal-estado')) === 'Conectado', 30000);
    const appPid = app.home.pid()!;
    const rigctld = execFileSync('pgrep', ['-P', String(appPid), 'rigctld'])
      .toString()
      .trim()
      .split('\n')[0]!;
    process.kill(Number(rigctld), 'SIGKILL');
    await waitFor('the error state', async () => (await app.text('cat-modal-estado')) === 'Error', 60000);
    expect(await app.text('cat-status-text')).toBe('Error');
    expect(await (await app.byId('connect-btn')).isEnabled()).toBe(true);
    expect(await (await app.byId('disconnect-btn')).isEnabled()).toBe(false);
    await waitFor('the fault line', async () => app.home.readLog().includes('[cat_error] '));
    await (await app.byId('modal-cat-cerrar')).click();
  });
});

describe('"Acerca de"', () => {
  it('shows the version and copies the diagnostics text', async () => {
    await (await app.byId('btn-about')).click();
    await app.waitVisible('modal-about');
    await waitFor('the version', async () => (await app.text('about-version')) === 'Versión 0.1.3');
    await shot('acerca-de');
    await (await app.byId('btn-buscar-actualizaciones')).click();
    await waitFor('the check', async () => {
      const t = await app.text('about-update-estado');
      return t !== '' && t !== 'Buscando actualizaciones…';
    });
    expect(await app.text('about-update-estado')).toBe('Ya tenés la última versión.');
    await (await app.byId('btn-copiar-diagnostico')).click();
    await waitFor('the diagnostics status', async () => app.visible('about-diagnostico-estado'));
    expect(await app.text('about-diagnostico-estado')).toBe('Diagnóstico copiado al portapapeles.');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor('the dialog to close', async () => !(await app.visible('modal-about')));
  });
});

describe('the list with many rows', () => {
  it('draws every badge, long names and many rows', async () => {
    const today = new Date();
    today.setUTCHours(0, 0, 0, 0);
    for (let i = 0; i < 14; i += 1) {
      await env.cloud.put(`activaciones/${ACTIVATION}/qsos/lista${String(i).padStart(2, '0')}`, {
        indicativoCazador: `QZ${i}LST`,
        indicativoActivador: 'QZ1DEM',
        registradoPorUid: 'u-demo-qz1dem',
        fecha: { $day: 0 },
        hora: `1${i % 10}:${String(10 + i).padStart(2, '0')}`,
        frecuencia: String(7 + i / 100),
        banda: '40m',
        modo: i % 2 ? 'CW' : 'SSB',
        rstEnviado: '59',
        rstRecibido: '57',
        nombreCazador: i === 3 ? 'María Fernanda de los Ángeles Rodríguez Villanueva del Carmen' : `Operador ${i}`,
        pais: 'Argentina',
        localidad: i === 3 ? 'San Fernando del Valle de Catamarca' : 'Rawson',
        estado: i === 5 ? 'duplicado' : 'valido',
        duplicadoDeQsoId: i === 5 ? 'lista04' : null,
      });
    }
    const db = 'sqlite:varlune.db';
    const payload = (call: string) =>
      JSON.stringify({
        indicativoCazador: call,
        indicativoActivador: 'QZ0ANT',
        banda: '20m',
        modo: 'FT8',
        fecha: today.toISOString(),
        hora: '12:00',
        frecuencia: '14.074',
        rstEnviado: '-10',
        rstRecibido: '-12',
        nombreCazador: '',
        pais: 'Chile',
        localidad: '',
      });
    for (const [id, estado, error] of [
      ['localpend00000000001', 'pendiente', null],
      ['localsync00000000002', 'sincronizando', null],
      ['localerr000000000003', 'error', 'No tienes permiso para realizar esta acción.'],
    ] as const) {
      await app.invoke('sql.execute', {
        db,
        query: `INSERT INTO qsos_local (id, activacion_id, payload_json, estado_sync, intento_count, ultimo_error, creado_en, actualizado_en)
                VALUES ($1, $2, $3, $4, 0, $5, $6, $6)`,
        values: [
          id,
          ACTIVATION,
          payload(`QZ${estado.slice(0, 3).toUpperCase()}`),
          estado,
          error,
          new Date().toISOString(),
        ],
      });
    }
    // Choosing the station again reloads the list.
    await selectValue('qso-activador', 'QZ1DEM');
    await waitFor(
      'the long list',
      async () => (await tableRows()).filter((r) => /^QZ\d+LST$/.test(r.call)).length === 14,
    );
    const rows = await tableRows();
    expect(rows.slice(0, 3).map((r) => r.sync)).toEqual([
      'Pendiente de sincronización',
      'Sincronizando…',
      'Error de sincronización',
    ]);
    expect(rows[2]!.hint).toBe('No tienes permiso para realizar esta acción.');
    await app.driver.executeScript('window.scrollTo(0, document.body.scrollHeight)');
    await shot('lista-qsos');
    await expectAccessible(app, 'the logger with many rows and every badge');
  });
});

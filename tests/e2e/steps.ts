// Steps that several end-to-end scenarios take on the real app: signing in,
// answering the consent question, opening an activation in the logger, saving
// QSOs through the form, opening a listed QSO's edit, reading the app's local database from outside, and
// tuning the dummy radio behind the app's rigctld.
import { createConnection } from 'node:net';
import Database from 'better-sqlite3';
import { By, Key } from 'selenium-webdriver';
import type { App, AppHome } from './harness';
import { waitFor } from './harness';

/** The logger's "saved" message of a new QSO. */
export const SAVED_LOCALLY = 'Guardado localmente. Pendiente de sincronización.';
/** The seeded running activation of the demo operator, and its id in the cloud. */
export const RUNNING_ACTIVATION = { nombre: 'Día de la Patagonia en el aire', id: 'act-dia-patagonia' } as const;

/** Fills the login form and presses "Ingresar" (does not wait for the outcome). */
export async function signIn(app: App, email: string, password: string): Promise<void> {
  const mail = await app.byId('login-email');
  await mail.clear();
  await mail.sendKeys(email);
  const pass = await app.byId('login-password');
  await pass.clear();
  await pass.sendKeys(password);
  await (await app.byId('btn-login')).click();
}

/** Waits for the consent question after a first sign-in and answers it. */
export async function answerConsent(app: App, granted: boolean): Promise<void> {
  await app.waitVisible('modal-consentimiento');
  await (await app.byId(granted ? 'btn-consentimiento-si' : 'btn-consentimiento-no')).click();
  await waitFor('the consent dialog to close', async () => !(await app.visible('modal-consentimiento')));
}

/** Presses "Abrir logger" on the card of the activation with this id and waits for the logger. */
export async function openActivation(app: App, activationId: string): Promise<void> {
  await app.waitVisible('view-activacion');
  await app.clickWhenFound(
    `the card of ${activationId}`,
    By.css(`article.activacion-card[data-activacion-id="${activationId}"] button.activacion-card__abrir`),
    30000,
  );
  await app.waitVisible('view-logger');
}

/** Sets band and mode in the form, as the operator does once per session. */
export async function chooseBandAndMode(app: App, banda: string, modo: string): Promise<void> {
  await app.driver.executeScript(
    `for (const [id, v] of [['qso-banda', arguments[0]], ['qso-modo', arguments[1]]]) {
       const s = document.getElementById(id); s.value = v; s.dispatchEvent(new Event('change'));
     }`,
    banda,
    modo,
  );
}

/**
 * Types a call sign into the form and presses Enter, then waits until the save
 * has finished: the field is emptied for the next QSO, the "saved" message
 * shows and the submit button is enabled.
 */
export async function saveQsoWithEnter(app: App, callsign: string): Promise<void> {
  const call = await app.byId('qso-cazador');
  await call.sendKeys(callsign, Key.ENTER);
  await waitFor(
    `the save of ${callsign}`,
    () =>
      app.driver.executeScript<boolean>(
        `
      const el = (id) => document.getElementById(id);
      return el('qso-cazador').value === ''
        && !el('btn-agregar-qso').disabled
        && el('qso-msg').textContent === arguments[0];`,
        SAVED_LOCALLY,
      ),
    30000,
  );
}

/** Presses "✎ Editar" on the row of a call sign until the form is in edit mode for it. */
export async function startEditOf(app: App, call: string): Promise<void> {
  const title = `Editando QSO con ${call}`;
  await waitFor(`edit mode for ${call}`, async () => {
    if ((await app.text('form-qso-titulo')) === title) return true;
    // The list redraws rows while it updates: a press that missed is made again.
    const button = (
      await app.driver.findElements(By.xpath(`//tr[.//a[text()='${call}']]//button[contains(., 'Editar')]`))
    )[0];
    await button?.click().catch(() => undefined);
    return (await app.text('form-qso-titulo')) === title;
  });
}

/** A row of the app's local QSO queue, with its payload read. */
export interface LocalQso {
  id: string;
  activacion_id: string;
  estado_sync: string;
  intento_count: number;
  ultimo_error: string | null;
  payload: Record<string, unknown>;
}

/**
 * Reads the local QSO queue straight from the app's database file. Opened
 * read-write so that SQLite can finish a journal left by a killed app; only
 * call it while the app is not writing (after it ended), or pass readonly.
 */
export function readLocalQsos(home: AppHome, options: { readonly?: boolean } = {}): LocalQso[] {
  const db = new Database(home.databaseFile, { readonly: options.readonly ?? false, fileMustExist: true });
  try {
    const rows = db
      .prepare(
        'SELECT id, activacion_id, estado_sync, intento_count, ultimo_error, payload_json FROM qsos_local ORDER BY creado_en',
      )
      .all() as Array<Omit<LocalQso, 'payload'> & { payload_json: string }>;
    return rows.map(({ payload_json, ...rest }) => ({
      ...rest,
      payload: JSON.parse(payload_json) as Record<string, unknown>,
    }));
  } finally {
    db.close();
  }
}

/** Opens the CAT dialog and, once the catalogue is read, picks Hamlib's dummy radio (model 1). */
export async function chooseDummyRig(app: App): Promise<void> {
  await (await app.byId('cat-status-btn')).click();
  await app.waitVisible('modal-cat');
  await waitFor('the catalogue', async () => !(await app.visible('cat-catalogo-estado')));
  await app.driver.executeScript(
    `const s = document.getElementById('cat-marca-select'); s.value = 'Hamlib'; s.dispatchEvent(new Event('change'));`,
  );
  await waitFor(
    'the dummy model',
    async () => (await (await app.byId('cat-modelo-select')).getAttribute('value')) === '1',
  );
}

/** Connects CAT to Hamlib's dummy radio through the dialog and closes it (the caller holds the rigctld port lock). */
export async function connectDummyRig(app: App): Promise<void> {
  await chooseDummyRig(app);
  await (await app.byId('connect-btn')).click();
  await waitFor('the connection', async () => (await app.text('cat-modal-estado')) === 'Conectado', 30000);
  await (await app.byId('modal-cat-cerrar')).click();
  await waitFor('the dialog closed', async () => !(await app.visible('modal-cat')));
}

/** Every non-empty log line containing the text. */
export function logLinesWith(log: string, text: string): string[] {
  return log.split('\n').filter((line) => line.includes(text));
}

/** Sends set commands to the running rigctld over a second connection, as another program would. */
export function tuneRig(commands: string[]): Promise<string> {
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: '127.0.0.1', port: 4532 });
    let answer = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk: string) => {
      answer += chunk;
      if ((answer.match(/RPRT/g) ?? []).length >= commands.length) {
        socket.end();
        resolve(answer);
      }
    });
    socket.on('error', reject);
    socket.on('connect', () => socket.write(commands.map((c) => `${c}\n`).join('')));
  });
}

// What the benchmarks on the real app share: the way into the logger (the demo
// operator signs in on localcloud, declines the diagnostics consent and opens
// "Día de la Patagonia en el aire") and the floor of a save, the local queue's
// INSERT sent through the bridge alone.
import { Key } from 'selenium-webdriver';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../page/test-support/localcloud';
import { waitFor, type App } from '../tests/e2e/harness';

export const BENCH_ACTIVATION = 'act-dia-patagonia';

/** Signs in and opens the logger; `beforeOpen` runs on the activation list, before "Abrir logger". */
export async function openPatagonia(app: App, beforeOpen?: () => Promise<void>): Promise<void> {
  await (await app.byId('login-email')).sendKeys(DEMO_EMAIL);
  await (await app.byId('login-password')).sendKeys(DEMO_PASSWORD, Key.ENTER);
  await app.waitVisible('view-activacion');
  await app.driver.wait(async () => await app.visible('modal-consentimiento'), 15000).catch(() => undefined);
  if (await app.visible('modal-consentimiento')) {
    await (await app.byId('btn-consentimiento-no')).click();
  }
  await app.driver.wait(
    async () =>
      app.driver.executeScript<boolean>(
        `return Array.from(document.querySelectorAll('.activacion-card')).some((c) => c.textContent.includes('Día de la Patagonia'))`,
      ),
    30000,
  );
  await beforeOpen?.();
  await app.driver.executeScript(
    `Array.from(document.querySelectorAll('.activacion-card')).find((c) => c.textContent.includes('Día de la Patagonia')).querySelector('button').click();`,
  );
  await app.waitVisible('view-logger');
  // Hundreds of saves take longer than WebDriver's default 30 s limit for one script.
  await app.driver.manage().setTimeouts({ script: 600000 });
}

/**
 * Page-script source of `typeCallsign(field, text)`: puts `text` in the focused
 * field as typing does, through the editing path, not the value setter (which a
 * focused field answers with a whole-window repaint that typing never causes).
 */
export const TYPE_CALLSIGN_JS = `const typeCallsign = (field, text) => {
  field.focus();
  field.select();
  document.execCommand('insertText', false, text);
};`;

/** The local queue's INSERT of a new QSO, as the page's save sends it. */
export const QUEUE_INSERT =
  "INSERT INTO qsos_local (id, activacion_id, payload_json, estado_sync, intento_count, ultimo_error, creado_en, actualizado_en) VALUES ($1, $2, $3, 'pendiente', 0, NULL, $4, $4) ON CONFLICT(id) DO UPDATE SET payload_json = $3, actualizado_en = $4";

/**
 * The floor of a save: `count` queue INSERTs of a QSO in `mode` sent from the
 * page through the bridge alone, one after the other, each timed in ms; the
 * rows are deleted afterwards.
 */
export async function queueInsertFloor(app: App, count: number, mode: string): Promise<number[]> {
  const samples = await app.driver.executeAsyncScript<number[] | { error: string }>(
    `const [count, query, mode] = arguments; const done = arguments[arguments.length - 1];
    (async () => {
      const host = window.varluneHost;
      const db = await host.invoke('sql.load', { db: 'sqlite:varlune.db' });
      const payload = JSON.stringify({ indicativoCazador: 'QZ7BENCH', indicativoActivador: 'QZ1DEM', banda: '20m', modo: mode });
      const samples = [];
      for (let i = 0; i < count; i += 1) {
        const t0 = performance.now();
        await host.invoke('sql.execute', { db, query, values: ['floor' + i, 'bench-floor', payload, new Date().toISOString()] });
        samples.push(performance.now() - t0);
      }
      await host.invoke('sql.execute', { db, query: "DELETE FROM qsos_local WHERE activacion_id = 'bench-floor'", values: [] });
      return samples;
    })().then(done, (e) => done({ error: String(e) }));`,
    count,
    QUEUE_INSERT,
    mode,
  );
  if (!Array.isArray(samples)) throw new Error(samples.error);
  return samples;
}

/**
 * Times "Abrir logger" on the activation list: from the click (a capturing
 * listener in the page) until the first frame with the logger view shown has
 * been drawn (a task queued from that frame's animation callback), in ms of
 * the page's clock. `open` clicks the activation's button.
 */
export async function timeLoggerOpen(app: App, open: () => Promise<void>): Promise<number> {
  await app.driver.executeScript(`
    const view = document.getElementById('view-logger');
    window.__benchOpen = { clicked: 0, drawn: 0 };
    document.addEventListener('click', () => { window.__benchOpen.clicked = performance.now(); }, { capture: true, once: true });
    const seen = new MutationObserver(() => {
      if (view.hidden) return;
      seen.disconnect();
      requestAnimationFrame(() => setTimeout(() => { window.__benchOpen.drawn = performance.now(); }, 0));
    });
    seen.observe(view, { attributes: true, attributeFilter: ['hidden'] });`);
  await open();
  const times = await waitFor(
    'the logger drawn after "Abrir logger"',
    async () => {
      const t = await app.driver.executeScript<{ clicked: number; drawn: number }>('return window.__benchOpen;');
      return t.clicked > 0 && t.drawn > 0 ? t : null;
    },
    5000,
    50,
  );
  return times.drawn - times.clicked;
}

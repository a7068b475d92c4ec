// Benchmark of the logger's main action on the real app (not a test):
//
//   xvfb-run -a npx vite-node bench/bench_enter_to_saved.ts [count] [pause-ms]
//
// Signs the demo operator in on localcloud, opens "Día de la Patagonia en el
// aire" and logs COUNT contacts: for each, the time from the Enter key in the
// hunter's call-sign field to "Guardado localmente…" being written into the
// form's message line, measured inside the page (performance.now, a
// MutationObserver on the line; painting is not included). Beside it, in the
// same run and the same database, the floor: the same INSERT of the local
// queue sent through the bridge alone (sql.execute), COUNT times.
// Figures: enter_saved_median and enter_saved_p99, each with the INSERT as
// floor. localcloud runs on the local profile's fixed port, so the end-to-end
// lock is held throughout.
// Env: VARLUNE_APP_BIN picks the program (default build/varlune-logger).
import { Key } from 'selenium-webdriver';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../page/test-support/localcloud';
import { App, DriverServer, startProfileCloud } from '../tests/e2e/harness';
import { median, p99, recordFigure } from './figures';
import { E2E_LOCK, withLocks } from './portLocks';

const COUNT = Number(process.argv[2] ?? 200);
// Optional pause between contacts (ms), letting each QSO's background upload
// and list reload finish first: shows how much of the figure is contention.
const PAUSE_MS = Number(process.argv[3] ?? 0);
const INSERT =
  "INSERT INTO qsos_local (id, activacion_id, payload_json, estado_sync, intento_count, ultimo_error, creado_en, actualizado_en) VALUES ($1, $2, $3, 'pendiente', 0, NULL, $4, $4) ON CONFLICT(id) DO UPDATE SET payload_json = $3, actualizado_en = $4";

function summary(label: string, samples: number[]): { median: number; p99: number; line: string } {
  const m = median(samples);
  const p = p99(samples);
  return { median: m, p99: p, line: `${label}: n=${samples.length} median ${m.toFixed(2)} ms, p99 ${p.toFixed(2)} ms` };
}

async function main(): Promise<void> {
  const cloud = await startProfileCloud();
  const server = await DriverServer.start();
  const app = await App.launch(server);
  try {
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
    await app.driver.executeScript(
      `Array.from(document.querySelectorAll('.activacion-card')).find((c) => c.textContent.includes('Día de la Patagonia')).querySelector('button').click();`,
    );
    await app.waitVisible('view-logger');
    // 200 saves take longer than WebDriver's default 30 s limit for one script.
    await app.driver.manage().setTimeouts({ script: 600000 });

    const enter = await app.driver.executeAsyncScript<number[]>(
      `const [count, pause] = arguments; const done = arguments[arguments.length - 1];
      (async () => {
        for (const [id, v] of [['qso-banda', '20m'], ['qso-modo', 'SSB']]) {
          const s = document.getElementById(id); s.value = v; s.dispatchEvent(new Event('change'));
        }
        const field = document.getElementById('qso-cazador');
        const msg = document.getElementById('qso-msg');
        const button = document.getElementById('btn-agregar-qso');
        const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
        const samples = [];
        for (let i = 0; i < count; i += 1) {
          field.value = 'QZ7' + letters[i % 26] + letters[Math.floor(i / 26) % 26] + letters[Math.floor(i / 676) % 26];
          field.dispatchEvent(new Event('input'));
          const shown = new Promise((resolve) => {
            const observer = new MutationObserver(() => {
              if (msg.textContent.startsWith('Guardado localmente')) { observer.disconnect(); resolve(performance.now()); }
            });
            observer.observe(msg, { childList: true, characterData: true, subtree: true });
          });
          const t0 = performance.now();
          field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
          samples.push((await shown) - t0);
          while (button.disabled) await new Promise((r) => setTimeout(r, 0));
          if (pause > 0) await new Promise((r) => setTimeout(r, pause));
        }
        return samples;
      })().then(done, (e) => done({ error: String(e) }));`,
      COUNT,
      PAUSE_MS,
    );
    if (!Array.isArray(enter)) throw new Error(JSON.stringify(enter));

    const floor = await app.driver.executeAsyncScript<number[]>(
      `const [count, query] = arguments; const done = arguments[arguments.length - 1];
      (async () => {
        const host = window.varluneHost;
        const db = await host.invoke('sql.load', { db: 'sqlite:varlune.db' });
        const payload = JSON.stringify({ indicativoCazador: 'QZ7BENCH', indicativoActivador: 'QZ1DEM', banda: '20m', modo: 'SSB' });
        const samples = [];
        for (let i = 0; i < count; i += 1) {
          const t0 = performance.now();
          await host.invoke('sql.execute', { db, query, values: ['floor' + i, 'bench-floor', payload, new Date().toISOString()] });
          samples.push(performance.now() - t0);
        }
        await host.invoke('sql.execute', { db, query: "DELETE FROM qsos_local WHERE activacion_id = 'bench-floor'", values: [] });
        return samples;
      })().then(done, (e) => done({ error: String(e) }));`,
      COUNT,
      INSERT,
    );
    if (!Array.isArray(floor)) throw new Error(JSON.stringify(floor));

    const a = summary(`Enter → "Guardado localmente" (real app, pause ${PAUSE_MS} ms)`, enter);
    const b = summary('floor: the same INSERT through the bridge alone', floor);
    console.log(a.line);
    console.log(b.line);
    const what = `Enter → "Guardado localmente" on the real app, ${COUNT} QSOs${PAUSE_MS > 0 ? ` ${PAUSE_MS} ms apart` : ' back to back'}`;
    const floorLabel = 'the same INSERT through the bridge alone';
    recordFigure({
      name: 'enter_saved_median',
      label: `${what}, median`,
      value: a.median,
      unit: 'ms',
      floor: b.median,
      floorLabel,
    });
    recordFigure({
      name: 'enter_saved_p99',
      label: `${what}, p99`,
      value: a.p99,
      unit: 'ms',
      floor: b.p99,
      floorLabel,
    });
  } finally {
    await app.close().catch(() => undefined);
    await server.stop();
    await cloud.stop();
  }
}

void withLocks([E2E_LOCK], main).catch((e) => {
  console.error(e);
  process.exitCode = 1;
});

// Benchmark of the logger's main action on the real app (not a test):
//
//   xvfb-run -a npx vite-node bench/bench_enter_to_saved.ts [count]
//
// Signs the demo operator in on localcloud, opens "Día de la Patagonia en el
// aire" and logs COUNT contacts back to back (the next Enter as soon as the
// previous one shows its message), twice: on a healthy link, and on a link
// where every cloud request (Firestore and Functions) takes 4 s. For each
// contact: the time from the Enter key in the hunter's call-sign field to
// "Guardado localmente…" being written into the form's message line, measured
// inside the page (performance.now, a MutationObserver on the line; painting
// is not included). Beside them, in the same run and the same database, the
// floor: the queue's own INSERT sent through the bridge alone (sql.execute),
// COUNT times. Goal: p99 under 50 ms on both links.
// Figures: enter_saved_median, enter_saved_p99 (healthy link) and
// enter_saved_slow_median, enter_saved_slow_p99 (4 s link), each with the
// INSERT as floor. localcloud runs on the local profile's fixed port, so the
// end-to-end lock is held throughout.
// Env: VARLUNE_APP_BIN picks the program (default build/varlune-logger).
import { DEMO_EMAIL, DEMO_PASSWORD } from '../page/test-support/localcloud';
import { App, DriverServer, startProfileCloud } from '../tests/e2e/harness';
import { answerConsent, chooseBandAndMode, openActivation, RUNNING_ACTIVATION, signIn } from '../tests/e2e/steps';
import { median, p99, recordFigure } from './figures';
import { E2E_LOCK, withLocks } from './portLocks';

const COUNT = Number(process.argv[2] ?? 100);
const SLOW_LINK_MS = 4000;
const INSERT =
  "INSERT INTO qsos_local (id, activacion_id, payload_json, estado_sync, intento_count, ultimo_error, creado_en, actualizado_en) VALUES ($1, $2, $3, 'pendiente', 0, NULL, $4, $4) ON CONFLICT(id) DO UPDATE SET payload_json = $3, actualizado_en = $4";

function percentile(sorted: number[], p: number): number {
  const index = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.max(0, index)]!;
}

function summary(label: string, samples: number[]): { median: number; p99: number; line: string } {
  const m = median(samples);
  const p = p99(samples);
  const max = Math.max(...samples);
  return {
    median: m,
    p99: p,
    line: `${label}: n=${samples.length} median ${m.toFixed(2)} ms, p99 ${p.toFixed(2)} ms, max ${max.toFixed(2)} ms`,
  };
}

/** COUNT contacts back to back; `prefix` keeps the call signs of each series apart. */
async function enterToSaved(app: App, prefix: string): Promise<number[]> {
  const samples = await app.driver.executeAsyncScript<number[] | { error: string }>(
    `const [count, prefix] = arguments; const done = arguments[arguments.length - 1];
    (async () => {
      const field = document.getElementById('qso-cazador');
      const msg = document.getElementById('qso-msg');
      const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
      const samples = [];
      for (let i = 0; i < count; i += 1) {
        field.value = prefix + letters[i % 26] + letters[Math.floor(i / 26) % 26];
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
      }
      return samples;
    })().then(done, (e) => done({ error: String(e) }));`,
    COUNT,
    prefix,
  );
  if (!Array.isArray(samples)) throw new Error(samples.error);
  return samples;
}

async function bridgeInserts(app: App): Promise<number[]> {
  const samples = await app.driver.executeAsyncScript<number[] | { error: string }>(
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
  if (!Array.isArray(samples)) throw new Error(samples.error);
  return samples;
}

async function main(): Promise<void> {
  const cloud = await startProfileCloud();
  const server = await DriverServer.start();
  const app = await App.launch(server);
  try {
    await signIn(app, DEMO_EMAIL, DEMO_PASSWORD);
    await answerConsent(app, false);
    await openActivation(app, RUNNING_ACTIVATION.id);
    await chooseBandAndMode(app, '20m', 'SSB');
    await app.driver.manage().setTimeouts({ script: 600000 });

    const healthy = await enterToSaved(app, 'QZ7');
    await cloud.inject('firestore', { delayMs: SLOW_LINK_MS, count: Infinity });
    await cloud.inject('functions', { delayMs: SLOW_LINK_MS, count: Infinity });
    const slow = await enterToSaved(app, 'QZ8');
    await cloud.clearFaults();
    const floor = await bridgeInserts(app);

    const a = summary('Enter → "Guardado localmente", healthy link', healthy);
    const b = summary(`Enter → "Guardado localmente", every cloud request ${SLOW_LINK_MS / 1000} s`, slow);
    const f = summary('floor: the same INSERT through the bridge alone', floor);
    console.log(`${COUNT} QSOs back to back`);
    for (const s of [a, b, f]) console.log(s.line);
    const floorLabel = 'the same INSERT through the bridge alone';
    for (const [key, link, s] of [
      ['enter_saved', 'healthy link', a],
      ['enter_saved_slow', `every cloud request ${SLOW_LINK_MS / 1000} s`, b],
    ] as const) {
      const what = `Enter → "Guardado localmente" on the real app, ${COUNT} QSOs back to back, ${link}`;
      recordFigure({
        name: `${key}_median`,
        label: `${what}, median`,
        value: s.median,
        unit: 'ms',
        floor: f.median,
        floorLabel,
      });
      recordFigure({ name: `${key}_p99`, label: `${what}, p99`, value: s.p99, unit: 'ms', floor: f.p99, floorLabel });
    }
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

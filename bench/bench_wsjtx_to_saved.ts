// Benchmark of a QSO that logs itself (not a test):
//
//   xvfb-run -a npx vite-node bench/bench_wsjtx_to_saved.ts [count]
//
// Signs the demo operator in on localcloud, opens "Día de la Patagonia en el
// aire", points the WSJT-X/JTDX listener at a free port and sends COUNT
// contacts back to back, each as WSJT-X sends it: a QSO Logged datagram and
// its Logged ADIF twin. For each contact: the time from sending its QSO Logged
// to "Guardado localmente: …" being written into the received-QSO line (wall
// clock of both processes; a MutationObserver in the page), and the part of it
// after the page got the host's event. Beside it, in the same run: COUNT typed
// QSOs back to back, Enter → "Guardado localmente…" (as
// bench/bench_enter_to_saved.ts measures it), and the floor, the local
// queue's INSERT through the bridge alone.
// Figures: wsjtx_saved_median and wsjtx_saved_p99, and beside them
// wsjtx_typed_p99 (the typed QSOs of the same run), each with the INSERT as
// floor. localcloud runs on the local profile's fixed port, so the end-to-end
// lock is held throughout.
// Env: VARLUNE_APP_BIN picks the program (default build/varlune-logger).
import { performance } from 'node:perf_hooks';
import { App, DriverServer, freePort, startProfileCloud } from '../tests/e2e/harness';
import { loggedAdif, qsoLogged, WsjtxSender } from '../tests/e2e/wsjtxSender';
import { median, p99, recordFigure } from './figures';
import { openPatagonia } from './loggerSession';
import { E2E_LOCK, withLocks } from './portLocks';

const COUNT = Number(process.argv[2] ?? 100);
const INSERT =
  "INSERT INTO qsos_local (id, activacion_id, payload_json, estado_sync, intento_count, ultimo_error, creado_en, actualizado_en) VALUES ($1, $2, $3, 'pendiente', 0, NULL, $4, $4) ON CONFLICT(id) DO UPDATE SET payload_json = $3, actualizado_en = $4";
const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';

function summary(label: string, samples: number[]): { median: number; p99: number; line: string } {
  const m = median(samples);
  const p = p99(samples);
  return { median: m, p99: p, line: `${label}: n=${samples.length} median ${m.toFixed(2)} ms, p99 ${p.toFixed(2)} ms` };
}

const wallNow = (): number => performance.timeOrigin + performance.now();

async function openLogger(app: App): Promise<string> {
  await openPatagonia(app);
  return (await app.text('logger-estacion')).trim();
}

/** Received QSOs: send → saved and event → saved, per contact. */
async function measureReceived(app: App, station: string): Promise<{ total: number[]; inPage: number[] }> {
  const port = await freePort();
  await app.driver.executeScript(
    `document.getElementById('btn-wsjtx').click();
     document.getElementById('wsjtx-puerto').value = String(arguments[0]);
     document.getElementById('wsjtx-guardar').click();`,
    port,
  );
  await app.driver.wait(
    async () => (await app.text('wsjtx-estado')).startsWith(`UDP ${port}`),
    15000,
    'the listener on the benchmark port',
  );
  // Each text written into the line is its own text node: the records keep every one.
  await app.driver.executeScript(`
    window.__saved = {}; window.__arrived = {};
    const now = () => performance.timeOrigin + performance.now();
    window.varluneHost.listen('wsjtx-message', (e) => {
      if (e.payload.type === 'qso_logged') window.__arrived[e.payload.dxCall] = now();
    });
    new MutationObserver((records) => {
      const t = now();
      for (const r of records) for (const n of r.addedNodes) {
        const m = /^Guardado localmente: (\\S+) /.exec(n.textContent || '');
        if (m && !(m[1] in window.__saved)) window.__saved[m[1]] = t;
      }
    }).observe(document.getElementById('wsjtx-msg'), { childList: true, subtree: true });`);

  const sender = await WsjtxSender.open();
  const sent: Record<string, number> = {};
  const start = Date.now() - 60 * 60_000;
  try {
    for (let i = 0; i < COUNT; i += 1) {
      const call = `QZ8${LETTERS[i % 26]}${LETTERS[Math.floor(i / 26) % 26]}`;
      const contact = {
        call,
        timeOn: new Date(start + i * 20_000),
        hz: 14_074_000,
        mode: 'FT8' as const,
        myCall: station,
      };
      sent[call] = wallNow();
      await sender.send(qsoLogged(contact), port);
      await sender.send(loggedAdif(contact), port);
    }
    await app.driver.wait(
      async () => (await app.driver.executeScript<number>('return Object.keys(window.__saved).length')) >= COUNT,
      120000,
      'every received QSO saved',
    );
  } finally {
    await sender.close();
  }
  const saved = await app.driver.executeScript<Record<string, number>>('return window.__saved');
  const arrived = await app.driver.executeScript<Record<string, number>>('return window.__arrived');
  const calls = Object.keys(sent);
  return {
    total: calls.map((c) => saved[c]! - sent[c]!),
    inPage: calls.map((c) => saved[c]! - arrived[c]!),
  };
}

/** Typed QSOs back to back: Enter → "Guardado localmente…" in the form's line. */
async function measureTyped(app: App): Promise<number[]> {
  const samples = await app.driver.executeAsyncScript<number[]>(
    `const [count] = arguments; const done = arguments[arguments.length - 1];
    (async () => {
      for (const [id, v] of [['qso-banda', '20m'], ['qso-modo', 'SSB']]) {
        const s = document.getElementById(id); s.value = v; s.dispatchEvent(new Event('change'));
      }
      const field = document.getElementById('qso-cazador');
      const msg = document.getElementById('qso-msg');
      const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
      const samples = [];
      for (let i = 0; i < count; i += 1) {
        field.value = 'QZ9' + letters[i % 26] + letters[Math.floor(i / 26) % 26];
        field.dispatchEvent(new Event('input'));
        msg.textContent = '';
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
  );
  if (!Array.isArray(samples)) throw new Error(JSON.stringify(samples));
  return samples;
}

async function measureFloor(app: App): Promise<number[]> {
  const floor = await app.driver.executeAsyncScript<number[]>(
    `const [count, query] = arguments; const done = arguments[arguments.length - 1];
    (async () => {
      const host = window.varluneHost;
      const db = await host.invoke('sql.load', { db: 'sqlite:varlune.db' });
      const payload = JSON.stringify({ indicativoCazador: 'QZ7BENCH', indicativoActivador: 'QZ1DEM', banda: '20m', modo: 'FT8' });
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
  return floor;
}

async function main(): Promise<void> {
  const cloud = await startProfileCloud();
  const server = await DriverServer.start();
  const app = await App.launch(server);
  try {
    const station = await openLogger(app);
    await app.driver.manage().setTimeouts({ script: 600000 });
    const received = await measureReceived(app, station);
    const typed = await measureTyped(app);
    const floor = await measureFloor(app);

    const a = summary('WSJT-X datagram sent → "Guardado localmente" (real app, back to back)', received.total);
    const b = summary('  of which: page got the event → "Guardado localmente"', received.inPage);
    const c = summary('typed: Enter → "Guardado localmente" (same run, back to back)', typed);
    const d = summary('floor: the same INSERT through the bridge alone', floor);
    for (const s of [a, b, c, d]) console.log(s.line);
    console.log(
      `ratio of medians received/typed ${(a.median / c.median).toFixed(2)}, received/floor ${(a.median / d.median).toFixed(2)}`,
    );
    const what = `WSJT-X QSO Logged sent → "Guardado localmente" on the real app, ${COUNT} contacts back to back`;
    const floorLabel = 'the same INSERT through the bridge alone';
    recordFigure({
      name: 'wsjtx_saved_median',
      label: `${what}, median`,
      value: a.median,
      unit: 'ms',
      floor: d.median,
      floorLabel,
    });
    recordFigure({
      name: 'wsjtx_saved_p99',
      label: `${what}, p99`,
      value: a.p99,
      unit: 'ms',
      floor: d.p99,
      floorLabel,
    });
    recordFigure({
      name: 'wsjtx_typed_p99',
      label: `typed QSO, Enter → "Guardado localmente" in the same run, ${COUNT} back to back, p99`,
      value: c.p99,
      unit: 'ms',
      floor: d.p99,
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

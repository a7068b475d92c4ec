// Benchmark of a QSO that logs itself (not a test):
//
//   xvfb-run -a npx vite-node bench/bench_wsjtx_to_saved.ts [count]
//
// Signs the demo operator in on localcloud, opens "Día de la Patagonia en el
// aire", points the WSJT-X/JTDX listener at a free port and sends COUNT
// contacts, each as WSJT-X sends it: a QSO Logged datagram and its Logged
// ADIF twin right after. For each contact: the time from sending its QSO
// Logged to "Guardado localmente: …" being written into the received-QSO line
// (wall clock of both processes; a MutationObserver in the page), split at
// the host's event reaching the page.
// Two paces: back to back, each contact sent as soon as the one before shows
// saved (as the typed QSOs beside it are entered; WSJT-X itself logs at most
// one contact per T/R period, 15 s in FT8, 7.5 s in FT4), and the stress case,
// COUNT contacts sent at once, where each also waits for those before it.
// Beside them, in the same run: COUNT typed QSOs back to back, Enter →
// "Guardado localmente…" (as bench/bench_enter_to_saved.ts measures it), and
// the floor, the local queue's INSERT through the bridge alone.
// Figures: wsjtx_saved_median and wsjtx_saved_p99 (back to back),
// wsjtx_burst_median and wsjtx_burst_p99 (at once), wsjtx_typed_p99 (the
// typed QSOs of the same run), each with the INSERT as floor. localcloud runs
// on the local profile's fixed port, so the end-to-end lock is held
// throughout.
// Env: VARLUNE_APP_BIN picks the program (default build/varlune-logger).
import { performance } from 'node:perf_hooks';
import { App, DriverServer, freePort, startProfileCloud } from '../tests/e2e/harness';
import { loggedAdif, qsoLogged, WsjtxSender } from '../tests/e2e/wsjtxSender';
import { median, p99, recordFigure } from './figures';
import { openPatagonia, queueInsertFloor, TYPE_CALLSIGN_JS } from './loggerSession';
import { E2E_LOCK, withLocks } from './portLocks';

const COUNT = Number(process.argv[2] ?? 100);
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

interface Received {
  /** Datagram sent → "Guardado localmente", per contact. */
  total: number[];
  /** Datagram sent → the host's event in the page. */
  toPage: number[];
  /** Event in the page → "Guardado localmente". */
  inPage: number[];
}

/** Points the listener at a free port and records, in the page, when each contact's event arrives and its save shows. */
async function listenForBench(app: App): Promise<number> {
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
    window.__saved = {}; window.__arrived = {}; window.__onSaved = null;
    const now = () => performance.timeOrigin + performance.now();
    window.varluneHost.listen('wsjtx-message', (e) => {
      if (e.payload.type === 'qso_logged') window.__arrived[e.payload.dxCall] = now();
    });
    new MutationObserver((records) => {
      const t = now();
      for (const r of records) for (const n of r.addedNodes) {
        const m = /^Guardado localmente: (\\S+) /.exec(n.textContent || '');
        if (m && !(m[1] in window.__saved)) { window.__saved[m[1]] = t; if (window.__onSaved) window.__onSaved(m[1]); }
      }
    }).observe(document.getElementById('wsjtx-msg'), { childList: true, subtree: true });`);
  return port;
}

/**
 * Sends COUNT contacts, each as WSJT-X sends it (a QSO Logged, then its Logged
 * ADIF twin at once). Paced: each contact once the one before shows saved, as
 * the typed QSOs are entered (WSJT-X itself logs at most one contact per T/R
 * period, 15 s in FT8 and 7.5 s in FT4, so this is far quicker than any
 * operator). Burst: all of them at once, 2 × COUNT datagrams within a few ms,
 * the stress case: each contact then also waits for those before it.
 */
async function measureReceived(
  app: App,
  station: string,
  port: number,
  prefix: string,
  paced: boolean,
): Promise<Received> {
  const sender = await WsjtxSender.open();
  const sent: Record<string, number> = {};
  const start = Date.now() - 60 * 60_000;
  try {
    for (let i = 0; i < COUNT; i += 1) {
      const call = `${prefix}${LETTERS[i % 26]}${LETTERS[Math.floor(i / 26) % 26]}`;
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
      if (paced) {
        await app.driver.executeAsyncScript(
          `const [call] = arguments; const done = arguments[arguments.length - 1];
          if (call in window.__saved) done();
          else window.__onSaved = (c) => { if (c === call) { window.__onSaved = null; done(); } };`,
          call,
        );
      }
    }
    await app.driver.wait(
      async () =>
        app.driver.executeScript<boolean>(
          `return Object.keys(window.__saved).filter((c) => c.startsWith(arguments[0])).length >= arguments[1]`,
          prefix,
          COUNT,
        ),
      120000,
      'every received QSO saved',
    );
  } finally {
    await sender.close();
  }
  const saved = await app.driver.executeScript<Record<string, number>>('return window.__saved');
  const arrived = await app.driver.executeScript<Record<string, number>>('return window.__arrived');
  const calls = Object.keys(sent);
  if (!paced) {
    // Where a burst's time goes: all from the first datagram sent.
    const t0 = sent[calls[0]!]!;
    const at = (times: Record<string, number>, pick: (...values: number[]) => number): string =>
      (pick(...calls.map((c) => times[c]!)) - t0).toFixed(0);
    console.log(
      `burst timeline from the first send: last sent +${at(sent, Math.max)} ms, first event in the page +${at(arrived, Math.min)}, last +${at(arrived, Math.max)}; first saved +${at(saved, Math.min)}, last +${at(saved, Math.max)}`,
    );
  }
  return {
    total: calls.map((c) => saved[c]! - sent[c]!),
    toPage: calls.map((c) => arrived[c]! - sent[c]!),
    inPage: calls.map((c) => saved[c]! - arrived[c]!),
  };
}

/**
 * Waits until the local queue holds nothing the cloud is missing and stays
 * so for a moment: each part starts on an app at rest, as a contact logged a
 * T/R period after the one before does, not during the uploads of the part
 * before it.
 */
async function waitForRest(app: App): Promise<void> {
  // The network chip counts what the cloud is still missing, as the operator sees it.
  const atRest = async (): Promise<boolean> => (await app.text('net-status-text')).endsWith('· 0 pendientes');
  await app.driver.wait(
    async () => {
      if (!(await atRest())) return false;
      await new Promise((r) => setTimeout(r, 1000));
      return atRest();
    },
    180000,
    'the uploads of the part before',
  );
}

/** Typed QSOs back to back: Enter → "Guardado localmente…" in the form's line. */
async function measureTyped(app: App): Promise<number[]> {
  const samples = await app.driver.executeAsyncScript<number[]>(
    `const [count] = arguments; const done = arguments[arguments.length - 1];
    (async () => {
      for (const [id, v] of [['qso-banda', '20m'], ['qso-modo', 'SSB']]) {
        const s = document.getElementById(id); s.value = v; s.dispatchEvent(new Event('change'));
      }
      ${TYPE_CALLSIGN_JS}
      const field = document.getElementById('qso-cazador');
      const msg = document.getElementById('qso-msg');
      const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
      const samples = [];
      for (let i = 0; i < count; i += 1) {
        typeCallsign(field, 'QZ9' + letters[i % 26] + letters[Math.floor(i / 26) % 26]);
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

async function main(): Promise<void> {
  const cloud = await startProfileCloud();
  const server = await DriverServer.start();
  const app = await App.launch(server);
  try {
    const station = await openLogger(app);
    await app.driver.manage().setTimeouts({ script: 600000 });
    const port = await listenForBench(app);
    await waitForRest(app);
    const paced = await measureReceived(app, station, port, 'QZ8', true);
    await waitForRest(app);
    const burst = await measureReceived(app, station, port, 'QZ7', false);
    await waitForRest(app);
    const typed = await measureTyped(app);
    await waitForRest(app);
    const floor = await queueInsertFloor(app, COUNT, 'FT8');

    const lines = [
      summary('WSJT-X QSO Logged sent → "Guardado localmente", paced (each after the one before)', paced.total),
      summary('  of which: sent → event in the page', paced.toPage),
      summary('  of which: event in the page → "Guardado localmente"', paced.inPage),
      summary('WSJT-X burst (all sent at once): sent → "Guardado localmente"', burst.total),
      summary('  of which: sent → event in the page', burst.toPage),
      summary('  of which: event in the page → "Guardado localmente"', burst.inPage),
    ];
    const a = lines[0]!;
    const e = lines[3]!;
    const c = summary('typed: Enter → "Guardado localmente" (same run, back to back)', typed);
    const d = summary('floor: the same INSERT through the bridge alone', floor);
    for (const s of [...lines, c, d]) console.log(s.line);
    console.log(
      `ratio of medians received/typed ${(a.median / c.median).toFixed(2)}, received/floor ${(a.median / d.median).toFixed(2)}`,
    );
    const what = `WSJT-X QSO Logged sent → "Guardado localmente" on the real app, ${COUNT} contacts back to back (each sent once the one before shows saved, as the typed QSOs)`;
    const stress = `WSJT-X burst: ${COUNT} contacts sent at once (${2 * COUNT} datagrams in a few ms), sent → "Guardado localmente"`;
    const floorLabel = 'the same INSERT through the bridge alone';
    const figures: Array<[string, string, number]> = [
      ['wsjtx_saved_median', `${what}, median`, a.median],
      ['wsjtx_saved_p99', `${what}, p99`, a.p99],
      ['wsjtx_burst_median', `${stress}, median`, e.median],
      ['wsjtx_burst_p99', `${stress}, p99`, e.p99],
      [
        'wsjtx_typed_p99',
        `typed QSO, Enter → "Guardado localmente" in the same run, ${COUNT} back to back, p99`,
        c.p99,
      ],
    ];
    for (const [name, label, value] of figures) {
      recordFigure({ name, label, value, unit: 'ms', floor: name.endsWith('median') ? d.median : d.p99, floorLabel });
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

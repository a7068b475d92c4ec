// Benchmark of what each save costs as the open activation grows, on the real
// app (not a test):
//
//   xvfb-run -a npx vite-node bench/bench_activation_size.ts [big-size] [big-saves]
//
// Signs the demo operator in on localcloud, opens "Día de la Patagonia en el
// aire" and logs 350 QSOs back to back. For each stretch ending at 50, 100,
// 200, 300 and 350 QSOs it gives the full save cycle (Enter → "Guardado
// localmente" shown, the button enabled again and the list's total counting
// the new QSO; median), the cloud's read requests and billed document reads
// per save (localcloud counts them; the stretch's uploads are waited for) and
// the PSS of the host and its web processes. Then a new session opens the
// activation holding BIG_SIZE (10 000) more QSOs of the station, in the cloud
// (localcloud's seed) and as synchronised rows of the local queue (seeded on
// the activation list, before "Abrir logger"): the time until the list counts
// them, and BIG_SAVES more logged with the same figures. Figures:
// size_cycle_N (floor: the cycle at 50 QSOs), size_reads_N (floor: the reads
// per save at 50), size_pss_per_qso (MiB per QSO logged from 50 to 350), the
// 10 000-QSO figures and size_pss_per_qso_10000 (the PSS after the big list
// was read and the saves made, less the PSS before "Abrir logger", per QSO).
// Last, on the big list, a call sign typed into the list's filter and deleted
// again, a character at a time: size_filter_10000 and size_filter_worst_10000
// (keystroke to the frame that shows the filtered list).
import { BIG_ACTIVATION, BIG_STATION, seedBigQueue, startBigCloud } from '../tests/e2e/bigActivation';
import { App, DriverServer, startProfileCloud } from '../tests/e2e/harness';
import type { LocalcloudHandle } from '../page/test-support/localcloud';
import { median, quantile, recordFigure } from './figures';
import { openPatagonia, TYPE_CALLSIGN_JS } from './loggerSession';
import { E2E_LOCK, withLocks } from './portLocks';
import { treePssKib } from './procMemory';

const STRETCHES = [50, 100, 200, 300, 350];
const BIG_SIZE = Number(process.argv[2] ?? 10_000);
const BIG_SAVES = Number(process.argv[3] ?? 50);
/**
 * Typed into the filter on the big list: each character narrows it (the seeded
 * call signs are QZ9S followed by a number, so "QZ9S1" keeps about a tenth of
 * them and "QZ9S1234" one), and deleting widens it again to the whole list.
 */
const FILTER_TEXT = 'QZ9S1234';

interface Stretch {
  size: number;
  cycleMs: number;
  /** Enter → "Guardado localmente", 99th percentile. */
  savedP99Ms: number;
  readsPerSave: number;
  requestsPerSave: number;
  pssMib: number;
}

/** Logs `count` QSOs back to back; the cycle of each and its Enter → "Guardado localmente", in ms. */
async function logQsos(app: App, first: number, count: number): Promise<Array<[number, number]>> {
  const samples = await app.driver.executeAsyncScript<Array<[number, number]> | { error: string }>(
    `const [first, count] = arguments; const done = arguments[arguments.length - 1];
    (async () => {
      for (const [id, v] of [['qso-banda', '20m'], ['qso-modo', 'SSB']]) {
        const s = document.getElementById(id); if (s.value !== v) { s.value = v; s.dispatchEvent(new Event('change')); }
      }
      ${TYPE_CALLSIGN_JS}
      const field = document.getElementById('qso-cazador');
      const msg = document.getElementById('qso-msg');
      const button = document.getElementById('btn-agregar-qso');
      const total = document.getElementById('qsos-total');
      const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
      const samples = [];
      for (let i = first; i < first + count; i += 1) {
        typeCallsign(field, 'QZ8' + letters[i % 26] + letters[Math.floor(i / 26) % 26] + letters[Math.floor(i / 676) % 26]);
        const before = Number(total.textContent);
        let saved = NaN;
        const observer = new MutationObserver(() => {
          if (Number.isNaN(saved) && msg.textContent.startsWith('Guardado localmente')) saved = performance.now();
        });
        observer.observe(msg, { childList: true, characterData: true, subtree: true });
        const t0 = performance.now();
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
        while (Number.isNaN(saved) || button.disabled || Number(total.textContent) <= before) {
          await new Promise((r) => setTimeout(r, 0));
        }
        observer.disconnect();
        samples.push([performance.now() - t0, saved - t0]);
      }
      return samples;
    })().then(done, (e) => done({ error: String(e) }));`,
    first,
    count,
  );
  if (!Array.isArray(samples)) throw new Error(samples.error);
  return samples;
}

async function uploadsDone(app: App): Promise<void> {
  await app.driver.wait(async () => (await app.text('net-status-text')).endsWith('· 0 pendientes'), 300_000);
}

/**
 * Types FILTER_TEXT into the list's call-sign filter one character at a time,
 * then deletes it one character at a time, as the operator would; for each
 * keystroke, the ms from the keystroke to the end of the frame that shows the
 * filtered list (the filter redraws the list in its input handler, and the
 * frame lays it out and paints it).
 */
async function filterKeystrokes(app: App): Promise<number[]> {
  return app.evalAsync<number[]>(
    `const text = arguments[0];
    const filter = document.getElementById('qso-filtro-cazador');
    const frameDone = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    filter.focus();
    await frameDone();
    const samples = [];
    const keystroke = async (edit) => {
      const t0 = performance.now();
      edit();
      await frameDone();
      samples.push(performance.now() - t0);
    };
    for (const c of text) await keystroke(() => document.execCommand('insertText', false, c));
    if (filter.value !== text) throw new Error('the filter holds ' + filter.value);
    for (let i = 0; i < text.length; i += 1) await keystroke(() => document.execCommand('delete'));
    if (filter.value !== '') throw new Error('the filter still holds ' + filter.value);
    return samples;`,
    FILTER_TEXT,
  );
}

async function measure(
  app: App,
  cloud: LocalcloudHandle,
  first: number,
  count: number,
  size: number,
): Promise<Stretch> {
  await cloud.clearReads();
  const samples = await logQsos(app, first, count);
  await uploadsDone(app);
  const reads = await cloud.reads();
  const pid = app.home.pid();
  return {
    size,
    cycleMs: median(samples.map(([cycle]) => cycle)),
    savedP99Ms: quantile(
      samples.map(([, saved]) => saved),
      0.99,
    ),
    readsPerSave: reads.total / count,
    requestsPerSave: reads.requests / count,
    pssMib: pid === null ? 0 : treePssKib(pid) / 1024,
  };
}

/** Logs the stretches of 50..350 QSOs into the demo activation. */
async function smallStretches(): Promise<Stretch[]> {
  const cloud = await startProfileCloud();
  const server = await DriverServer.start();
  const app = await App.launch(server);
  try {
    await openPatagonia(app);
    const stretches: Stretch[] = [];
    let logged = 0;
    for (const size of STRETCHES) {
      stretches.push(await measure(app, cloud, logged, size - logged, size));
      logged = size;
      console.log(`${size} QSOs logged, cycle median ${stretches.at(-1)!.cycleMs.toFixed(1)} ms`);
    }
    return stretches;
  } finally {
    await app.close().catch(() => undefined);
    await server.stop();
    await cloud.stop();
  }
}

interface Big {
  stretch: Stretch;
  /** "Abrir logger" until the list counts the queue's rows (drawn before the cloud answers), ms. */
  localMs: number;
  /** "Abrir logger" until the list counts every QSO of the station in the cloud, ms. */
  openMs: number;
  /** PSS on the activation list, before the logger read the big list, MiB. */
  pssBeforeMib: number;
  /** Each filter keystroke to its list shown, ms. */
  filterMs: number[];
}

/**
 * A new session on an activation that already holds BIG_SIZE QSOs of the
 * station (in the cloud and the local queue, as after a long weekend): opens
 * the logger, waits for the list to count the queue's rows (drawn first),
 * then every QSO of the station in the cloud (the first cloud read merged),
 * and logs BIG_SAVES more.
 */
async function bigActivation(): Promise<Big> {
  const cloud = await startBigCloud(BIG_SIZE);
  const server = await DriverServer.start();
  const app = await App.launch(server);
  try {
    const docs = await cloud.collection(`activaciones/${BIG_ACTIVATION}/qsos`);
    const inCloud = docs.filter(
      (d) => d.data.indicativoActivador === BIG_STATION && d.data.estado !== 'eliminado',
    ).length;
    let pssBeforeMib = 0;
    let opened = 0;
    await openPatagonia(app, async () => {
      await seedBigQueue(app, BIG_SIZE);
      const pid = app.home.pid();
      pssBeforeMib = pid === null ? 0 : treePssKib(pid) / 1024;
      opened = performance.now();
    });
    const station = await app.driver.executeScript<string>(`return document.getElementById('qso-activador').value;`);
    if (station !== BIG_STATION) throw new Error(`the logger opened with ${station}, not ${BIG_STATION}`);
    const counts = async (n: number): Promise<boolean> => Number(await app.text('qsos-total')) >= n;
    await app.driver.wait(() => counts(BIG_SIZE), 300_000, 'the queue rows');
    const localMs = performance.now() - opened;
    await app.driver.wait(() => counts(inCloud), 300_000, 'the whole list');
    const openMs = performance.now() - opened;
    const total = Number(await app.text('qsos-total'));
    console.log(
      `the list counts the queue's ${BIG_SIZE} rows ${(localMs / 1000).toFixed(1)} s and all ${total} QSOs ${(openMs / 1000).toFixed(1)} s after "Abrir logger"`,
    );
    const stretch = await measure(app, cloud, 0, BIG_SAVES, total + BIG_SAVES);
    const filterMs = await filterKeystrokes(app);
    console.log(`filter keystrokes on ${stretch.size} QSOs: ${filterMs.map((ms) => ms.toFixed(0)).join(' ')} ms`);
    return { stretch, localMs, openMs, pssBeforeMib, filterMs };
  } finally {
    await app.close().catch(() => undefined);
    await server.stop();
    await cloud.stop();
  }
}

async function main(): Promise<void> {
  const stretches = await smallStretches();
  const { stretch: big, localMs, openMs, pssBeforeMib, filterMs } = await bigActivation();
  console.log('QSOs   cycle median   saved p99   read requests/save   reads/save   PSS');
  for (const s of [...stretches, big]) {
    console.log(
      `${String(s.size).padStart(6)}   ${s.cycleMs.toFixed(1).padStart(8)} ms   ${s.savedP99Ms.toFixed(1).padStart(6)} ms   ${s.requestsPerSave.toFixed(2).padStart(10)}   ${s.readsPerSave.toFixed(2).padStart(10)}   ${s.pssMib.toFixed(1)} MiB`,
    );
  }
  const base = stretches[0]!;
  for (const s of stretches.slice(1)) {
    recordFigure({
      name: `size_cycle_${s.size}`,
      label: `full save cycle with ${s.size} QSOs in the activation, median`,
      value: s.cycleMs,
      unit: 'ms',
      floor: base.cycleMs,
      floorLabel: `the same with ${base.size}`,
    });
  }
  recordFigure({
    name: 'size_reads_per_save_350',
    label: 'billed cloud reads per save with 350 QSOs in the activation',
    value: stretches.at(-1)!.readsPerSave,
    unit: 'reads',
    floor: base.readsPerSave,
    floorLabel: `the same with ${base.size}`,
  });
  const last = stretches.at(-1)!;
  recordFigure({
    name: 'size_pss_per_qso',
    label: `PSS of host + web processes per QSO logged, ${base.size} → ${last.size}`,
    value: (last.pssMib - base.pssMib) / (last.size - base.size),
    unit: 'MiB',
    floor: null,
  });
  recordFigure({
    name: 'size_cycle_10000',
    label: `full save cycle with ${big.size} QSOs in the activation, median of ${BIG_SAVES}`,
    value: big.cycleMs,
    unit: 'ms',
    floor: base.cycleMs,
    floorLabel: `the same with ${base.size}`,
  });
  recordFigure({
    name: 'size_saved_p99_10000',
    label: `Enter → "Guardado localmente" with ${big.size} QSOs in the activation, p99 of ${BIG_SAVES}`,
    value: big.savedP99Ms,
    unit: 'ms',
    floor: base.savedP99Ms,
    floorLabel: `the same with ${base.size}, p99 of ${base.size}`,
  });
  recordFigure({
    name: 'size_reads_per_save_10000',
    label: `billed cloud reads per save with ${big.size} QSOs in the activation`,
    value: big.readsPerSave,
    unit: 'reads',
    floor: base.readsPerSave,
    floorLabel: `the same with ${base.size}`,
  });
  recordFigure({
    name: 'size_pss_10000',
    label: `PSS of host + web processes with ${big.size} QSOs in the activation`,
    value: big.pssMib,
    unit: 'MiB',
    floor: last.pssMib,
    floorLabel: `the same with ${last.size}`,
  });
  recordFigure({
    name: 'size_open_local_10000',
    label: `"Abrir logger" until the list counts the queue's ${BIG_SIZE} rows`,
    value: localMs,
    unit: 'ms',
    floor: null,
  });
  recordFigure({
    name: 'size_open_10000',
    label: `"Abrir logger" until the list counts all ${big.size - BIG_SAVES} QSOs (the first cloud read merged)`,
    value: openMs,
    unit: 'ms',
    floor: null,
  });
  recordFigure({
    name: 'size_filter_10000',
    label: `call-sign filter keystroke → the filtered list drawn, with ${big.size} QSOs, median of ${filterMs.length}`,
    value: median(filterMs),
    unit: 'ms',
    floor: null,
  });
  recordFigure({
    name: 'size_filter_worst_10000',
    label: `the same, slowest keystroke`,
    value: Math.max(...filterMs),
    unit: 'ms',
    floor: null,
  });
  recordFigure({
    name: 'size_pss_per_qso_10000',
    label: `PSS of host + web processes per QSO of the list, ${BIG_SIZE} QSOs read and ${BIG_SAVES} logged`,
    value: (big.pssMib - pssBeforeMib) / big.size,
    unit: 'MiB',
    floor: null,
  });
}

void withLocks([E2E_LOCK], main).catch((e) => {
  console.error(e);
  process.exitCode = 1;
});

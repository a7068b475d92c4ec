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
// the PSS of the host and its web processes. Then the station gets BIG_SIZE
// (10 000) more QSOs, in the cloud and as synchronised rows of the local
// queue; the list is read again and BIG_SAVES more are logged, with the same
// figures. Figures: size_cycle_N (floor: the cycle at 50 QSOs), size_reads_N
// (floor: the reads per save at 50), size_pss_per_qso (MiB per QSO logged
// from 50 to 350) and the 10 000-QSO figures.
import { App, DriverServer, startProfileCloud } from '../tests/e2e/harness';
import type { LocalcloudHandle } from '../page/test-support/localcloud';
import { median, recordFigure } from './figures';
import { BENCH_ACTIVATION, openPatagonia } from './loggerSession';
import { E2E_LOCK, withLocks } from './portLocks';
import { treePssKib } from './procMemory';

const STRETCHES = [50, 100, 200, 300, 350];
const BIG_SIZE = Number(process.argv[2] ?? 10_000);
const BIG_SAVES = Number(process.argv[3] ?? 50);

interface Stretch {
  size: number;
  cycleMs: number;
  readsPerSave: number;
  requestsPerSave: number;
  pssMib: number;
}

/** Logs `count` QSOs back to back; the cycle of each, in ms. */
async function logQsos(app: App, first: number, count: number): Promise<number[]> {
  const samples = await app.driver.executeAsyncScript<number[] | { error: string }>(
    `const [first, count] = arguments; const done = arguments[arguments.length - 1];
    (async () => {
      for (const [id, v] of [['qso-banda', '20m'], ['qso-modo', 'SSB']]) {
        const s = document.getElementById(id); if (s.value !== v) { s.value = v; s.dispatchEvent(new Event('change')); }
      }
      const field = document.getElementById('qso-cazador');
      const msg = document.getElementById('qso-msg');
      const button = document.getElementById('btn-agregar-qso');
      const total = document.getElementById('qsos-total');
      const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
      const samples = [];
      for (let i = first; i < first + count; i += 1) {
        field.value = 'QZ8' + letters[i % 26] + letters[Math.floor(i / 26) % 26] + letters[Math.floor(i / 676) % 26];
        field.dispatchEvent(new Event('input'));
        msg.textContent = '';
        const before = Number(total.textContent);
        const t0 = performance.now();
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
        while (!msg.textContent.startsWith('Guardado localmente') || button.disabled || Number(total.textContent) <= before) {
          await new Promise((r) => setTimeout(r, 0));
        }
        samples.push(performance.now() - t0);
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

async function measure(
  app: App,
  cloud: LocalcloudHandle,
  first: number,
  count: number,
  size: number,
): Promise<Stretch> {
  await cloud.clearReads();
  const cycles = await logQsos(app, first, count);
  await uploadsDone(app);
  const reads = await cloud.reads();
  const pid = app.home.pid();
  return {
    size,
    cycleMs: median(cycles),
    readsPerSave: reads.total / count,
    requestsPerSave: reads.requests / count,
    pssMib: pid === null ? 0 : treePssKib(pid) / 1024,
  };
}

/** BIG_SIZE QSOs of `station`: documents in the cloud and synchronised rows in the local queue. */
async function seedBig(app: App, cloud: LocalcloudHandle, station: string): Promise<void> {
  const day = new Date().toISOString().slice(0, 10);
  const qso = (n: number) => ({
    indicativoCazador: `QZ9S${n}`,
    indicativoActivador: station,
    registradoPorUid: 'u-demo-qz1dem',
    fecha: { $timestamp: `${day}T00:00:00Z` },
    hora: `${String(Math.floor(n / 60) % 24).padStart(2, '0')}:${String(n % 60).padStart(2, '0')}`,
    frecuencia: '7.100',
    banda: '40m',
    modo: 'CW',
    rstEnviado: '599',
    rstRecibido: '599',
    nombreCazador: `Operador ${n}`,
    pais: 'Argentina',
    localidad: 'Rawson',
    estado: 'valido',
    actualizadoEn: { $timestamp: new Date(Date.now() - 3_600_000).toISOString() },
  });
  const PARALLEL = 16;
  for (let first = 0; first < BIG_SIZE; first += PARALLEL) {
    const batch = [];
    for (let n = first; n < Math.min(BIG_SIZE, first + PARALLEL); n += 1) {
      batch.push(cloud.put(`activaciones/${BENCH_ACTIVATION}/qsos/seed${String(n).padStart(5, '0')}`, qso(n)));
    }
    await Promise.all(batch);
  }
  const seeded = await app.invoke('sql.execute', {
    db: 'sqlite:varlune.db',
    query: `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $1)
      INSERT INTO qsos_local (id, activacion_id, payload_json, estado_sync, intento_count, ultimo_error, creado_en, actualizado_en)
      SELECT printf('seed%05d', i), $2,
        json_object('indicativoCazador', 'QZ9S' || i, 'indicativoActivador', $3, 'banda', '40m', 'modo', 'CW',
          'fecha', $4, 'hora', printf('%02d:%02d', (i / 60) % 24, i % 60), 'frecuencia', '7.100',
          'rstEnviado', '599', 'rstRecibido', '599', 'nombreCazador', 'Operador ' || i, 'pais', 'Argentina', 'localidad', 'Rawson'),
        'sincronizado', 0, NULL, $5, $5 FROM n`,
    values: [
      BIG_SIZE,
      BENCH_ACTIVATION,
      station,
      `${day}T00:00:00.000Z`,
      new Date(Date.now() - 3_600_000).toISOString(),
    ],
  });
  if (!seeded.ok) throw new Error(seeded.error);
}

async function main(): Promise<void> {
  const cloud = await startProfileCloud();
  const server = await DriverServer.start();
  const app = await App.launch(server);
  try {
    await openPatagonia(app);
    const station = await app.driver.executeScript<string>(`return document.getElementById('qso-activador').value;`);
    const stretches: Stretch[] = [];
    let logged = 0;
    for (const size of STRETCHES) {
      stretches.push(await measure(app, cloud, logged, size - logged, size));
      logged = size;
    }

    const seedStart = performance.now();
    await seedBig(app, cloud, station);
    // Choosing the station again reads the list whole.
    await app.driver.executeScript(
      `const s = document.getElementById('qso-activador'); s.dispatchEvent(new Event('change'));`,
    );
    await app.driver.wait(
      async () => Number(await app.text('qsos-total')) >= BIG_SIZE + logged,
      300_000,
      'the big list',
    );
    console.log(
      `seeded ${BIG_SIZE} QSOs and read the list in ${((performance.now() - seedStart) / 1000).toFixed(1)} s`,
    );
    const big = await measure(app, cloud, logged, BIG_SAVES, BIG_SIZE + logged + BIG_SAVES);

    console.log('QSOs   cycle median   read requests/save   reads/save   PSS');
    for (const s of [...stretches, big]) {
      console.log(
        `${String(s.size).padStart(6)}   ${s.cycleMs.toFixed(1).padStart(8)} ms   ${s.requestsPerSave.toFixed(2).padStart(10)}   ${s.readsPerSave.toFixed(2).padStart(10)}   ${s.pssMib.toFixed(1)} MiB`,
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

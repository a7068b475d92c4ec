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
// Before that, in OPEN_RUNS newly started apps, the time from "Abrir logger"
// to the logger's first frame drawn.
// Figures: logger_open_frame (no floor); enter_saved_median, enter_saved_p99
// (healthy link) and enter_saved_slow_median, enter_saved_slow_p99 (4 s link),
// each with the INSERT as floor. localcloud runs on the local profile's fixed
// port, so the end-to-end lock is held throughout.
// Env: VARLUNE_APP_BIN picks the program (default build/varlune-logger).
import { DEMO_EMAIL, DEMO_PASSWORD } from '../page/test-support/localcloud';
import { App, DriverServer, startProfileCloud, waitFor } from '../tests/e2e/harness';
import { answerConsent, chooseBandAndMode, openActivation, RUNNING_ACTIVATION, signIn } from '../tests/e2e/steps';
import { median, p99, recordFigure } from './figures';
import { queueInsertFloor, timeLoggerOpen, TYPE_CALLSIGN_JS } from './loggerSession';
import { E2E_LOCK, withLocks } from './portLocks';

const COUNT = Number(process.argv[2] ?? 100);
const SLOW_LINK_MS = 4000;
/** Sessions whose "Abrir logger" is timed, each in a newly started app. */
const OPEN_RUNS = 3;
/** How long the operator looks at the drawn activation list before opening one. */
const READING_MS = 1000;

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

/** One contact's Enter → message, split at the queue's INSERT as the bridge saw it. */
interface EnterSample {
  /** Enter → "Guardado localmente". */
  total: number;
  /** Enter → the INSERT handed to the bridge (the page's work before the insert). */
  before: number;
  /** The INSERT handed to the bridge → its answer handled by the page. */
  insert: number;
  /** The answer → the message (the page's work after the insert). */
  after: number;
  /** The bridge calls of other work sent and not yet answered when the INSERT was sent (their commands). */
  ahead: string[];
}

/**
 * COUNT contacts back to back; `prefix` keeps the call signs of each series
 * apart. The bridge's requests (a call handed to the host, its answer) time
 * the INSERT inside each contact, so that each sample says where its time
 * went.
 */
async function enterToSaved(app: App, prefix: string): Promise<EnterSample[]> {
  const samples = await app.driver.executeAsyncScript<EnterSample[] | { error: string }>(
    `const [count, prefix] = arguments; const done = arguments[arguments.length - 1];
    (async () => {
      ${TYPE_CALLSIGN_JS}
      const field = document.getElementById('qso-cazador');
      const msg = document.getElementById('qso-msg');
      const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
      // Every bridge call is a fetch of the bridge's address; watching
      // window.fetch sees each call handed to the host and its answer.
      const BRIDGE = 'app://localhost/.bridge';
      const open = new Map();
      let nextCall = 1;
      const commandOf = (body) => {
        const found = /"command":"([^"]*)"(?:.*?"query":"([^"]{0,48}))?/.exec(body);
        return found ? found[1] + (found[2] ? ' ' + found[2] : '') : '?';
      };
      let insert = null;
      const realFetch = window.fetch;
      window.fetch = function (url, init) {
        const sent = realFetch.call(this, url, init);
        if (url !== BRIDGE) return sent;
        const body = String(init && init.body);
        const id = nextCall++;
        if (insert && insert.id === null && body.includes('INSERT INTO qsos_local')) {
          insert.id = id; insert.sent = performance.now(); insert.ahead = [...open.values()];
        }
        open.set(id, commandOf(body));
        const answered = () => {
          open.delete(id);
          if (insert && insert.id === id) insert.answered = performance.now();
        };
        sent.then(answered, answered);
        return sent;
      };
      const samples = [];
      try {
        for (let i = 0; i < count; i += 1) {
          typeCallsign(field, prefix + letters[i % 26] + letters[Math.floor(i / 26) % 26]);
          const shown = new Promise((resolve) => {
            const observer = new MutationObserver(() => {
              if (msg.textContent.startsWith('Guardado localmente')) { observer.disconnect(); resolve(performance.now()); }
            });
            observer.observe(msg, { childList: true, characterData: true, subtree: true });
          });
          insert = { id: null, sent: NaN, answered: NaN, ahead: [] };
          const t0 = performance.now();
          field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
          const t1 = await shown;
          samples.push({ total: t1 - t0, before: insert.sent - t0, insert: insert.answered - insert.sent, after: t1 - insert.answered, ahead: insert.ahead });
        }
      } finally {
        window.fetch = realFetch;
      }
      return samples;
    })().then(done, (e) => done({ error: String(e) }));`,
    COUNT,
    prefix,
  );
  if (!Array.isArray(samples)) throw new Error(samples.error);
  return samples;
}

/** Where the time of a series went: median and p99 of each part, and which other work was ahead of the INSERT. */
function breakdown(samples: readonly EnterSample[]): string {
  const part = (name: string, values: number[]): string => {
    const known = values.filter((v) => Number.isFinite(v));
    return known.length === 0 ? `${name} n/a` : `${name} ${median(known).toFixed(2)}/${p99(known).toFixed(2)}`;
  };
  const slowest = [...samples].sort((a, b) => b.total - a.total).slice(0, 3);
  const worst = slowest
    .map((s) => `${s.total.toFixed(1)}=${s.before.toFixed(1)}+${s.insert.toFixed(1)}+${s.after.toFixed(1)}`)
    .join(', ');
  const commands = new Map<string, number>();
  for (const s of samples) for (const c of s.ahead) commands.set(c, (commands.get(c) ?? 0) + 1);
  const ahead =
    [...commands]
      .sort((a, b) => b[1] - a[1])
      .map(([c, n]) => `${c} ×${n}`)
      .join('; ') || 'none';
  return [
    `  median/p99 ms: ${part(
      'before the INSERT',
      samples.map((s) => s.before),
    )}, ${part(
      'INSERT round trip',
      samples.map((s) => s.insert),
    )}, ${part(
      'after its answer',
      samples.map((s) => s.after),
    )}`,
    `  slowest (before+insert+after): ${worst}`,
    `  other bridge calls unanswered when the INSERT was sent: ${samples.filter((s) => s.ahead.length > 0).length}/${samples.length} contacts (${ahead})`,
  ].join('\n');
}

/** "Abrir logger" → the logger's first frame drawn, once per newly started app (the first opening of its run). */
async function loggerOpenTimes(server: DriverServer): Promise<number[]> {
  const times: number[] = [];
  for (let run = 0; run < OPEN_RUNS; run += 1) {
    const app = await App.launch(server);
    try {
      await signIn(app, DEMO_EMAIL, DEMO_PASSWORD);
      await answerConsent(app, false);
      // The operator reads the drawn list, not the "Cargando…" line before it.
      await waitFor('the activation cards', () =>
        app.driver.executeScript<boolean>(`return document.querySelector('.activacion-card') !== null`),
      );
      await new Promise((r) => setTimeout(r, READING_MS));
      times.push(await timeLoggerOpen(app, () => openActivation(app, RUNNING_ACTIVATION.id)));
    } finally {
      await app.close().catch(() => undefined);
    }
  }
  return times;
}

async function main(): Promise<void> {
  const cloud = await startProfileCloud();
  const server = await DriverServer.start();
  let app: App | undefined;
  try {
    const opens = await loggerOpenTimes(server);
    app = await App.launch(server);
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
    const floor = await queueInsertFloor(app, COUNT, 'SSB');

    const a = summary(
      'Enter → "Guardado localmente", healthy link',
      healthy.map((s) => s.total),
    );
    const b = summary(
      `Enter → "Guardado localmente", every cloud request ${SLOW_LINK_MS / 1000} s`,
      slow.map((s) => s.total),
    );
    const f = summary('floor: the same INSERT through the bridge alone', floor);
    console.log(`${COUNT} QSOs back to back`);
    console.log(a.line);
    console.log(breakdown(healthy));
    console.log(b.line);
    console.log(breakdown(slow));
    console.log(f.line);
    console.log(
      `"Abrir logger" → the logger's first frame drawn, first opening of ${OPEN_RUNS} runs: ${opens.map((t) => t.toFixed(0)).join(', ')} ms`,
    );
    recordFigure({
      name: 'logger_open_frame',
      label: `"Abrir logger" → the logger's first frame drawn, the run's first opening (median of ${OPEN_RUNS} runs, ${READING_MS / 1000} s on the activation list before)`,
      value: median(opens),
      unit: 'ms',
      floor: null,
    });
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
    await app?.close().catch(() => undefined);
    await server.stop();
    await cloud.stop();
  }
}

void withLocks([E2E_LOCK], main).catch((e) => {
  console.error(e);
  process.exitCode = 1;
});

// Benchmarks of the host (not tests: they print figures and assert nothing).
// Run by scripts/bench, which builds what is needed and runs this under Xvfb;
// alone:
//
//   xvfb-run -a npx vite-node --config vitest.config.ts bench/host_bench.ts
//
// Environment: VARLUNE_APP_BIN (default build/varlune-logger),
// VARLUNE_MINIMAL_HOST (the floor program built from bench/startup/minimal_host.c,
// default build/bench/minimal_host),
// VARLUNE_BENCH_BIN (folder holding bench_cat_poll and bench_sql_select, default build/bench),
// VARLUNE_BENCH_LAUNCHES (start-up launches of each program, default 9),
// VARLUNE_BENCH_CALLS (calls per bridge figure, default 1000),
// VARLUNE_BENCH_PARTS (which parts, default "startup,bridge,cat").
//
// 1. Start-up and memory: varlune-logger beside the minimal WebKitGTK host
//    (startup_ready, memory_peak, memory_pss).
// 2. Bridge round trip: `app.version` (bridge_app_version), and `sql.select`
//    of one row by key beside the same call made in C++ without WebKit
//    (bridge_sql_select, from bench_sql_select).
// 3. CAT poll: `get_cat_data` through the bridge with the real rigctld -m 1
//    beside the C++ figures of bench_cat_poll (bridge_cat_poll). Takes the
//    end-to-end and rigctld port locks while rigctld runs.
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Builder, type WebDriver } from 'selenium-webdriver';
import { App, DriverServer, REPO_ROOT, processEnded, waitFor } from '../tests/e2e/harness';
import { median, p99, recordFigure } from './figures';
import { E2E_LOCK, RIGCTLD_LOCK, withLocks } from './portLocks';
import { processTree } from './procMemory';

const APP_BIN = process.env.VARLUNE_APP_BIN ?? path.join(REPO_ROOT, 'build', 'varlune-logger');
const MINIMAL_HOST = process.env.VARLUNE_MINIMAL_HOST ?? path.join(REPO_ROOT, 'build', 'bench', 'minimal_host');
const BENCH_BIN = process.env.VARLUNE_BENCH_BIN ?? path.join(REPO_ROOT, 'build', 'bench');
// Nine: one launch of either program moves by up to 250 ms, and the median
// of five moved the start-up ratio between 1.11 and 1.32 from run to run.
const LAUNCHES = Number(process.env.VARLUNE_BENCH_LAUNCHES ?? 9);
const CALLS = Number(process.env.VARLUNE_BENCH_CALLS ?? 1000);
const PARTS = new Set((process.env.VARLUNE_BENCH_PARTS ?? 'startup,bridge,cat').split(','));
/** Time each program is left alone after its ready marker before its memory is read. */
const SETTLE_MS = 2000;
/** Pause between two asks for the ready marker (asking nonstop would take CPU from the start-up it measures). */
const POLL_MS = 10;

// ---------------------------------------------------------------- figures

const us = (ms: number): string => `${(ms * 1000).toFixed(0)} µs`;
const mib = (kib: number): string => `${(kib / 1024).toFixed(1)} MiB`;

// ---------------------------------------------------------------- processes

// ---------------------------------------------------------------- 1. start-up

interface Launch {
  /** When the WebDriver session was there, from process start. */
  sessionMs: number;
  readyMs: number;
  peakKib: number;
  rssKib: number;
  pssKib: number;
  processes: string;
  /** The page's own timeline: its navigation start from process start, then ms from there. */
  timeline: string;
}

/**
 * The page's own timeline, read in the page: when its navigation started
 * (wall clock, to set beside the process start) and, in ms from there, the
 * document received, the DOM parsed, the bundle's first statement, the start
 * of startApp (the bundle evaluated) and the app's ready mark, where the page
 * sets them, and the first contentful paint. When the sign-in form is painted
 * before the bundle runs, the bundle waits for that paint (~40 ms here).
 */
const TIMELINE_JS = `const nav = performance.getEntriesByType('navigation')[0];
  const ready = performance.getEntriesByName('app-ready')[0];
  const f = (v) => (v === undefined ? '-' : v.toFixed(0));
  const m = (n) => f(performance.getEntriesByName(n)[0]?.startTime);
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  return { origin: performance.timeOrigin, text: nav ? 'doc ' + f(nav.responseEnd) + ' dom ' + f(nav.domInteractive) + ' script ' + m('script-start') + ' startApp ' + m('start-app') + ' ready ' + f(ready?.startTime) + ' first paint ' + f(paint?.startTime) : '' };`;

/**
 * How start-up is measured, the same way for both programs: WebKitWebDriver
 * starts each through a small wrapper script that gives it fresh, empty data
 * folders, writes its own process id and the wall clock in nanoseconds, and
 * execs the program with --automation. "Process start" is that instant. Once
 * the WebDriver session exists, this side asks the page for the ready marker
 * (data-app-ready="true" on <html>) every POLL_MS; "ready" is the wall clock
 * when the first answer says yes. The loop's step (POLL_MS plus one
 * executeScript, a few ms) bounds the error; WebDriver's session set-up is
 * inside both figures alike (its end is printed as "session"). The other
 * methods considered (a log line of the app, a stdout line of the floor) would
 * not measure the two programs to the same event. Memory: SETTLE_MS after ready, the peak resident size each process
 * reached so far (VmHWM) summed over the program and all its descendants
 * (WebKit's web and network processes); RSS summed at that moment beside it,
 * and PSS summed (shared library pages split between the processes that map
 * them, so WebKit's libraries are not counted three times; other programs on
 * the machine that map the same libraries lower it, so it moves between runs).
 */
async function launchTimed(server: DriverServer, binary: string, browserName: string): Promise<Launch> {
  const root = mkdtempSync(path.join(tmpdir(), 'varlune-bench-start-'));
  const pidFile = path.join(root, 'pid');
  const startFile = path.join(root, 'start');
  const wrapper = path.join(root, 'launch.sh');
  writeFileSync(
    wrapper,
    [
      '#!/bin/sh',
      `date +%s%N > '${startFile}'`,
      `export XDG_DATA_HOME='${root}/data' XDG_CONFIG_HOME='${root}/config' XDG_CACHE_HOME='${root}/cache'`,
      // No GPU under Xvfb: both render in software.
      'export WEBKIT_DISABLE_DMABUF_RENDERER=1',
      `echo $$ > '${pidFile}'`,
      `exec '${binary}' "$@"`,
      '',
    ].join('\n'),
  );
  chmodSync(wrapper, 0o755);

  let driver: WebDriver | undefined;
  let pid: number | null = null;
  try {
    driver = await new Builder()
      .usingServer(server.url)
      .withCapabilities({ browserName, 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } })
      .build();
    const sessionAt = Date.now();
    const deadline = Date.now() + 60000;
    let readyAt = 0;
    while (readyAt === 0) {
      const ready = await driver.executeScript<boolean>('return document.documentElement.dataset.appReady === "true"');
      if (ready) readyAt = Date.now();
      else if (Date.now() > deadline) throw new Error(`${browserName}: no ready marker`);
      else await new Promise((r) => setTimeout(r, POLL_MS));
    }
    const startedAt = Number(BigInt(readFileSync(startFile, 'utf8').trim()) / 1000000n);
    pid = Number(readFileSync(pidFile, 'utf8').trim());
    const page = await driver.executeScript<{ origin: number; text: string }>(TIMELINE_JS);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const tree = processTree(pid);
    return {
      sessionMs: sessionAt - startedAt,
      readyMs: readyAt - startedAt,
      peakKib: tree.reduce((a, p) => a + p.hwmKib, 0),
      rssKib: tree.reduce((a, p) => a + p.rssKib, 0),
      pssKib: tree.reduce((a, p) => a + p.pssKib, 0),
      // Each process with its own RSS / PSS, to see which one grew.
      timeline: `navigation at ${(page.origin - startedAt).toFixed(0)}, then ${page.text}`,
      processes: tree.map((p) => `${p.name} ${mib(p.rssKib)} / ${mib(p.pssKib)}`).join(', '),
    };
  } finally {
    try {
      await driver?.quit();
    } catch {
      // the session may be gone with the process
    }
    if (pid === null && existsSync(pidFile)) pid = Number(readFileSync(pidFile, 'utf8').trim());
    if (pid !== null) {
      const stopped = pid;
      try {
        await waitFor('the program to exit', () => processEnded(stopped), 15000);
      } catch {
        process.kill(stopped, 'SIGKILL');
      }
    }
    rmSync(root, { recursive: true, force: true });
  }
}

async function benchStartup(server: DriverServer): Promise<void> {
  const programs = [
    { label: 'varlune-logger', binary: APP_BIN, browserName: 'varlune-logger', runs: [] as Launch[] },
    {
      label: 'minimal WebKitGTK host',
      binary: MINIMAL_HOST,
      browserName: 'varlune-minimal-host',
      runs: [] as Launch[],
    },
  ];
  // One launch of each first, not counted (files into the page cache), then
  // the launches alternate so that both see the same machine load.
  for (const p of programs) await launchTimed(server, p.binary, p.browserName);
  for (let i = 0; i < LAUNCHES; i++) {
    for (const p of programs) {
      const run = await launchTimed(server, p.binary, p.browserName);
      p.runs.push(run);
      console.log(
        `  ${p.label.padEnd(24)} session ${run.sessionMs.toFixed(0).padStart(5)} ms   ready ${run.readyMs.toFixed(0).padStart(5)} ms   peak ${mib(run.peakKib)}   rss ${mib(run.rssKib)}   pss ${mib(run.pssKib)}   [${run.processes}]   page: ${run.timeline} ms`,
      );
    }
  }
  const [app, floor] = programs as [(typeof programs)[0], (typeof programs)[0]];
  const readyApp = median(app.runs.map((r) => r.readyMs));
  const readyFloor = median(floor.runs.map((r) => r.readyMs));
  const peakApp = median(app.runs.map((r) => r.peakKib));
  const peakFloor = median(floor.runs.map((r) => r.peakKib));
  const pssApp = median(app.runs.map((r) => r.pssKib));
  const pssFloor = median(floor.runs.map((r) => r.pssKib));
  const floorLabel = 'minimal GTK 3 + WebKitGTK host';
  recordFigure({
    name: 'startup_ready',
    label: `start-up to the page's ready marker (median of ${LAUNCHES} launches, under Xvfb via WebDriver)`,
    value: readyApp,
    unit: 'ms',
    floor: readyFloor,
    floorLabel,
  });
  recordFigure({
    name: 'memory_peak',
    label: `peak memory, VmHWM summed over host + WebKit processes (median of ${LAUNCHES})`,
    value: peakApp / 1024,
    unit: 'MiB',
    floor: peakFloor / 1024,
    floorLabel,
  });
  recordFigure({
    name: 'memory_pss',
    label: `memory of host + WebKit processes, PSS summed ${SETTLE_MS / 1000} s after ready (median of ${LAUNCHES})`,
    value: pssApp / 1024,
    unit: 'MiB',
    floor: pssFloor / 1024,
    floorLabel,
  });
}

// ---------------------------------------------------------------- 2. bridge

/** Consecutive calls timed as one group (see timeInvokes). */
const GROUP = 10;

interface Timings {
  /** Per-call time of each group of GROUP consecutive calls (the group's time over GROUP), in ms. */
  groups: number[];
  /** All calls' time over their count, in ms. */
  mean: number;
}

/**
 * Times `count` awaited invokes inside the page with performance.now(), one
 * after the other as the page makes them. WebKit gives pages a clock with
 * 1 ms steps (performance.now() is coarsened), too coarse for one call of a
 * fraction of a millisecond, so the calls are timed in groups of GROUP
 * consecutive calls: each group's time over GROUP is one sample (its step is
 * then 0.1 ms, and the phase of the clock averages out over the groups). The
 * median and p99 below are those of these samples: the p99 of single calls is
 * higher than that of groups. (Timing single calls against the clock's edges
 * by spinning on performance.now() was tried and discarded: on this shared
 * 2-core machine the spinning page is scheduled later and the figures grew
 * about twofold.) Arguments are built per call by `argsJs`, a function of
 * the call's index.
 */
async function timeInvokes(app: App, command: string, argsJs: string, count: number): Promise<Timings> {
  return app.evalAsync<Timings>(
    `const [command, count, group] = a;
     const argsFor = ${argsJs};
     const host = window.varluneHost;
     for (let i = 0; i < 50; i++) await host.invoke(command, argsFor(i)); // warm-up, not counted
     const groups = [];
     const first = performance.now();
     for (let i = 0; i < count; i += group) {
       const t0 = performance.now();
       for (let k = i; k < i + group; k++) await host.invoke(command, argsFor(k));
       groups.push((performance.now() - t0) / group);
     }
     return { groups, mean: (performance.now() - first) / count };`,
    command,
    count,
    GROUP,
  );
}

function describeTimings(label: string, t: Timings): void {
  console.log(
    `  ${label.padEnd(34)} median ${us(median(t.groups)).padStart(8)}   p99 ${us(p99(t.groups)).padStart(8)}   mean ${us(t.mean).padStart(8)}   (per call, groups of ${GROUP})`,
  );
}

function figureOf(t: Timings): string {
  return `median ${us(median(t.groups))}, p99 ${us(p99(t.groups))}, mean ${us(t.mean)}`;
}

// Keep these alike with bench/bench_sql_select.cpp.
const CREATE_TABLE =
  'CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, indicativo TEXT NOT NULL, frecuencia REAL NOT NULL, modo TEXT NOT NULL, payload TEXT NOT NULL)';
const FILL_TABLE =
  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) INSERT INTO bench_rows SELECT i, 'QZ' || i || 'ABC', 14.074 + i / 1000.0, 'FT8', printf('%0200d', i) FROM n";
const SELECT_ONE = 'SELECT * FROM bench_rows WHERE id = $1';

function runProgram(file: string, args: string[]): string {
  const r = spawnSync(file, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${file} failed (${r.status}): ${r.stderr}${r.stdout}`);
  process.stdout.write(r.stdout.replace(/^/gm, '  '));
  return r.stdout;
}

/** Median and p99 in µs from a C++ benchmark's line that starts with `label`. */
function cppFigures(output: string, label: string): { median: number; p99: number } {
  const line = output.split('\n').find((l) => l.trim().startsWith(label));
  const m = line && /median\s+([\d.]+) us\s+p99\s+([\d.]+) us/.exec(line);
  if (!m) throw new Error(`no figures for "${label}" in:\n${output}`);
  return { median: Number(m[1]) / 1000, p99: Number(m[2]) / 1000 };
}

async function benchBridge(server: DriverServer): Promise<void> {
  const app = await App.launch(server);
  let version: Timings;
  let select: Timings;
  try {
    version = await timeInvokes(app, 'app.version', '() => ({})', CALLS);
    describeTimings('app.version through the bridge', version);

    const db = 'sqlite:bench-bridge.db';
    for (const [command, args] of [
      ['sql.load', { db }],
      ['sql.execute', { db, query: CREATE_TABLE, values: [] }],
      ['sql.execute', { db, query: FILL_TABLE, values: [] }],
    ] as const) {
      const r = await app.invoke(command, args);
      if (!r.ok) throw new Error(`${command}: ${r.error}`);
    }
    const check = await app.invoke('sql.select', { db, query: SELECT_ONE, values: [500] });
    if (!check.ok || (check.value as unknown[]).length !== 1) throw new Error(`sql.select: ${JSON.stringify(check)}`);
    select = await timeInvokes(
      app,
      'sql.select',
      `(i) => ({ db: ${JSON.stringify(db)}, query: ${JSON.stringify(SELECT_ONE)}, values: [(i * 7919) % 1000 + 1] })`,
      CALLS,
    );
    describeTimings('sql.select through the bridge', select);
  } finally {
    await app.close();
  }
  const cpp = runProgram(path.join(BENCH_BIN, 'bench_sql_select'), [String(CALLS)]);
  const dispatched = cppFigures(cpp, 'Dispatcher, worker pool');
  const service = cppFigures(cpp, 'SqlService::select');
  const bare = cppFigures(cpp, 'bare SQLite');

  console.log(`  app.version: ${figureOf(version)}; sql.select: ${figureOf(select)}`);
  console.log(
    `  sql.select in C++ without WebKit: through the Dispatcher ${us(dispatched.median)} (p99 ${us(dispatched.p99)}); SqlService alone ${us(service.median)} (p99 ${us(service.p99)}); bare SQLite ${us(bare.median)} (p99 ${us(bare.p99)})`,
  );
  recordFigure({
    name: 'bridge_app_version',
    label: `bridge round trip, \`app.version\` from the page, median per call (${CALLS} awaited invokes in groups of ${GROUP})`,
    value: median(version.groups) * 1000,
    unit: 'µs',
    floor: null,
  });
  recordFigure({
    name: 'bridge_sql_select',
    label: `\`sql.select\` of one row by key (1000-row table) from the page, median per call (${CALLS} invokes in groups of ${GROUP})`,
    value: median(select.groups) * 1000,
    unit: 'µs',
    floor: dispatched.median * 1000,
    floorLabel: 'the same call in C++ through the Dispatcher, without WebKit',
  });
}

// ---------------------------------------------------------------- 3. CAT poll

async function benchCat(server: DriverServer): Promise<void> {
  const { polls, cpp } = await withLocks([E2E_LOCK, RIGCTLD_LOCK], async () => {
    const cpp = runProgram(path.join(BENCH_BIN, 'bench_cat_poll'), [String(CALLS)]);
    const app = await App.launch(server);
    try {
      // The command checks nothing about the port at connect time; rigctld's
      // dummy model needs no device, but the name has to exist.
      const connected = await app.invoke('connect', { comPort: '/dev/null', rigModel: '1', baud: '9600' });
      if (!connected.ok) throw new Error(`connect: ${connected.error}`);
      try {
        const polls = await timeInvokes(app, 'get_cat_data', '() => ({})', CALLS);
        describeTimings('get_cat_data through the bridge', polls);
        return { polls, cpp };
      } finally {
        await app.invoke('disconnect', { motivo: 'fin del benchmark' });
      }
    } finally {
      await app.close();
    }
  });
  const api = cppFigures(cpp, 'get_cat_data (C++ API)');
  const direct = cppFigures(cpp, 'direct TCP client');
  console.log(
    `  get_cat_data: ${figureOf(polls)}; C++ API ${us(api.median)}, p99 ${us(api.p99)}; direct TCP ${us(direct.median)}`,
  );
  recordFigure({
    name: 'bridge_cat_poll',
    label: `\`get_cat_data\` from the page against \`rigctld -m 1\`, median per call (${CALLS} polls in groups of ${GROUP})`,
    value: median(polls.groups) * 1000,
    unit: 'µs',
    floor: api.median * 1000,
    floorLabel: 'the same poll through the C++ API',
  });
}

// ---------------------------------------------------------------- main

async function main(): Promise<void> {
  for (const file of [
    APP_BIN,
    MINIMAL_HOST,
    path.join(BENCH_BIN, 'bench_sql_select'),
    path.join(BENCH_BIN, 'bench_cat_poll'),
  ]) {
    if (!existsSync(file)) throw new Error(`missing ${file} (scripts/bench builds it)`);
  }
  const server = await DriverServer.start();
  try {
    if (PARTS.has('startup')) {
      console.log('1. start-up and memory');
      await benchStartup(server);
    }
    if (PARTS.has('bridge')) {
      console.log('2. bridge round trip');
      await benchBridge(server);
    }
    if (PARTS.has('cat')) {
      console.log('3. CAT poll through the bridge');
      await benchCat(server);
    }
  } finally {
    await server.stop();
  }
}

main().then(
  () => process.exit(0),
  (e: unknown) => {
    console.error(e);
    process.exit(1);
  },
);

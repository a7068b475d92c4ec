// Benchmark: reading and normalising the largest ADIF text the reader accepts
// (50 000 records, just under 10 MiB), side by side with adif-parser-ts, a
// published ADIF parser, on the same text in the same run.
//
// Run from the repository root:
//   npm run -s bench:adif
// which bundles this file with esbuild, as the page is bundled for the app,
// and runs it on plain Node. (Under vite-node every call between modules goes
// through its module wrapper, which slows our reader and not the published
// parser.)
//
// Prints the median and best CPU time of each, and the ratio of theirs to ours,
// and records the medians as the figures adif_cold (a full collection before
// each run) and adif_warm (the heap as the previous run left it), with
// adif-parser-ts as the floor: a ratio of 0.50 means twice as fast as it.

import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { AdifParser } from 'adif-parser-ts';
import { ADIF_MAX_CHARS, ADIF_MAX_RECORDS, parseAdif } from '../page/adif/reader';
import { median, recordFigure } from './figures';

const HEADER = 'Benchmark log\r\n<ADIF_VER:5>3.1.4\r\n<PROGRAMID:9>BenchGen\r\n<EOH>\r\n';

const field = (name: string, value: string): string => `<${name}:${value.length}>${value}`;

// Rows in the shapes different loggers write: upper- and lower-case tags,
// compact and loose dates and times, decimal commas, sideband modes, no band.
function recordText(i: number): string {
  const call = `LU${i % 10}${String.fromCharCode(65 + (i % 26))}${String.fromCharCode(65 + ((i >> 5) % 26))}`;
  const minute = String(i % 60).padStart(2, '0');
  const hour = String(10 + (i % 8)).padStart(2, '0');
  switch (i % 4) {
    case 0:
      return [
        field('CALL', call),
        field('QSO_DATE', '20240501'),
        field('TIME_ON', `${hour}${minute}00`),
        field('BAND', '20M'),
        field('MODE', 'SSB'),
        field('FREQ', '14.250'),
        field('RST_SENT', '59'),
        field('RST_RCVD', '57'),
        field('STATION_CALLSIGN', 'LU9VAR'),
        field('NAME', 'José Pérez'),
      ].join(' ');
    case 1:
      return [
        field('call', call.toLowerCase()),
        field('qso_date', '2024-05-01'),
        field('time_on', `${hour}:${minute}`),
        field('mode', 'usb'),
        field('freq', '7,155'),
        field('operator', 'lu2op'),
        field('name', 'Ana'),
      ].join(' ');
    case 2:
      return [
        field('CALL', call),
        field('QSO_DATE', '20240501'),
        field('TIME_ON', `${hour}${minute}`),
        field('SUBMODE', 'FT8'),
        field('FREQ', '14.074000'),
        field('RST_SENT', '-10'),
        field('RST_RCVD', '-12'),
        field('GRIDSQUARE', 'GF05'),
        field('MY_CALL', 'LU9VAR'),
      ].join(' ');
    default:
      return [
        field('CALL', call),
        field('QSO_DATE', '25/12/2024'),
        field('TIME_ON', `${hour}${minute}30`),
        field('BAND', '40m'),
        field('MODE', 'CW'),
        field('FREQ', '7.0235'),
        field('CQZ', '13'),
        field('COUNTRY', 'Argentina'),
      ].join(' ');
  }
}

/** 50 000 records padded with a comment so that the whole text just fits the size limit. */
function largestText(): string {
  const perRecord = Math.floor((ADIF_MAX_CHARS - HEADER.length) / ADIF_MAX_RECORDS);
  const parts: string[] = [HEADER];
  for (let i = 0; i < ADIF_MAX_RECORDS; i += 1) {
    const base = recordText(i) + ' ';
    const tail = ' <EOR>\r\n';
    // Room left for "<COMMENT:n>" and its n characters.
    const room = perRecord - base.length - tail.length;
    const comment = 'x'.repeat(Math.max(0, room - '<COMMENT:>'.length - String(room).length));
    parts.push(base + field('COMMENT', comment) + tail);
  }
  return parts.join('');
}

// Two series. In the first, a full collection runs before each timed run, so
// that neither parser pays for the garbage the other left behind; the heap then
// starts small and each run also pays for growing it again. In the second the
// heap stays as the previous run left it, as in a page that has been working a
// while; the order alternates, so each parser collects the other's garbage
// about as often.
setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc') as () => void;

/**
 * CPU time of one run in ms (user + system of this process, the engine's
 * collector threads included). The machine is shared, so wall-clock time would
 * mostly measure the other processes.
 */
function time(run: () => unknown, collectFirst: boolean): number {
  if (collectFirst) collectGarbage();
  const start = process.cpuUsage();
  run();
  const used = process.cpuUsage(start);
  return (used.user + used.system) / 1000;
}

const text = largestText();
const ours = parseAdif(text);
const theirs = AdifParser.parseAdi(text);
if (ours.records.length !== ADIF_MAX_RECORDS || ours.descartados.length !== 0) {
  throw new Error(`unexpected parse: ${ours.records.length} records, ${ours.descartados.length} discards`);
}
if ((theirs.records?.length ?? 0) !== ADIF_MAX_RECORDS) {
  throw new Error(`adif-parser-ts read ${theirs.records?.length ?? 0} records`);
}

const ROUNDS = 15;

function series(name: string, title: string, collectFirst: boolean): void {
  const oursMs: number[] = [];
  const theirsMs: number[] = [];
  const runOurs = (): void => void oursMs.push(time(() => parseAdif(text), collectFirst));
  const runTheirs = (): void => void theirsMs.push(time(() => AdifParser.parseAdi(text), collectFirst));
  for (let round = 0; round < ROUNDS; round += 1) {
    // Alternate the order so that neither always runs on a warmer heap.
    if (round % 2 === 0) {
      runOurs();
      runTheirs();
    } else {
      runTheirs();
      runOurs();
    }
  }
  const oursMedian = median(oursMs);
  const theirsMedian = median(theirsMs);
  const oursBest = Math.min(...oursMs);
  const theirsBest = Math.min(...theirsMs);
  console.log(`${title}:`);
  console.log(`  parseAdif (read + normalise): median ${oursMedian.toFixed(1)} ms, best ${oursBest.toFixed(1)} ms`);
  console.log(`  adif-parser-ts (read only):   median ${theirsMedian.toFixed(1)} ms, best ${theirsBest.toFixed(1)} ms`);
  console.log(
    `  ratio adif-parser-ts / parseAdif: ${(theirsMedian / oursMedian).toFixed(2)}x by medians, ` +
      `${(theirsBest / oursBest).toFixed(2)}x by best runs`,
  );
  recordFigure({
    name,
    label: `ADIF read + normalise, 50 000 records (10 MiB), ${title}, median CPU time`,
    value: oursMedian,
    unit: 'ms',
    floor: theirsMedian,
    floorLabel: 'adif-parser-ts reading only',
  });
}

console.log(`text: ${text.length} UTF-16 code units, ${ADIF_MAX_RECORDS} records; ${ROUNDS} rounds each, CPU time`);
series('adif_cold', 'after a full collection before each run', true);
series('adif_warm', 'on the heap as the previous run left it', false);

// The end of scripts/bench: the figures one run recorded (JSON lines, see
// figures.ts) as one table of figure, value, floor and ratio, and as
// build/bench/results.json: {"name": {"value", "unit", "floor", "ratio"}}.
//
//   node bench/report.ts FIGURES_FILE RESULTS_JSON [failed benchmark …]
//
// (run with vite-node by scripts/bench). A benchmark that failed is named
// under the table; its figures are simply missing.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { formatValue, ratioOf, type Figure } from './figures';

const [figuresFile, resultsFile, ...failed] = process.argv.slice(2);
if (!figuresFile || !resultsFile) {
  console.error('usage: report.ts FIGURES_FILE RESULTS_JSON [failed …]');
  process.exit(2);
}

let lines: string[] = [];
try {
  lines = readFileSync(figuresFile, 'utf8').split('\n');
} catch {
  // no benchmark recorded anything
}
const figures = new Map<string, Figure>();
for (const line of lines) {
  if (line.trim() === '') continue;
  const figure = JSON.parse(line) as Figure;
  figures.set(figure.name, figure); // a later measurement of the same name wins
}

const results: Record<string, { value: number; unit: string; floor: number | null; ratio: number | null }> = {};
const rows: string[][] = [];
for (const f of figures.values()) {
  const ratio = ratioOf(f);
  results[f.name] = { value: f.value, unit: f.unit, floor: f.floor, ratio };
  rows.push([
    `${f.label} (\`${f.name}\`)`,
    `${formatValue(f.value)} ${f.unit}`,
    f.floor === null ? '—' : `${formatValue(f.floor)} ${f.unit}${f.floorLabel ? `: ${f.floorLabel}` : ''}`,
    ratio === null ? '—' : ratio.toFixed(2),
  ]);
}

mkdirSync(path.dirname(resultsFile), { recursive: true });
writeFileSync(resultsFile, `${JSON.stringify(results, null, 2)}\n`);

console.log('\n| Figure | Value | Floor in the same run | Ratio |\n|---|---|---|---|');
for (const row of rows) console.log(`| ${row.join(' | ')} |`);
console.log(`\n${figures.size} figures written to ${resultsFile}`);
if (failed.length > 0) console.log(`benchmarks that failed (their figures are missing): ${failed.join(', ')}`);

// The figures of the benchmarks, in one shape, and the statistics they share.
//
// A benchmark measures its figure and, in the same run, its floor (the least
// the same work can cost: a bare SQL statement, a minimal WebKitGTK host, a
// published parser), and calls recordFigure. The figure is printed at once
// and, when VARLUNE_BENCH_FIGURES names a file (scripts/bench sets it), added
// to that file as one JSON line; bench/report.ts turns the lines of one run
// into the table and build/bench/results.json. A benchmark asserts nothing.
import { appendFileSync } from 'node:fs';

export interface Figure {
  /** Key in results.json: lower case words joined by "_" (startup_ready, adif_cold). */
  name: string;
  /** What the figure is, for the table. */
  label: string;
  value: number;
  unit: string;
  /** The floor measured in the same run, in the same unit; null when the figure has none. */
  floor: number | null;
  /** What the floor is, for the table. */
  floorLabel?: string;
}

export const FIGURES_ENV = 'VARLUNE_BENCH_FIGURES';

/** value / floor, or null without a floor. */
export function ratioOf(figure: Pick<Figure, 'value' | 'floor'>): number | null {
  return figure.floor === null || figure.floor === 0 ? null : figure.value / figure.floor;
}

/** A value as the table prints it: three significant digits, no exponent. */
export function formatValue(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  const abs = Math.abs(value);
  if (abs >= 100 || Number.isInteger(value)) return value.toFixed(0);
  if (abs >= 10) return value.toFixed(1);
  if (abs >= 1) return value.toFixed(2);
  return value.toPrecision(3);
}

export function recordFigure(figure: Figure): void {
  const ratio = ratioOf(figure);
  const floor =
    figure.floor === null
      ? ''
      : `   floor ${formatValue(figure.floor)} ${figure.unit}${figure.floorLabel ? ` (${figure.floorLabel})` : ''}   ratio ${ratio === null ? '—' : ratio.toFixed(2)}`;
  console.log(`  [${figure.name}] ${figure.label}: ${formatValue(figure.value)} ${figure.unit}${floor}`);
  const file = process.env[FIGURES_ENV];
  if (file) appendFileSync(file, `${JSON.stringify(figure)}\n`);
}

/** The sample at floor(q × (n − 1)) of the sorted samples (the rule of bench/summary.hpp). */
export function quantile(samples: readonly number[], q: number): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(q * (sorted.length - 1))]!;
}

export const median = (samples: readonly number[]): number => quantile(samples, 0.5);
export const p99 = (samples: readonly number[]): number => quantile(samples, 0.99);

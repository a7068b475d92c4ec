// Accessibility check of what the real web view shows, with axe-core run
// inside the page. Only serious and critical violations fail a test; each is
// reported with its rule, the offending elements and axe's summary.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { expect } from 'vitest';
import type { App } from './harness';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

interface Violation {
  id: string;
  impact: string | null;
  help: string;
  nodes: Array<{ target: string[]; failureSummary: string }>;
}

/** Runs axe-core on the page as it is now and gives its violations. */
export async function axeViolations(app: App): Promise<Violation[]> {
  const loaded = await app.driver.executeScript<boolean>('return typeof window.axe === "object"');
  if (!loaded) await app.driver.executeScript(axeSource);
  return app.evalAsync<Violation[]>(`
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id, impact: v.impact, help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target.map(String), failureSummary: n.failureSummary || '' })),
    }));`);
}

/** Fails when axe finds a serious or critical violation in what `what` shows. */
export async function expectAccessible(app: App, what: string): Promise<void> {
  const serious = (await axeViolations(app)).filter((v) => v.impact === 'serious' || v.impact === 'critical');
  const report = serious.map(
    (v) =>
      `${v.impact} ${v.id}: ${v.help}\n` +
      v.nodes
        .slice(0, 5)
        .map((n) => `    ${n.target.join(' ')} — ${n.failureSummary.replace(/\n\s*/g, ' ')}`)
        .join('\n'),
  );
  expect(report, `axe-core on ${what}`).toEqual([]);
}

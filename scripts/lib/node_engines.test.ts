// The Node.js check of scripts/setup: the range reader against the forms npm
// ranges take, and the pinned fallback against the lock's own range.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const script = fileURLToPath(new URL('./node_engines.cjs', import.meta.url));
const setup = readFileSync(fileURLToPath(new URL('../setup', import.meta.url)), 'utf8');

function satisfies(version: string, range: string): boolean {
  return spawnSync(process.execPath, [script, 'satisfies', version, range]).status === 0;
}

describe('node_engines.cjs', () => {
  it.each([
    ['v18.20.4', '^20.19.0 || >=22.12.0', false],
    ['v20.18.3', '^20.19.0 || >=22.12.0', false],
    ['v20.19.0', '^20.19.0 || >=22.12.0', true],
    ['v21.7.3', '^20.19.0 || >=22.12.0', false],
    ['v22.11.0', '^20.19.0 || >=22.12.0', false],
    ['v22.12.0', '^20.19.0 || >=22.12.0', true],
    ['v26.1.0', '^20.19.0 || >=22.12.0', true],
    ['v20.3.0', '20.x || 22.x', true],
    ['v23.0.0', '20.x || 22.x', false],
    ['v20.0.0', '>= 20.0.0', true],
    ['v19.9.0', '>= 20', false],
    ['v22.5.0', '>=20 <23', true],
    ['v23.0.0', '>=20 <23', false],
    ['v20.5.1', '~20.5.0', true],
    ['v20.6.0', '~20.5.0', false],
    ['v18.0.0', '*', true],
  ])('%s against "%s" → %s', (version, range, expected) => {
    expect(satisfies(version, range)).toBe(expected);
  });

  it('reads the range the lock states, which package.json states too', () => {
    const range = execFileSync(process.execPath, [script, 'range'], { encoding: 'utf8' }).trim();
    const pkg = JSON.parse(readFileSync(fileURLToPath(new URL('../../package.json', import.meta.url)), 'utf8'));
    expect(range).toBe(pkg.engines.node);
  });

  it("refuses Debian 12's Node.js and accepts the fallback setup installs", () => {
    const range = execFileSync(process.execPath, [script, 'range'], { encoding: 'utf8' }).trim();
    const fallback = /^NODE_FALLBACK_VERSION=(\S+)$/m.exec(setup)?.[1];
    expect(fallback).toBeDefined();
    expect(satisfies('v18.20.4', range)).toBe(false);
    expect(satisfies(`v${fallback}`, range)).toBe(true);
  });
});

// Tells whether a Node.js version satisfies the range that package-lock.json
// states for the project (its root package's "engines.node").
//
//   node scripts/lib/node_engines.cjs range             prints the range
//   node scripts/lib/node_engines.cjs check [VERSION]   exit 0 when VERSION
//                                                       (default: this node)
//                                                       satisfies it, else 1
//
// Written for the forms npm ranges use in "engines" ("^20.19.0 || >=22.12.0",
// ">= 20", "20.x", "<27"), so that it runs on any Node.js old enough to need
// replacing (Debian 12's 18.x) without any npm package.
'use strict';
const fs = require('fs');
const path = require('path');

function parse(version) {
  const m = /^v?(\d+)(?:\.(\d+|x|\*))?(?:\.(\d+|x|\*))?/.exec(version.trim());
  if (!m) throw new Error(`not a version: ${version}`);
  const part = (s) => (s === undefined || s === 'x' || s === '*' ? null : Number(s));
  return [Number(m[1]), part(m[2]), part(m[3])];
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

// One comparator such as "^20.19.0", ">=22.12.0", "20.x" or "*".
function satisfiesComparator(v, comparator) {
  const m = /^(\^|~|>=|<=|>|<|=)?\s*(.+)$/.exec(comparator);
  const op = m[1] ?? '';
  if (m[2] === '*' || m[2] === 'x') return true;
  const want = parse(m[2]);
  const c = compare(v, want);
  switch (op) {
    case '>=':
      return c >= 0;
    case '>':
      return c > 0;
    case '<=':
      return c <= 0;
    case '<':
      return c < 0;
    case '^':
      return c >= 0 && v[0] === want[0];
    case '~':
      return c >= 0 && v[0] === want[0] && (want[1] === null || v[1] === want[1]);
    default:
      // "20", "20.x", "20.19.0": every given part must match.
      return want.every((p, i) => p === null || v[i] === p);
  }
}

function satisfies(version, range) {
  const v = parse(version);
  return range.split('||').some((alternative) => {
    const comparators = alternative
      .trim()
      .replace(/([<>=^~])\s+/g, '$1')
      .split(/\s+/)
      .filter(Boolean);
    return comparators.every((c) => satisfiesComparator(v, c));
  });
}

function lockRange() {
  const lock = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'package-lock.json'), 'utf8'));
  const range = lock.packages?.['']?.engines?.node;
  if (!range) throw new Error('package-lock.json states no engines.node');
  return range;
}

const [command, version] = process.argv.slice(2);
if (command === 'range') {
  console.log(lockRange());
} else if (command === 'check') {
  process.exit(satisfies(version ?? process.version, lockRange()) ? 0 : 1);
} else if (command === 'satisfies') {
  // For the tests of this file: satisfies VERSION RANGE.
  process.exit(satisfies(version, process.argv[4]) ? 0 : 1);
} else {
  console.error('usage: node_engines.cjs range | check [VERSION]');
  process.exit(2);
}

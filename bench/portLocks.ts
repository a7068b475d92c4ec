// The machine-wide locks around the fixed ports that benchmarks share with the
// tests: localcloud on 8787 (the local profile's address, compiled into the
// app) and rigctld on 4532. The end-to-end runs hold /tmp/varlune-e2e.lock for
// their whole run, and the host's rig tests /tmp/varlune-rigctld-4532.lock
// around rigctld; a benchmark that starts either takes the same lock first, in
// that order (the order the end-to-end runs take them), so it never starts a
// server on a port another engineer's run is using.
import { spawn } from 'node:child_process';

export const E2E_LOCK = '/tmp/varlune-e2e.lock';
export const RIGCTLD_LOCK = '/tmp/varlune-rigctld-4532.lock';

/**
 * Waits for the lock file (a `flock` child holds it) and gives the function
 * that releases it. Waiting is announced, since an end-to-end run may hold the
 * lock for many minutes.
 */
export async function holdLock(file: string): Promise<() => Promise<void>> {
  const holder = spawn('flock', ['-n', file, '-c', 'echo locked; exec cat > /dev/null'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let waiting = holder;
  const locked = (child: typeof holder): Promise<boolean> =>
    new Promise((resolve) => {
      child.stdout.on('data', (d: Buffer) => d.toString().includes('locked') && resolve(true));
      child.once('exit', () => resolve(false));
    });
  if (!(await locked(holder))) {
    console.log(`  waiting for ${file} (another run uses the port) …`);
    waiting = spawn('flock', [file, '-c', 'echo locked; exec cat > /dev/null'], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    if (!(await locked(waiting))) throw new Error(`could not take ${file}`);
  }
  const held = waiting;
  return async () => {
    if (held.exitCode !== null) return;
    const ended = new Promise((r) => held.once('exit', r));
    held.stdin.end();
    await ended;
  };
}

/** Runs `work` while holding the given locks, taken in the order given and released in reverse. */
export async function withLocks<T>(files: readonly string[], work: () => Promise<T>): Promise<T> {
  const releases: Array<() => Promise<void>> = [];
  try {
    for (const file of files) releases.push(await holdLock(file));
    return await work();
  } finally {
    for (const release of releases.reverse()) await release();
  }
}

// End-to-end runs share fixed ports (localcloud's 8787 in the local profile,
// rigctld's 4532): one run at a time on a machine. The lock is held by a
// small `flock` child for the whole run and released when it ends.
import { spawn, type ChildProcess } from 'node:child_process';

const LOCK_FILE = '/tmp/varlune-e2e.lock';
let holder: ChildProcess | undefined;

export async function setup(): Promise<void> {
  holder = spawn('flock', ['-w', '3600', LOCK_FILE, '-c', 'echo locked; exec sleep 86400'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    // Its own process group: the sleeping child holds the lock too and must
    // end with it.
    detached: true,
  });
  await new Promise<void>((resolve, reject) => {
    holder!.stdout!.on('data', (chunk: Buffer) => {
      if (chunk.toString().includes('locked')) resolve();
    });
    holder!.once('exit', (code) => reject(new Error(`could not take ${LOCK_FILE} (exit ${code})`)));
  });
}

export async function teardown(): Promise<void> {
  if (holder?.pid !== undefined) {
    try {
      process.kill(-holder.pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
}

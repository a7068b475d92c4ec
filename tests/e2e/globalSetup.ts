// End-to-end runs share fixed ports (localcloud's 8787 in the local profile,
// rigctld's 4532): one run at a time on a machine. The lock is held by a
// small `flock` child for the whole run and released when it ends.
//
// Everything a run writes to the temporary folder (the apps' homes with their
// databases and logs, ADIF files, update folders, localcloud's files) goes
// into one folder of its own, TMPDIR for the test processes and the apps they
// start, removed when the run ends: about 40 MB a run that would otherwise
// pile up in /tmp. VARLUNE_KEEP_E2E_FILES=1 keeps it (its path is printed).
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const LOCK_FILE = '/tmp/varlune-e2e.lock';
let holder: ChildProcess | undefined;
let runFolder: string | undefined;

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
  runFolder = mkdtempSync(path.join(tmpdir(), 'varlune-e2e-run-'));
  process.env.TMPDIR = runFolder;
  if (process.env.VARLUNE_KEEP_E2E_FILES) console.log(`end-to-end files kept in ${runFolder}`);
}

export async function teardown(): Promise<void> {
  if (runFolder !== undefined && !process.env.VARLUNE_KEEP_E2E_FILES) {
    rmSync(runFolder, { recursive: true, force: true });
  }
  if (holder?.pid !== undefined) {
    try {
      process.kill(-holder.pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
}

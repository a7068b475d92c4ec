// The per-file test hooks of the end-to-end tests. Kept apart from the
// harness, which benchmarks also use outside a Vitest run.
import { afterAll, beforeAll } from 'vitest';
import type { LocalcloudHandle } from '../../page/test-support/localcloud';
import { DriverServer, startProfileCloud } from './harness';

/** What a test file's apps run against: localcloud and the WebDriver server. */
export interface CloudAndDriver {
  readonly cloud: LocalcloudHandle;
  readonly server: DriverServer;
}

/**
 * Starts localcloud on the profile's port and a WebKitWebDriver server before
 * the file's tests and stops both after them. Call it at the top of the file,
 * before the file's own hooks: those then run after the start and, at the
 * end, before the stop (an app still open is closed while both run).
 */
export function useCloudAndDriver(): CloudAndDriver {
  const started: { cloud?: LocalcloudHandle; server?: DriverServer } = {};
  beforeAll(async () => {
    started.cloud = await startProfileCloud();
    started.server = await DriverServer.start();
  });
  afterAll(async () => {
    await started.server?.stop();
    await started.cloud?.stop();
  });
  return {
    get cloud() {
      if (!started.cloud) throw new Error('localcloud is not started yet');
      return started.cloud;
    },
    get server() {
      if (!started.server) throw new Error('the WebDriver server is not started yet');
      return started.server;
    },
  };
}

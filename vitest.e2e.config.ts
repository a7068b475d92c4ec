// End-to-end tests: the real varlune-logger under a virtual display, driven
// through WebKitWebDriver. One file at a time (they share the localcloud port
// of the local profile and rigctld's port).
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.e2e.ts'],
    globalSetup: ['tests/e2e/globalSetup.ts'],
    environment: 'node',
    fileParallelism: false,
    pool: 'forks',
    poolOptions: { forks: { singleFork: true } },
    testTimeout: 90000,
    hookTimeout: 90000,
  },
});

import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: {
    __VARLUNE_PROFILE__: JSON.stringify('local'),
  },
  test: {
    include: ['page/**/*.test.ts', 'localcloud/tests/**/*.test.ts', 'scripts/**/*.test.ts'],
    environment: 'node',
    testTimeout: 20000,
    hookTimeout: 30000,
    pool: 'forks',
    poolOptions: { forks: { maxForks: 2, minForks: 1 } },
  },
});

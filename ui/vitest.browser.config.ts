import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// Drives the built dist/ in Chromium: each test file starts its own browser, and the files run
// side by side, one worker for every two cores (at least two), so a loaded machine keeps time.
export default defineConfig({
  test: {
    include: ['browser/**/*.test.ts'],
    environment: 'node',
    pool: 'forks',
    fileParallelism: true,
    maxWorkers: Math.max(2, Math.floor(availableParallelism() / 2)),
    testTimeout: 30000,
    hookTimeout: 30000,
    expect: { poll: { timeout: 10000, interval: 25 } },
  },
});

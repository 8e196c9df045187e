import { defineConfig } from 'vitest/config';

// Drives the built dist/ in Chromium, one test file at a time (each starts its own browser).
export default defineConfig({
  test: {
    include: ['browser/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 30000,
    expect: { poll: { timeout: 10000, interval: 25 } },
  },
});

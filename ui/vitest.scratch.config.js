import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The administration scripts run for real on throw-away scratch servers (tests/admin/): one
// server per test file, a few files at once. Run as root, inside tests/fixtures/with-keyring.sh.
export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'node',
    include: ['**/*.scratch.test.js', '../tests/testbed/*.scratch.test.js'],
    exclude: ['node_modules/**', 'dist/**'],
    globalSetup: ['../tests/admin/globalSetup.js'],
    testTimeout: 300000,
    hookTimeout: 600000,
    pool: 'forks',
    maxWorkers: Number(process.env.QV_SCRATCH_PARALLEL || 4),
    minWorkers: 1,
  },
})

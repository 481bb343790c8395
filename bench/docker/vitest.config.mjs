// ui's test set-up (happy-dom, the Vue plugin, ui's packages) for the benchmark of this folder.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import vue from '../../ui/node_modules/@vitejs/plugin-vue/dist/index.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '../..')
export default {
  root: path.join(repo, 'ui'),
  plugins: [vue()],
  server: { fs: { allow: [repo] } },
  // this folder has no packages of its own
  resolve: { alias: { '@vue/test-utils': path.join(repo, 'ui/node_modules/@vue/test-utils') } },
  test: {
    environment: 'happy-dom',
    dir: here,
    include: ['containers.bench.test.js'],
    testTimeout: 900000,
    hookTimeout: 900000,
  },
}

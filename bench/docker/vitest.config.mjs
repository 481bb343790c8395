// The processes benchmark's set-up (ui's happy-dom, Vue plugin and packages) for this folder.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import base from '../processes/vitest.config.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
export default { ...base, test: { ...base.test, dir: here, include: ['containers.bench.test.js'] } }

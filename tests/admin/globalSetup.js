// Builds the pristine scratch root once per run, before the test files start servers at once.
// Where no server can start, the run says why: under CI that fails it, elsewhere the files skip
// and scripts/test.sh lists them with this reason.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import { SCRATCH_SCRIPT, UNDER_CI, scratchMissing } from './scratch.js'

export default function setup() {
  const missing = scratchMissing()
  if (missing && UNDER_CI) throw new Error(`${missing}; CI runs every scratch-server test`)
  if (missing) {
    console.warn(`scratch-server tests skipped: ${missing}`)
    if (process.env.QV_SKIP_REASONS) fs.appendFileSync(process.env.QV_SKIP_REASONS, `scratch\t${missing}\n`)
    return
  }
  try {
    execFileSync('bash', [SCRATCH_SCRIPT, 'build'], { stdio: 'inherit' })
  } catch (e) {
    throw new Error(`the scratch test bed is unusable: \`${SCRATCH_SCRIPT} build\` failed (exit ${e.status ?? e.signal}); its output is above`)
  }
}

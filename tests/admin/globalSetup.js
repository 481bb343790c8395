// Builds the pristine scratch root once per run, before the test files start servers at once.
import { execFileSync } from 'node:child_process'
import { SCRATCH_SCRIPT, scratchAvailable } from './scratch.js'

export default function setup() {
  if (scratchAvailable()) execFileSync('bash', [SCRATCH_SCRIPT, 'build'], { stdio: 'inherit' })
}

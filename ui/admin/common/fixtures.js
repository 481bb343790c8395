import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

// For tests: reads captured output from the fixtures folder beside the test file whose
// import.meta.url is given.
export function fixtureReader(testUrl) {
  const dir = path.join(path.dirname(fileURLToPath(testUrl)), 'fixtures')
  return (name) => fs.readFileSync(path.join(dir, name), 'utf8')
}

// Reads a captured output beside a test: fixture(import.meta.url, 'debian12-ps.txt').
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export function fixture(testUrl, name) {
  return fs.readFileSync(path.join(path.dirname(fileURLToPath(testUrl)), 'fixtures', name), 'utf8')
}

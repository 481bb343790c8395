// parseListing on the listing of a real folder of 10,000 entries, made and listed on this machine
// with the page's own command (a read-only find in a temporary folder).
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { listDirCommand } from '../../ui/files/scripts.js'
import { parseListing } from '../../ui/files/parse.js'

const N = 10000
const RUNS = 15
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-bench-files-'))
try {
  for (let i = 0; i < N; i++) fs.writeFileSync(path.join(dir, `file number ${i} of the bench.txt`), '')
  const out = execFileSync('sh', ['-c', listDirCommand(dir)], { encoding: 'utf8', maxBuffer: 64 << 20 })
  const times = []
  for (let r = 0; r < RUNS; r++) {
    const t0 = performance.now()
    const { entries } = parseListing(out)
    times.push(performance.now() - t0)
    if (entries.length !== N) throw new Error(`parsed ${entries.length} entries`)
  }
  times.sort((a, b) => a - b)
  const f = (x) => x.toFixed(1)
  console.log(`parseListing, ${N} entries (${out.length} characters), ${RUNS} runs: median ${f(times[RUNS >> 1])} ms (${f(times[0])}–${f(times[RUNS - 1])})`)
} finally {
  fs.rmSync(dir, { recursive: true, force: true })
}

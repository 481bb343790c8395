// The end of a run of scripts/test.sh: which tests were skipped and why, then the count of all
// the suites' tests, from their reports in the folder given (ctest's JUnit file, vitest's JSON,
// node's TAP, and the reasons the suites' set-ups wrote down). Under CI a skipped scratch-server
// or end-to-end test fails the run: CI runs every one of them.
import fs from 'node:fs'
import path from 'node:path'

const dir = process.argv[2]
const read = (name) => {
  try {
    return fs.readFileSync(path.join(dir, name), 'utf8')
  } catch {
    return null
  }
}

const reasons = {}
for (const line of (read('skip-reasons.tsv') ?? '').split('\n')) {
  const [suite, reason] = line.split('\t')
  if (reason) reasons[suite] = reason
}

// One entry per skipped test: { suite, where, reason }; and the counts of the others.
const skipped = []
let passed = 0
let failed = 0

const unescape = (s) => s.replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&')
const core = read('core.xml') ?? ''
passed += [...core.matchAll(/<testcase [^>]*status="run"/g)].length
failed += [...core.matchAll(/<testcase [^>]*status="fail"/g)].length
for (const m of core.matchAll(/<testcase name="([^"]*)"[^>]*status="(?:skipped|disabled|notrun)"[^>]*>([\s\S]*?)<\/testcase>/g)) {
  const message = /<skipped message="([^"]*)"/.exec(m[2])?.[1]
  const gtest = /Skipped\s*\n?(.*)/.exec(unescape(m[2]))?.[1]
  skipped.push({ suite: 'core', where: m[1], reason: unescape(message || gtest || 'skipped by the test') })
}

for (const suite of ['frontend', 'scratch']) {
  const text = read(`${suite}.json`)
  if (!text) continue
  const report = JSON.parse(text)
  passed += report.numPassedTests ?? 0
  failed += report.numFailedTests ?? 0
  for (const file of report.testResults ?? []) {
    for (const t of file.assertionResults ?? []) {
      if (['skipped', 'pending', 'todo'].includes(t.status)) {
        skipped.push({ suite, where: path.basename(file.name), reason: reasons[suite] ?? 'marked skip in the test file' })
      }
    }
  }
}

const tap = read('e2e.tap') ?? ''
for (const line of tap.split('\n')) {
  const m = /^\s*(?:not )?ok \d+ - (.*?) # SKIP\s*(.*)$/.exec(line)
  if (m) skipped.push({ suite: 'e2e', where: m[1], reason: m[2] || 'skipped by the test' })
}
passed += Number(/^# pass (\d+)$/m.exec(tap)?.[1] ?? 0)
failed += Number(/^# fail (\d+)$/m.exec(tap)?.[1] ?? 0)

const mustRun = skipped.filter((s) => s.suite === 'scratch' || s.suite === 'e2e')
const failCi = process.env.CI === 'true' && mustRun.length > 0
if (skipped.length === 0) console.log('no test skipped')
else printSkips()
if (failCi) console.log(`CI runs every scratch-server and end-to-end test: ${mustRun.length} did not run`)
console.log(`tests: ${passed} passed, ${failed} failed, ${skipped.length} skipped`)
process.exit(failCi ? 1 : 0)

function printSkips() {
  const groups = new Map()
  for (const s of skipped) {
    const key = `${s.suite}\t${s.reason}`
    if (!groups.has(key)) groups.set(key, [])
    groups.get(key).push(s.where)
  }
  console.log(`${skipped.length} tests skipped:`)
  for (const [key, where] of groups) {
    const [suite, reason] = key.split('\t')
    const names = [...new Set(where)]
    const shown = names.slice(0, 4).join(', ') + (names.length > 4 ? `, … (${names.length} in all)` : '')
    console.log(`  ${suite}: ${where.length} (${shown}), because ${reason}`)
  }
}

// Figures of the Processes page with 5,000 processes on a scratch server (see run.sh).
import { afterAll, beforeAll, expect, it } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { scratchAvailable, startServer } from '../../tests/admin/scratch.js'
import Processes from '../../ui/admin/processes/Processes.vue'
import ProcessTable from '../../ui/admin/processes/ProcessTable.vue'
import { PROCESSES_CMD } from '../../ui/admin/processes/scripts.js'
import { parseProcesses } from '../../ui/admin/processes/parse.js'

const COUNT = 5000
const RUNS = 15
const CADENCE_S = 30

function stats(values) {
  const v = [...values].sort((a, b) => a - b)
  const f = (x) => x.toFixed(1)
  return `median ${f(v[Math.floor(v.length / 2)])} ms (min ${f(v[0])}, max ${f(v[v.length - 1])}, n=${v.length})`
}

let server, session
beforeAll(async () => {
  if (!scratchAvailable()) return
  server = await startServer('procbench')
  server.sh(`setsid sh -c 'for i in $(seq ${COUNT}); do sleep 100000 </dev/null >/dev/null 2>&1 & done' </dev/null >/dev/null 2>&1`)
  for (let i = 0; i < 100; i++) {
    if (Number(server.sh('ps -e --no-headers | wc -l')) >= COUNT) break
    await new Promise((r) => setTimeout(r, 200))
  }
  session = await server.session('root')
})
afterAll(() => server?.stop())

it.skipIf(!scratchAvailable())('processes page with 5,000 processes', async () => {
  const lines = []
  // The remote ps through the core, alternating with ps alone inside the server (its anchor).
  const remote = []
  const inside = []
  const serverCpu = []
  const timed = `bash -c 'TIMEFORMAT=%R:%U:%S; time ( ${PROCESSES_CMD.replace(/'/g, "'\\''")} ) >/dev/null'`
  let out = ''
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now()
    out = await session.run(PROCESSES_CMD)
    remote.push(performance.now() - t0)
    const r = await session.exec(timed)
    const [real, user, sys] = r.stderr.trim().split('\n').at(-1).split(':').map(Number)
    inside.push(real * 1000)
    serverCpu.push((user + sys) * 1000)
  }
  const total = parseProcesses(out).entries.length
  expect(total).toBeGreaterThanOrEqual(COUNT)
  lines.push(`processes listed: ${total}`)
  lines.push(`remote ps through the core: ${stats(remote)}`)
  lines.push(`ps alone in the server:     ${stats(inside)}`)
  lines.push(`server CPU per refresh:     ${stats(serverCpu)}`)

  // Parse, filter, sort and render 400 rows (happy-dom), from the text to the drawn table.
  const table = mount(ProcessTable, {
    props: { session, list: [], filter: '', hideKernel: true, sort: { key: 'cpu', dir: 'desc' } },
  })
  const page = []
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now()
    await table.setProps({ list: parseProcesses(out).entries })
    page.push(performance.now() - t0)
  }
  expect(table.findAll('tbody tr')).toHaveLength(400)
  table.unmount()
  lines.push(`parse + filter + sort + render 400 rows: ${stats(page)}`)

  // The page itself at its 3 s cadence: CPU of this process and overlapping refreshes.
  let inflight = 0
  let overlaps = 0
  let refreshes = 0
  const run = session.run.bind(session)
  session.run = async (cmd, o) => {
    if (cmd !== PROCESSES_CMD) return run(cmd, o)
    if (++inflight > 1) overlaps++
    refreshes++
    try {
      return await run(cmd, o)
    } finally {
      inflight--
    }
  }
  const cpu0 = process.cpuUsage()
  const w = mount(Processes, { props: { session, active: true } })
  await new Promise((r) => setTimeout(r, CADENCE_S * 1000))
  await w.setProps({ active: false })
  await flushPromises()
  const cpu = process.cpuUsage(cpu0)
  w.unmount()
  session.run = run
  const ms = (cpu.user + cpu.system) / 1000
  lines.push(`page at the 3 s cadence for ${CADENCE_S} s: ${refreshes} refreshes, ` +
    `page CPU ${(ms / refreshes).toFixed(1)} ms per refresh (${((ms / (CADENCE_S * 1000)) * 100).toFixed(1)}% of one core), ` +
    `server CPU ${((serverCpu.reduce((a, b) => a + b, 0) / serverCpu.length / 3000) * 100).toFixed(1)}% of one core`)
  lines.push(`refreshes that overlapped: ${overlaps}`)
  console.log('\n' + lines.join('\n') + '\n')
  expect(overlaps).toBe(0)
})

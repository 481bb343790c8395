// Figures of the Containers sub-tab with 500 running containers and their stats (see run.sh).
import { expect, it } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive } from 'vue'
import Docker from '../../ui/admin/docker/Docker.vue'
import fs from 'node:fs'
import path from 'node:path'
import { DETECT_CMD, VERSION_CMD, CONTAINERS_CMD, STATS_CMD } from '../../ui/admin/docker/scripts.js'

const COUNT = 500
const RUNS = 20
// run.sh starts in ui/
const fixture = (name) => fs.readFileSync(path.resolve('admin/docker/fixtures', name), 'utf8')

function stats(values) {
  const v = [...values].sort((a, b) => a - b)
  const f = (x) => x.toFixed(1)
  return `median ${f(v[Math.floor(v.length / 2)])} ms (min ${f(v[0])}, max ${f(v[v.length - 1])}, n=${v.length})`
}

// The captured lines, repeated: each copy gets its own ID and name, all running.
function repeated(name, edit) {
  const lines = fixture(name).trim().split('\n').map((l) => JSON.parse(l))
  const out = []
  for (let i = 0; out.length < COUNT; i++) out.push(JSON.stringify(edit({ ...lines[i % lines.length] }, i)))
  return out.join('\n') + '\n'
}
const hex = (i) => i.toString(16).padStart(12, '0')
const PS = repeated('debian12-ps.txt', (c, i) => ({ ...c, ID: hex(i) + c.ID.slice(12), Names: `c${i}`, State: 'running' }))
// stats in the reverse order, found by ID prefix for half of them
const STATS = repeated('debian12-stats-all.txt', (s, i) => ({ ...s, ID: hex(COUNT - 1 - i), Name: i % 2 ? `c${COUNT - 1 - i}` : '' }))

it('containers sub-tab with 500 running containers', async () => {
  let statsDone = 0
  const session = reactive({
    isRoot: true,
    profile: { username: 'root' },
    sys: { pkg: 'apt', systemd: true },
    async run(cmd) {
      if (cmd === DETECT_CMD) return 'OK\n'
      if (cmd === VERSION_CMD) return '20.10.24\n'
      if (cmd === CONTAINERS_CMD) return PS
      if (cmd === STATS_CMD) {
        statsDone++
        return STATS
      }
      return ''
    },
  })
  const w = mount(Docker, { props: { session, active: true } })
  await flushPromises()
  const times = []
  const cpu = []
  for (let i = 0; i < RUNS; i++) {
    const c0 = process.cpuUsage()
    const t0 = performance.now()
    await w.find('button[title="Refresh"]').trigger('click')
    await flushPromises()
    times.push(performance.now() - t0)
    const c = process.cpuUsage(c0)
    cpu.push((c.user + c.system) / 1000)
  }
  expect(statsDone).toBeGreaterThanOrEqual(RUNS)
  const rows = w.findAll('tbody tr')
  expect(rows).toHaveLength(COUNT)
  expect(rows.filter((r) => r.text().includes('0.00% / 0B'))).toHaveLength(COUNT)
  w.unmount()
  console.log(`\n${COUNT} containers: list + stats + render per refresh: ${stats(times)}; CPU ${stats(cpu)}\n`)
})

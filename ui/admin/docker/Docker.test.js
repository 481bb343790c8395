import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive } from 'vue'
import Docker from './Docker.vue'
import { dialogQueue } from '../../kit/dialogs.js'
import { toastList } from '../../kit/toasts.js'
import { fixture as read } from '../common/fixture.js'
import {
  DETECT_CMD,
  SUDO_CHECK_CMD,
  VERSION_CMD,
  CONTAINERS_CMD,
  STATS_CMD,
  IMAGES_CMD,
  NETWORKS_CMD,
  DF_CMD,
  VOLUMES_SCRIPT,
  PRUNE_PREVIEW_SCRIPT,
} from './scripts.js'

const fixture = (name) => read(import.meta.url, name)

afterEach(() => {
  vi.useRealTimers()
  for (const r of [...dialogQueue]) r.resolve(null)
  toastList.splice(0)
  document.body.innerHTML = ''
})

// The captured containers with the first one running, so stats are asked for.
const PS = fixture('debian12-ps.txt').replace('"State":"created"', '"State":"running"')

// A session whose commands answer from the captured outputs; `calls` keeps
// what the page ran and how.
function fakeSession({ detect = 'OK\n', sudoCheck = 'OK\n', isRoot = false, answers = {}, jobStatus = 'success' } = {}) {
  const calls = []
  const base = {
    [DETECT_CMD]: detect,
    [SUDO_CHECK_CMD]: sudoCheck,
    [VERSION_CMD]: '20.10.24+dfsg1\n',
    [CONTAINERS_CMD]: PS,
    [STATS_CMD]: fixture('debian12-stats-all.txt'),
    [IMAGES_CMD]: fixture('debian12-images.txt'),
    [NETWORKS_CMD]: fixture('debian12-networks.txt'),
    [DF_CMD]: fixture('debian12-system-df.txt'),
    [VOLUMES_SCRIPT]: fixture('debian12-volumes.txt'),
    [PRUNE_PREVIEW_SCRIPT]: fixture('debian12-prune-preview.txt'),
    ...answers,
  }
  const answer = (cmd, sudo) => {
    calls.push({ cmd, sudo: !!sudo })
    const a = cmd in base ? base[cmd] : ''
    return a instanceof Error ? Promise.reject(a) : Promise.resolve(a)
  }
  return reactive({
    calls,
    isRoot,
    profile: { username: 'qvfix' },
    sys: { pkg: 'apt', osId: 'debian', osLike: '', codename: 'bookworm', systemd: true },
    terminals: [],
    jobs: [],
    temp: [],
    nav: null,
    run: vi.fn(async (cmd, o = {}) => answer(cmd, o.sudo)),
    sudo: vi.fn(async (cmd) => answer(cmd, true)),
    job: vi.fn(async function (title, cmd, o = {}) {
      calls.push({ cmd, sudo: !!o.sudo, job: title })
      return { status: jobStatus, output: jobStatus === 'success' ? 'done\n' : 'boom\nlast words\n' }
    }),
    async withTempFiles(texts, fn) {
      this.temp.push(...texts)
      return fn(texts.map((_, i) => `/home/qvfix/.cache/quorvane/t${i}`))
    },
    serviceCmd: (s, a) => `systemctl ${a} '${s}'`,
    openTerminal(title, command) {
      this.terminals.push({ title, command })
    },
    navigate(module, params) {
      this.nav = { module, params }
    },
  })
}

const mountPage = (session, active = true) => mount(Docker, { props: { session, active }, attachTo: document.body })
const ran = (s, needle) => s.calls.filter((c) => c.cmd.includes(needle))
const button = (w, text) => w.findAll('button').find((b) => b.text().includes(text))
const rowOf = (w, text) => w.findAll('tbody tr').find((r) => r.find('td').text().includes(text))
const toasts = () => toastList.map((t) => `${t.kind}: ${t.text}`)
async function answerDialog(values) {
  await flushPromises()
  const r = dialogQueue[dialogQueue.length - 1]
  const shown = { title: r.title, message: r.message, confirmText: r.confirmText, danger: !!r.danger }
  if (values === null) r.resolve(null)
  else r.resolve({ ...r.values, ...values })
  await flushPromises()
  return shown
}

describe('Docker page', { timeout: 30000 }, () => {
  it('detects a usable docker, lists containers and fills CPU / Mem from stats', async () => {
    const s = fakeSession()
    const w = mountPage(s)
    await flushPromises()
    expect(w.text()).toContain('v20.10.24+dfsg1')
    expect(w.find('.badge.warn').exists()).toBe(false)
    expect(ran(s, 'docker').every((c) => !c.sudo)).toBe(true)
    const web = rowOf(w, 'web')
    expect(web.text()).toContain('shop')
    expect(web.find('[title="Compose project"]').text()).toBe('shop')
    expect(web.text()).toContain('8080→80/tcp')
    expect(w.text()).toContain('1 of 3 running')
    const running = rowOf(w, 'vigilant_torvalds')
    expect(running.text()).toContain('0.00% / 0B')
    expect(running.find('.badge.success').exists()).toBe(true)
    expect(ran(s, 'stats')).toHaveLength(1)
  })

  it.each([
    ['MISSING\n', null, 'Docker is not installed'],
    ['NEED\n', 'STOPPED\n', 'Docker daemon is not running'],
  ])('shows the state for %j / %j', async (detect, sudoCheck, text) => {
    const s = fakeSession({ detect, sudoCheck })
    const w = mountPage(s)
    await flushPromises()
    expect(w.text()).toContain(text)
    expect(ran(s, 'ps -a')).toHaveLength(0)
  })

  it('uses sudo when only sudo reaches the daemon, with the badge and the docker group offer', async () => {
    const s = fakeSession({ detect: 'NEED\n' })
    const w = mountPage(s)
    await flushPromises()
    expect(w.find('.badge.warn').text()).toBe('sudo')
    expect(ran(s, CONTAINERS_CMD)[0].sudo).toBe(true)
    await button(w, 'Use without sudo').trigger('click')
    const shown = await answerDialog({})
    expect(shown.message).toBe(
      'Adds "qvfix" to the "docker" group so Docker can be used without sudo. Note: membership of the docker group' +
        ' is equivalent to root access. Takes effect after reconnecting.',
    )
    expect(ran(s, 'usermod')).toEqual([{ cmd: "usermod -aG docker -- 'qvfix'", sudo: true }])
    expect(toasts()).toContain('success: Added qvfix to docker group. Reconnect to apply.')
  })

  it('never shows the sudo badge to root', async () => {
    const w = mountPage(fakeSession({ detect: 'NEED\n', isRoot: true }))
    await flushPromises()
    expect(w.find('.badge.warn').exists()).toBe(false)
    expect(button(w, 'Use without sudo')).toBeUndefined()
  })

  it('shows a failing detection as an error with Retry', async () => {
    const s = fakeSession({ answers: { [DETECT_CMD]: new Error('SSH error: broken pipe') } })
    const w = mountPage(s)
    await flushPromises()
    expect(w.find('.alert.danger').text()).toContain('SSH error: broken pipe')
    expect(button(w, 'Retry')).toBeDefined()
  })

  it('installs from the checked repository, then detects again', async () => {
    const s = fakeSession({ detect: 'MISSING\n' })
    const w = mountPage(s)
    await flushPromises()
    await button(w, 'Install Docker').trigger('click')
    const shown = await answerDialog({})
    expect(shown).toMatchObject({ title: 'Install Docker?', confirmText: 'Install' })
    const job = s.calls.find((c) => c.job === 'Install Docker')
    expect(job.sudo).toBe(true)
    expect(job.cmd).toContain("'9DC858229FC7DD38854AE2D88D81803C0EBFCD88'")
    expect(toasts()).toContain('success: Docker installed')
    expect(ran(s, DETECT_CMD)).toHaveLength(2)
  })

  it('starts a stopped daemon through the service command', async () => {
    const s = fakeSession({ detect: 'NEED\n', sudoCheck: 'STOPPED\n' })
    const w = mountPage(s)
    await flushPromises()
    await button(w, 'Start Docker').trigger('click')
    await flushPromises()
    expect(ran(s, "systemctl start 'docker'")).toEqual([{ cmd: "systemctl start 'docker'", sudo: true }])
    expect(toasts()).toContain('success: Docker started')
  })

  it('refreshes Containers every 10 s only while active, on Containers, without an output window', async () => {
    vi.useFakeTimers()
    const s = fakeSession()
    const w = mountPage(s)
    await flushPromises()
    const loads = () => ran(s, CONTAINERS_CMD).length
    expect(loads()).toBe(1)
    await vi.advanceTimersByTimeAsync(10000)
    expect(loads()).toBe(2)
    await rowOf(w, 'web').find('[title="Logs"]').trigger('click')
    await flushPromises()
    expect(document.body.textContent).toContain('Logs for web')
    await vi.advanceTimersByTimeAsync(20000)
    expect(loads()).toBe(2)
    await w.findComponent({ name: 'OutputModal' }).vm.$emit('close')
    await vi.advanceTimersByTimeAsync(10000)
    expect(loads()).toBe(3)
    await w.setProps({ active: false })
    await vi.advanceTimersByTimeAsync(30000)
    expect(loads()).toBe(3)
    await w.setProps({ active: true })
    await flushPromises()
    expect(loads()).toBe(4)
    await button(w, 'Images').trigger('click')
    await vi.advanceTimersByTimeAsync(30000)
    expect(loads()).toBe(4)
  })

  it('a list overtaken by a newer one is not put back when it answers last', async () => {
    vi.useFakeTimers()
    const s = fakeSession()
    const run = s.run
    const pending = []
    let lists = 0
    // the first list answers at once, the later ones when the test says
    s.run = vi.fn((cmd, o) => (cmd === CONTAINERS_CMD && lists++ > 0 ? new Promise((r) => pending.push(r)) : run(cmd, o)))
    const w = mountPage(s)
    await flushPromises()
    expect(w.text()).toContain('1 of 3 running')
    // the timer's load is still out when Refresh reads the list again; a container went meanwhile
    await vi.advanceTimersByTimeAsync(10000)
    await w.find('button[title="Refresh"]').trigger('click')
    await flushPromises()
    expect(pending).toHaveLength(2)
    pending[1](PS.split('\n').filter((l) => !l.includes('"Names":"worker"')).join('\n'))
    await flushPromises()
    pending[0](PS)
    await flushPromises()
    expect(rowOf(w, 'worker')).toBeUndefined()
    expect(w.text()).toContain('1 of 2 running')
  })

  it('runs container actions, terminals and windows with quoted IDs and the sudo prefix', async () => {
    const s = fakeSession({ detect: 'NEED\n' })
    const w = mountPage(s)
    await flushPromises()
    const id = JSON.parse(PS.split('\n')[0]).ID
    const row = rowOf(w, 'vigilant_torvalds')
    await row.find('[title="Stop"]').trigger('click')
    await flushPromises()
    expect(ran(s, 'docker stop')).toEqual([{ cmd: `docker stop '${id}'`, sudo: true }])
    expect(toasts()).toContain('success: vigilant_torvalds: stop done')
    await rowOf(w, 'vigilant_torvalds').find('[title="Shell"]').trigger('click')
    await rowOf(w, 'vigilant_torvalds').find('[title="Follow logs in terminal"]').trigger('click')
    expect(s.terminals).toEqual([
      { title: 'vigilant_torvalds', command: `sudo docker exec -it '${id}' sh -c 'if command -v bash >/dev/null; then exec bash; else exec sh; fi'` },
      { title: 'logs vigilant_torvalds', command: `sudo docker logs -f --tail 200 '${id}'` },
    ])
    await rowOf(w, 'vigilant_torvalds').find('[title="Remove"]').trigger('click')
    const shown = await answerDialog({})
    expect(shown).toEqual({
      title: 'Remove container?',
      message: 'Remove "vigilant_torvalds" (it will be stopped first)?',
      confirmText: 'Remove',
      danger: true,
    })
    expect(ran(s, 'docker rm -f')).toEqual([{ cmd: `docker rm -f '${id}'`, sudo: true }])
    // created containers offer Start and no Shell
    expect(rowOf(w, 'worker').find('[title="Shell"]').exists()).toBe(false)
    expect(button(rowOf(w, 'worker'), 'Start')).toBeDefined()
  })

  it('removes only the stopped containers, and filters until the sub-tab changes', async () => {
    const s = fakeSession()
    const w = mountPage(s)
    await flushPromises()
    await button(w, 'Remove stopped').trigger('click')
    const shown = await answerDialog({})
    expect(shown.message).toBe('2 stopped container(s) will be removed.')
    const [rm] = ran(s, 'docker rm ')
    expect(rm.cmd).not.toContain(JSON.parse(PS.split('\n')[0]).ID)
    expect(rm.cmd.split(' ')).toHaveLength(4)
    expect(toasts()).toContain('success: Removed stopped containers')

    await w.find('input.filter').setValue('WORK')
    expect(w.findAll('tbody tr')).toHaveLength(1)
    await button(w, 'Images').trigger('click')
    await flushPromises()
    expect(w.find('input.filter').element.value).toBe('')
    expect(w.findAll('tbody tr')).toHaveLength(2)
  })

  it('shows images, volumes, networks and the system tab with their actions', async () => {
    const s = fakeSession()
    const w = mountPage(s)
    await flushPromises()
    await button(w, 'Images').trigger('click')
    await flushPromises()
    await rowOf(w, '<none>').find('[title="Remove"]').trigger('click')
    expect((await answerDialog({})).message).toBe('Remove e109ed542061?')
    expect(ran(s, 'docker rmi')[0].cmd).toBe("docker rmi 'e109ed542061'")

    await button(w, 'Volumes').trigger('click')
    await flushPromises()
    expect(rowOf(w, 'unused1').text()).toContain('unused')
    expect(rowOf(w, 'qvdata').text()).toContain('in use')
    await button(rowOf(w, 'qvdata'), 'Browse').trigger('click')
    expect(s.nav).toEqual({ module: 'files', params: { path: '/var/lib/docker/volumes/qvdata/_data', sudo: true } })
    await button(w, 'Create volume').trigger('click')
    await answerDialog({ v: "x'y" })
    expect(ran(s, 'volume create')[0].cmd).toBe("docker volume create 'x'\\''y'")

    await button(w, 'Networks').trigger('click')
    await flushPromises()
    for (const n of ['bridge', 'host', 'none']) expect(rowOf(w, n).find('[title="Remove"]').exists()).toBe(false)
    expect(rowOf(w, 'backend').find('[title="Remove"]').exists()).toBe(true)
    await button(w, 'Create network').trigger('click')
    await answerDialog({ name: 'back', subnet: '10.9.0.0/16' })
    expect(ran(s, 'network create')[0].cmd).toBe("docker network create --driver 'bridge' --subnet '10.9.0.0/16' 'back'")

    await button(w, 'System & Prune').trigger('click')
    await flushPromises()
    expect(w.find('input.filter').exists()).toBe(false)
    expect(w.text()).toContain('Local Volumes')
    const cards = w.findAll('.prune')
    expect(cards).toHaveLength(8)
    expect(cards[7].find('.btn-danger').exists()).toBe(true)
    await cards[7].find('button').trigger('click')
    const asked = await answerDialog({})
    expect(asked).toMatchObject({ title: 'Prune: System (everything)?', confirmText: 'Prune', danger: true })
    expect(asked.message).toMatch(/^Everything unused, including all unused images and anonymous volumes\. This cannot be undone\.\n\nThis removes:\n/)
    expect(asked.message).toContain('4 unused anonymous volumes: ')
    expect(asked.message).not.toContain('named1')
    const job = s.calls.find((c) => c.job)
    expect(job.cmd).toMatch(/^docker system prune -a -f && docker volume rm '[0-9a-f]{64}' '[0-9a-f]{64}' '[0-9a-f]{64}' '[0-9a-f]{64}'$/)
    expect(toasts()).toContain('success: Prune complete')
  })

  it('runs a container with its environment in a file and switches to Containers', async () => {
    const s = fakeSession()
    const w = mountPage(s)
    await flushPromises()
    await button(w, 'Images').trigger('click')
    await flushPromises()
    await button(rowOf(w, 'qvtest'), 'Run').trigger('click')
    await flushPromises()
    expect(dialogQueue[0].values).toMatchObject({ image: 'qvtest:1', restart: 'unless-stopped' })
    // a refused line brings the form back with what was typed
    await answerDialog({ env: 'A=1\nBAD KEY=2' })
    expect(toasts().pop()).toMatch(/line 2: variable 'BAD KEY' contains whitespace/)
    expect(dialogQueue[0].values.env).toBe('A=1\nBAD KEY=2')
    await answerDialog({ env: ' DB_PASSWORD=hunter2 \n\n', ports: '8080:80', extra: '--memory 512m' })
    const job = s.calls.find((c) => c.job)
    expect(job.job).toBe('docker run qvtest:1')
    expect(job.cmd).toBe(
      "docker run -d -p '8080:80' --env-file '/home/qvfix/.cache/quorvane/t0' --restart unless-stopped --memory 512m 'qvtest:1'",
    )
    expect(s.temp).toEqual(['DB_PASSWORD=hunter2\n'])
    expect(toasts()).toContain('success: Container started')
    expect(w.find('.subtabs .active').text()).toContain('Containers')
  })

  it('tells a failed task by its last line', async () => {
    const s = fakeSession({ jobStatus: 'error' })
    const w = mountPage(s)
    await flushPromises()
    await button(w, 'Pull').trigger('click')
    await answerDialog({ v: 'redis:7-alpine' })
    expect(s.calls.find((c) => c.job)).toMatchObject({ job: 'docker pull redis:7-alpine', cmd: "docker pull 'redis:7-alpine'" })
    expect(toasts()).toContain('error: docker pull redis:7-alpine failed: last words')
  })
})

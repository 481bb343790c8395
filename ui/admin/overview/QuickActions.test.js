import { describe, it, expect, afterEach, beforeEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive, nextTick, defineComponent, h } from 'vue'
import QuickActions from './QuickActions.vue'
import { QUICK_ACTIONS } from './actions.js'
import { createQuickActionRunner } from './runQuickAction.js'
import { statusProbe } from './scripts.js'
import { ServerSession } from '../../session/ServerSession.js'
import { toastList } from '../../kit/toasts.js'
import { fixture as readFixture } from '../common/fixture.js'
import { deferred } from '../common/pageTest.js'

const fixture = (name) => readFixture(import.meta.url, name)
const ROOT = fixture('debian12-status-root.txt')
const USER = fixture('debian12-status-user.txt')
const DROPIN = fixture('debian12-status-root-dropin.txt')
const PROFILE = { id: 's1', name: 'Edge', host: 'edge.example', port: 22, username: 'deploy', authMethod: 'agent' }

// The actions registered by the action folders are left out: each test registers its own.
beforeEach(() => {
  for (const k of Object.keys(QUICK_ACTIONS)) delete QUICK_ACTIONS[k]
})

afterEach(() => {
  for (const k of Object.keys(QUICK_ACTIONS)) delete QUICK_ACTIONS[k]
  toastList.splice(0)
  document.body.innerHTML = ''
})

// A connected tab whose status probe answers through `answer(sudo)`: a text, or an object
// {code, stdout, stderr}, or a promise of either.
function connectedSession(answer, { isRoot = false, stream } = {}) {
  const calls = []
  const api = {
    exec: async (connId, cmd, sudo) => {
      calls.push({ cmd, sudo })
      const a = await answer(sudo, cmd)
      return typeof a === 'string' ? { code: 0, stdout: a, stderr: '' } : a
    },
    execStream: stream || (async () => 0),
    isConnected: async () => true,
  }
  const s = reactive(new ServerSession(PROFILE, api))
  s.status = 'connected'
  s.info = { isRoot, home: '/home/deploy', fingerprint: 'SHA256:abc' }
  s.sys = { hostname: 'edge1', osName: 'Debian GNU/Linux 12 (bookworm)' }
  return { s, calls }
}

const denied = { code: 1, stdout: '', stderr: 'sudo: a password is required' }
const rowValue = (w, id) => w.find(`[data-row="${id}"] .qa-value`).text()
const buttons = (w) => w.findAll('.qa-row button')

describe('QuickActions', () => {
  it('loads the status with sudo and shows the ten rows, buttons without an action disabled', async () => {
    const { s, calls } = connectedSession(() => ROOT)
    const w = mount(QuickActions, { props: { session: s, active: true } })
    expect(w.find('.empty .spinner').exists()).toBe(true)
    await flushPromises()
    expect(calls).toEqual([{ cmd: statusProbe, sudo: true }])
    expect(w.find('.card-header').text()).toContain('Quick actions')
    expect(w.findAll('.qa-row').map((r) => r.attributes('data-row'))).toEqual([
      'port', 'login', 'power', 'updates', 'auto', 'f2b', 'host', 'tz', 'swap', 'clean',
    ])
    expect(rowValue(w, 'host')).toBe('edge1')
    expect(w.find('[data-row="login"] .qa-sub').classes()).toContain('text-warn')
    expect(buttons(w).every((b) => b.element.disabled)).toBe(true)
    expect(w.find('.alert').exists()).toBe(false)
  })

  it('falls back to a plain run with the needs-root notice; a later sudo success clears it', async () => {
    let sudoWorks = false
    const { s, calls } = connectedSession((sudo) => (sudo && !sudoWorks ? denied : sudo ? ROOT : USER))
    const w = mount(QuickActions, { props: { session: s, active: true } })
    await flushPromises()
    expect(calls.map((c) => c.sudo)).toEqual([true, false])
    expect(w.find('.alert.warn').text()).toBe(
      'These actions need root. Log in as root, or give deploy sudo rights. If sudo asks for a password, add it under Edit server.',
    )
    expect(rowValue(w, 'login')).toBe('Root login ?')
    sudoWorks = true
    await w.find('button[title="Refresh status"]').trigger('click')
    await flushPromises()
    expect(w.find('.alert.warn').exists()).toBe(false)
    expect(rowValue(w, 'login')).toBe('Root login keys only')
  })

  it('gives root no notice, and shows a failure of both runs over the rows it had', async () => {
    let fail = false
    const { s } = connectedSession((sudo) => (fail ? { code: 2, stdout: '', stderr: 'sh: broken' } : sudo ? denied : ROOT), { isRoot: true })
    const w = mount(QuickActions, { props: { session: s, active: true } })
    await flushPromises()
    expect(w.find('.alert.warn').exists()).toBe(false)
    fail = true
    await w.find('button[title="Refresh status"]').trigger('click')
    await flushPromises()
    expect(w.find('.alert.danger').text()).toBe('sh: broken')
    expect(rowValue(w, 'port')).toBe('22')
    expect(w.find('button[title="Refresh status"]').element.disabled).toBe(false)
  })

  it('shows only the newest load when loads overlap', async () => {
    const pending = []
    const { s } = connectedSession(() => {
      const d = deferred()
      pending.push(d)
      return d.promise
    })
    const w = mount(QuickActions, { props: { session: s, active: true } })
    await flushPromises()
    expect(w.find('button[title="Refresh status"]').element.disabled).toBe(true)
    w.vm.loadStatus()
    await flushPromises()
    expect(pending).toHaveLength(2)
    pending[1].resolve(DROPIN)
    await flushPromises()
    expect(rowValue(w, 'port')).toBe('2222')
    expect(w.find('.card-header > .spinner').exists()).toBe(false)
    pending[0].resolve(ROOT)
    await flushPromises()
    expect(rowValue(w, 'port')).toBe('2222')
  })

  it('loads when shown while connected and after a reconnect, never while hidden', async () => {
    const { s, calls } = connectedSession(() => ROOT)
    const w = mount(QuickActions, { props: { session: s, active: false } })
    await flushPromises()
    expect(calls).toHaveLength(0)
    await w.setProps({ active: true })
    await flushPromises()
    expect(calls).toHaveLength(1)
    await w.setProps({ active: false })
    await w.setProps({ active: true })
    await flushPromises()
    expect(calls).toHaveLength(2)
    s.status = 'disconnected'
    await flushPromises()
    expect(calls).toHaveLength(2)
    s.status = 'connected'
    await flushPromises()
    expect(calls).toHaveLength(3)
    s.info = { ...s.info, fingerprint: 'SHA256:other' }
    await flushPromises()
    expect(calls).toHaveLength(4)
  })

  it('opens one dialog at a time and reloads by its kind on close or done', async () => {
    const Dialog = defineComponent({
      name: 'TestDialog',
      props: { session: Object, status: Object },
      emits: ['close', 'done'],
      setup: (p) => () => h('div', { class: 'test-dialog' }, String(p.status.sshPorts)),
    })
    const Plain = defineComponent({ name: 'PlainDialog', props: { session: Object }, emits: ['close'], setup: (p, { attrs }) => () => h('div', { class: 'plain-dialog', 'data-attrs': Object.keys(attrs).join(',') }) })
    QUICK_ACTIONS.port = { dialog: Dialog }
    QUICK_ACTIONS.clean = { dialog: Plain, closeReloads: true, withStatus: false }
    const { s, calls } = connectedSession(() => ROOT)
    const w = mount(QuickActions, { props: { session: s, active: true } })
    await flushPromises()
    const [port, clean] = [w.find('[data-row="port"] button'), w.find('[data-row="clean"] button')]
    expect([port.element.disabled, clean.element.disabled]).toEqual([false, false])

    await port.trigger('click')
    expect(w.find('.test-dialog').text()).toBe('22')
    await clean.trigger('click')
    expect(w.findAll('.test-dialog, .plain-dialog')).toHaveLength(1)
    w.findComponent(Dialog).vm.$emit('close')
    await flushPromises()
    expect(w.find('.test-dialog').exists()).toBe(false)
    expect(calls).toHaveLength(1)

    await port.trigger('click')
    w.findComponent(Dialog).vm.$emit('done')
    await flushPromises()
    expect(calls).toHaveLength(2)

    await clean.trigger('click')
    expect(w.find('.plain-dialog').attributes('data-attrs')).not.toContain('status')
    w.findComponent(Plain).vm.$emit('close')
    await flushPromises()
    expect(w.find('.plain-dialog').exists()).toBe(false)
    expect(calls).toHaveLength(3)
  })

  it('dims the rows and disables every button while a flow runs its task, then reports and reloads', async () => {
    const task = deferred()
    const { s, calls } = connectedSession(() => ROOT, {
      stream: async (connId, jobId, cmd, sudo, onChunk) => {
        expect(sudo).toBe(true)
        onChunk(new TextEncoder().encode('Setting up ufw\n\x1b[32mFirewall is active\x1b[0m\n'))
        return task.promise
      },
    })
    let answer
    QUICK_ACTIONS.f2b = { run: async (ctx) => { answer = await ctx.runQuickAction('Enable firewall', 'ufw enable') } }
    QUICK_ACTIONS.swap = { run: async () => {} }
    const w = mount(QuickActions, { props: { session: s, active: true } })
    await flushPromises()
    await w.find('[data-row="f2b"] button').trigger('click')
    await nextTick()
    expect(w.find('.busy').text()).toBe('Enable firewall')
    expect(w.find('.rows').classes()).toContain('dimmed')
    expect(buttons(w).every((b) => b.element.disabled)).toBe(true)
    expect(s.activeJobId).toBeNull()
    task.resolve(0)
    await flushPromises()
    expect(answer).toBe(true)
    expect(w.find('.busy').exists()).toBe(false)
    expect(w.find('.rows').classes()).not.toContain('dimmed')
    expect(w.find('[data-row="swap"] button').element.disabled).toBe(false)
    expect(toastList.map((t) => [t.kind, t.text])).toEqual([['success', 'Firewall is active']])
    expect(calls).toHaveLength(2)
  })
})

describe('runQuickAction', () => {
  function runner(stream) {
    const api = { execStream: stream, isConnected: async () => true }
    const session = reactive(new ServerSession(PROFILE, api))
    const busy = []
    const reload = vi.fn()
    const run = createQuickActionRunner({ session, setBusy: (t) => busy.push(t), reload })
    return { run, session, busy, reload }
  }
  const say = (text, code) => async (c, j, cmd, sudo, onChunk) => {
    if (text) onChunk(new TextEncoder().encode(text))
    if (typeof code === 'string') throw code
    return code
  }

  it.each([
    ['success with output', say('step 1\nAll set\n', 0), true, ['success', 'All set']],
    ['success without output', say('', 0), true, ['success', 'Restart sshd: done']],
    ['failure with a message', say('checking\nPort 99999 is not valid\n', 1), false, ['error', 'Restart sshd failed: Port 99999 is not valid']],
    ['failure whose output ends blank', say('\x1b[0m\n  \n', 1), false, ['error', 'Restart sshd failed: see Tasks for details']],
    ['a cancelled task', say('half\n', 'Cancelled'), false, ['error', 'Restart sshd failed: Cancelled']],
  ])('%s', async (_, stream, ok, toast) => {
    const { run, session, busy, reload } = runner(stream)
    expect(await run('Restart sshd', 'systemctl restart ssh', true)).toBe(ok)
    expect(toastList.map((t) => [t.kind, t.text])).toEqual([toast])
    expect(busy).toEqual(['Restart sshd', ''])
    expect(reload).toHaveBeenCalledTimes(1)
    expect(session.jobs[0].title).toBe('Restart sshd')
    expect(session.activeJobId).toBe(session.jobs[0].id)
  })

  it('keeps the task log closed unless asked', async () => {
    const { run, session } = runner(say('', 0))
    await run('Turn on', 'true')
    expect(session.activeJobId).toBeNull()
  })
})

import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { reactive } from 'vue'
import { toastList } from '../../../kit/toasts.js'

const saved = []
let saveFails = false
vi.mock('../../../session/appState.js', () => ({
  saveServer: async (input) => {
    if (saveFails) throw new Error('disk full')
    saved.push(input)
    return input
  },
}))
const { default: SshPortDialog } = await import('./SshPortDialog.vue')

afterEach(() => {
  toastList.splice(0)
  saved.splice(0)
  saveFails = false
  document.body.innerHTML = ''
})

const PROFILE = { id: 's1', name: 'Edge', host: 'edge', port: 22, username: 'deploy', authMethod: 'key', keyPath: '/k', color: '', group: '', password: 'never' }

// `steps`: answers for the tasks in order ([status, output]); `tests`: answers of the port test
// in order ('' = login works, else its error).
function fakeSession({ profile = PROFILE, steps = [], tests = [], live = '22' } = {}) {
  const s = reactive({
    profile, jobs: [], scripts: [], tested: [],
    api: {
      testPort: async (id, port) => {
        s.tested.push([id, port])
        const e = tests.shift()
        if (e) throw e
        return null
      },
    },
    async run() { return `${live}\n` },
    job(title, script, opts) {
      s.scripts.push({ title, script, opts })
      const [status, output] = steps.shift() || ['success', 'ok\n']
      const rec = reactive({ title, output: '', status: 'running' })
      s.jobs.unshift(rec)
      return Promise.resolve().then(() => Object.assign(rec, { status, output }))
    },
  })
  return s
}

async function open(session, status = {}) {
  const w = mount(SshPortDialog, {
    props: { session, status: { sshPorts: [22], firewall: 'ufw', selinux: '', sshSocket: false, ...status } },
    attachTo: document.body,
  })
  await flushPromises()
  return w
}
const text = () => document.body.textContent.replace(/\s+/g, ' ')
const button = (t) => [...document.body.querySelectorAll('button')].find((b) => b.textContent.trim() === t)
async function typePort(value) {
  const input = document.querySelector('#ssh-new-port')
  input.value = value
  input.dispatchEvent(new Event('input'))
  button('Change port').click()
  await flushPromises()
}

describe('SshPortDialog', () => {
  it('adds, proves, switches, proves again, saves the profile without secrets and closes the old port last', async () => {
    const s = fakeSession()
    const w = await open(s)
    expect(text()).toContain('sshd first listens on both ports. The app then logs in on port N before port 22 is removed')
    await typePort('2222')
    expect(s.scripts[0].title).toBe('SSH: add port 2222')
    expect(s.scripts[0].opts).toEqual({ sudo: true, show: false })
    expect(s.scripts[0].script).toContain("set_block ports 'Port 22\nPort 2222'")
    expect(text()).toContain('Login on port 2222 works. Finish to stop sshd listening on port 22 and close it in ufw. The saved server is switched to the new port.')

    button('Finish: use only 2222').click()
    await flushPromises()
    expect(s.scripts.map((x) => x.title)).toEqual(['SSH: add port 2222', 'SSH: switch to port 2222', 'SSH: close port 22'])
    expect(s.scripts[1].script).toContain("set_block ports 'Port 2222'")
    expect(s.scripts[1].script).not.toContain("fw_close '22'")
    expect(s.scripts[2].script).toContain('LIVE_PORT=22')
    expect(s.tested).toEqual([['s1', 2222], ['s1', 2222]])
    expect(saved).toEqual([{ id: 's1', name: 'Edge', host: 'edge', port: 2222, username: 'deploy', authMethod: 'key', keyPath: '/k', color: '', group: '' }])
    expect(text()).toContain('sshd now listens on port 2222. The saved server was updated.')
    button('Close').click()
    expect(w.emitted('done')).toBeTruthy()
  })

  it.each([
    ['', 'Enter a port from 1 to 65535'],
    ['70000', 'Enter a port from 1 to 65535'],
    ['22', 'sshd already listens on port 22'],
  ])('refuses %j before running anything', async (value, error) => {
    const s = fakeSession()
    await open(s)
    await typePort(value)
    expect(document.querySelector('[data-test=error]').textContent).toContain(error)
    expect(s.scripts).toHaveLength(0)
  })

  it('refuses when the saved port is none of several sshd ports', async () => {
    const s = fakeSession({ profile: { ...PROFILE, port: 2200 } })
    await open(s, { sshPorts: [22, 2222] })
    await typePort('2300')
    expect(text()).toContain('sshd listens on several ports and none matches the port this app uses.')
    expect(s.scripts).toHaveLength(0)
  })

  it('shows the failed add step and returns to the form', async () => {
    const s = fakeSession({ steps: [['error', 'x\nPort 2222 is already used by another program\n']] })
    await open(s)
    await typePort('2222')
    expect(document.querySelector('[data-test=error]').textContent).toContain('Port 2222 is already used by another program')
    expect(button('Change port')).toBeTruthy()
  })

  it('after a failed login test offers revert, which restores and closes the new port', async () => {
    const s = fakeSession({ tests: ['Connection timed out'] })
    const w = await open(s)
    await typePort('2222')
    expect(text()).toContain('Could not log in on port 2222: Connection timed out')
    expect(text()).toContain('Port 22 still works. Revert, or keep both ports and open 2222 upstream.')
    button('Revert').click()
    await flushPromises()
    expect(s.scripts[1].title).toBe('SSH: revert port change')
    expect(s.scripts[1].script).toContain("fw_close '2222'")
    expect(toastList.map((t) => t.text)).toContain('Port change reverted')
    expect(w.emitted('done')).toBeTruthy()
  })

  it('keeps the profile and stays when the login after the switch fails', async () => {
    const s = fakeSession({ tests: ['', 'Authentication failed'] })
    await open(s)
    await typePort('2222')
    button('Finish: use only 2222').click()
    await flushPromises()
    expect(text()).toContain('Login on port 2222 failed after the switch (Authentication failed). Keep this tab open')
    expect(saved).toHaveLength(0)
    expect(button('Finish: use only 2222')).toBeTruthy()
  })

  it('behind forwarding warns, uses the only sshd port as the old one and never saves the profile', async () => {
    const s = fakeSession({ profile: { ...PROFILE, port: 2200 } })
    const w = await open(s, { firewall: '' })
    expect(document.querySelector('[data-test=forwarded]').textContent).toContain('You connect on port 2200, but sshd listens on 22')
    await typePort('2222')
    button('Keep both ports').click()
    await flushPromises()
    expect(saved).toHaveLength(0)
    expect(toastList.map((t) => t.text)).toContain('sshd listens on 22 and 2222')
    expect(w.emitted('done')).toBeTruthy()
  })

  it('reports a failed profile save and goes on', async () => {
    saveFails = true
    const s = fakeSession()
    await open(s, { firewall: '' })
    await typePort('2222')
    button('Finish: use only 2222').click()
    await flushPromises()
    expect(toastList.map((t) => t.text)).toContain('Could not update the saved server: disk full')
    expect(s.scripts).toHaveLength(2)
    expect(text()).toContain('sshd now listens on port 2222.')
  })
})

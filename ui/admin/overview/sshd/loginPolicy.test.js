import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { dialogQueue } from '../../../kit/dialogs.js'
import { toastList } from '../../../kit/toasts.js'
import { loginPolicyFlow, loginRefusal } from './loginPolicy.js'

afterEach(() => {
  dialogQueue.splice(0)
  toastList.splice(0)
})

const KEY = { id: 's1', port: 22, username: 'deploy', authMethod: 'key' }
const toasts = () => toastList.map((t) => t.text)

describe('login policy refusals', () => {
  const pw = 'This app logs in to the server with a password.'
  const root = 'This app logs in as root with these credentials.'
  it.each([
    [{ ...KEY, authMethod: 'password' }, 'yes', false, pw],
    [{ ...KEY, authMethod: 'password' }, 'yes', true, ''],
    [{ ...KEY, username: 'root' }, 'no', true, root],
    [{ ...KEY, username: 'root', authMethod: 'password' }, 'prohibit-password', true, root],
    [{ ...KEY, username: 'root' }, 'prohibit-password', false, ''],
    [KEY, 'no', false, ''],
  ])('%o root=%s passwords=%s', (profile, r, passwords, want) => {
    expect(loginRefusal(profile, r, passwords).startsWith(want)).toBe(true)
    if (!want) expect(loginRefusal(profile, r, passwords)).toBe('')
  })
})

// Runs the flow, answering the form with `values` and any confirmation with `confirm`.
async function flow({ profile = KEY, values, confirm = true, keys = 'yes\n', test = null, status = {} }) {
  const runs = []
  const busy = []
  const session = {
    profile,
    run: async () => keys,
    api: { testPort: async () => { if (test) throw test; return null } },
  }
  const runQuickAction = async (title, script) => { runs.push({ title, script }); return true }
  const done = loginPolicyFlow({
    session, status: { rootLogin: 'without-password', passwordAuth: 'yes', ...status }, runQuickAction,
    setBusy: (t) => busy.push(t),
  })
  await flushPromises()
  const form = dialogQueue[0]
  expect(form.title).toBe('SSH login security')
  expect(form.values).toEqual({ root: 'prohibit-password', passwords: true })
  form.resolve(values)
  await flushPromises()
  if (dialogQueue[0]) {
    expect(dialogQueue[0].title).toBe('No authorized keys found')
    dialogQueue[0].resolve(confirm ? {} : null)
  }
  await done
  return { runs, busy }
}

describe('login policy flow', () => {
  it('applies, verifies and clears the busy text', async () => {
    const { runs, busy } = await flow({ values: { root: 'no', passwords: false } })
    expect(runs.map((r) => r.title)).toEqual(['SSH login security'])
    expect(runs[0].script).toContain('KbdInteractiveAuthentication no')
    expect(busy).toEqual(['Verifying login…', ''])
    expect(toasts()).toContain('Verified: this app can still log in')
  })

  it('rolls back when the fresh login fails', async () => {
    const { runs } = await flow({ values: { root: 'no', passwords: true }, test: 'Authentication failed' })
    expect(runs.map((r) => r.title)).toEqual(['SSH login security', 'Roll back SSH login security'])
    expect(runs[1].script).toContain('No backup to restore')
    expect(toasts()).toContain('Login test failed (Authentication failed). Rolling back…')
  })

  it('asks before turning passwords off without authorized keys, and stops when declined', async () => {
    const { runs } = await flow({ values: { root: 'no', passwords: false }, keys: '', confirm: false })
    expect(runs).toHaveLength(0)
  })

  it('refuses a root password login choosing keys only, running nothing', async () => {
    const { runs } = await flow({ profile: { ...KEY, username: 'root', authMethod: 'password' }, values: { root: 'prohibit-password', passwords: true } })
    expect(runs).toHaveLength(0)
    expect(toasts()[0]).toMatch(/^This app logs in as root with these credentials/)
  })
})

import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { autoUpdatesFlow } from './autoUpdatesFlow.js'
import { dialogQueue } from '../../../kit/dialogs.js'

afterEach(() => dialogQueue.splice(0))

async function press(pkg, autoUpdates, answer) {
  const runs = []
  const runQuickAction = async (...args) => runs.push(args)
  const done = autoUpdatesFlow({ session: { pkg }, status: { autoUpdates }, runQuickAction })
  await flushPromises()
  const asked = { ...dialogQueue[0] }
  dialogQueue[0].resolve(answer ? {} : null)
  await done
  return { asked, runs }
}

describe('automatic-updates flow', () => {
  it.each([
    ['apt', 'missing', 'Enable automatic security updates?',
      'unattended-upgrades installs security updates daily (the package is installed first). Reboots are never done automatically.',
      'Enable automatic updates', true],
    ['dnf', 'off', 'Enable automatic security updates?',
      'dnf-automatic installs security updates daily. Reboots are never done automatically.', 'Enable automatic updates', false],
    ['apt', 'on', 'Disable automatic updates?', 'Security updates will no longer be installed automatically.',
      'Disable automatic updates', false],
  ])('%s with %s asks "%s"', async (pkg, state, title, message, task, show) => {
    const { asked, runs } = await press(pkg, state, true)
    expect(asked).toMatchObject({ title, message })
    expect(!!asked.danger).toBe(state === 'on')
    expect(runs.map((r) => [r[0], r[2]])).toEqual([[task, show]])
  })

  it('runs nothing when declined', async () => {
    expect((await press('apt', 'on', false)).runs).toEqual([])
  })
})

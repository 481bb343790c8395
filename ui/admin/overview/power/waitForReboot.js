import { appState } from '../../../session/appState.js'
import { connectSession } from '../../../session/connectSession.js'
import { toaster } from '../../../kit/toasts.js'
import { errorText } from '../../../kit/text.js'

export const WAITING = 'Server is rebooting. Reconnecting automatically…'

export function waitMs(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

// Keeps a rebooting server's tab: drops the connection, waits for the server to come back and
// reconnects on its own, proving by the boot id that it really rebooted. Never rejects.
// `opts` replaces the timer, the clock, the open-tab check and the trust prompt in tests.
export async function waitForReboot(session, bootId, command, opts = {}) {
  const wait = opts.wait || waitMs
  const now = opts.now || Date.now
  const isOpen = opts.isOpen || (() => appState.tabs.some((t) => t.id === session.id))
  const trust = opts.connectSession || connectSession
  const name = session.profile.name

  await wait(4000)
  await session.disconnect()
  session.error = WAITING
  await wait(10000)

  const deadline = now() + 480000
  let stillOld = false
  while (now() < deadline && isOpen()) {
    if (session.status === 'connected' || session.status === 'connecting') return
    try {
      await session.connect()
      let id = ''
      try {
        id = (await session.run(command)).trim()
      } catch {
        id = ''
      }
      if (bootId && id === bootId) {
        stillOld = true
        await session.disconnect()
        session.error = WAITING
      } else {
        toaster.ok(`${name} is back online`)
        return
      }
    } catch (e) {
      const t = errorText(e)
      if (t.includes('UNKNOWN_HOST_KEY') || t.includes('HOST_KEY_MISMATCH')) {
        await trust(session)
        return
      }
      stillOld = false
      session.status = 'disconnected'
      session.error = WAITING
    }
    await wait(5000)
  }
  if (!isOpen() || session.status === 'connected') return
  if (stillOld) {
    // it answered all along with the same boot id: it never went down, so keep the tab usable
    try {
      await session.connect()
    } catch {
      session.status = 'disconnected'
    }
    toaster.err(`${name} did not reboot: it still reports the same boot id.`)
    return
  }
  session.error = 'The server did not come back within 8 minutes.'
}

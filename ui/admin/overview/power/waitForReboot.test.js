import { afterEach, describe, expect, it } from 'vitest'
import { toastList } from '../../../kit/toasts.js'
import { WAITING, waitForReboot } from './waitForReboot.js'

afterEach(() => toastList.splice(0))

// A session whose connects answer from `connects` in order ('ok', or an error text) and whose
// boot id reads answer from `ids`; the clock moves only by the waits.
function rig({ connects = [], ids = [], open = () => true, onConnect, onWait } = {}) {
  let t = 0
  const log = []
  const session = {
    id: 't1', profile: { name: 'Edge' }, status: 'connected', error: '',
    async disconnect() { log.push('disconnect'); this.status = 'disconnected' },
    async connect() {
      log.push('connect')
      onConnect?.(this)
      const c = connects.length ? connects.shift() : 'refused'
      if (c !== 'ok') { this.status = 'error'; this.error = c; throw c }
      this.status = 'connected'
    },
    async run() { return `${ids.shift() ?? ''}\n` },
  }
  const opts = {
    wait: async (ms) => { log.push(ms); t += ms; onWait?.(session) },
    now: () => t,
    isOpen: open,
    connectSession: async (s) => { log.push('trust'); s.status = 'connected' },
  }
  return { session, opts, log, time: () => t }
}
const toasts = () => toastList.map((x) => `${x.kind}:${x.text}`)

describe('waitForReboot', () => {
  it('drops the old boot id twice, then reconnects on the new one', async () => {
    const r = rig({ connects: ['Connection refused', 'ok', 'ok', 'ok'], ids: ['old', 'old', 'new'] })
    await waitForReboot(r.session, 'old', 'cmd', r.opts)
    expect(r.log).toEqual([4000, 'disconnect', 10000, 'connect', 5000, 'connect', 'disconnect', 5000,
      'connect', 'disconnect', 5000, 'connect'])
    expect(r.session.status).toBe('connected')
    expect(toasts()).toEqual(['success:Edge is back online'])
  })

  it('shows the waiting text while down, and gives up at the deadline', async () => {
    const r = rig()
    await waitForReboot(r.session, 'old', 'cmd', r.opts)
    expect(r.session.status).toBe('disconnected')
    expect(r.session.error).toBe('The server did not come back within 8 minutes.')
    expect(r.time()).toBeGreaterThanOrEqual(14000 + 480000)
    expect(r.log.filter((x) => x === 'connect')).toHaveLength(96)
  })

  it('ends connected with an error when the server never went down', async () => {
    const r = rig({ connects: Array(200).fill('ok'), ids: Array(200).fill('old') })
    await waitForReboot(r.session, 'old', 'cmd', r.opts)
    expect(r.session.status).toBe('connected')
    expect(toasts()).toEqual(['error:Edge did not reboot: it still reports the same boot id.'])
  })

  it('hands a changed host key to the trust prompt', async () => {
    const r = rig({ connects: ['HOST_KEY_MISMATCH:SHA256:abc'] })
    await waitForReboot(r.session, 'old', 'cmd', r.opts)
    expect(r.log.slice(-2)).toEqual(['connect', 'trust'])
  })

  it('stops when the tab closes or the user reconnects by hand', async () => {
    let open = true
    const closed = rig({ open: () => open, onConnect: () => { open = false } })
    await waitForReboot(closed.session, 'old', 'cmd', closed.opts)
    expect(closed.log.filter((x) => x === 'connect')).toHaveLength(1)
    expect(closed.session.error).toBe(WAITING)

    let pressed = false
    const manual = rig({ onConnect: () => { pressed = true }, onWait: (s) => { if (pressed) s.status = 'connecting' } })
    await waitForReboot(manual.session, 'old', 'cmd', manual.opts)
    expect(manual.log.filter((x) => x === 'connect')).toHaveLength(1)
  })

  it('without a boot id the first reconnect counts', async () => {
    const r = rig({ connects: ['ok'], ids: ['anything'] })
    await waitForReboot(r.session, '', 'cmd', r.opts)
    expect(toasts()).toEqual(['success:Edge is back online'])
  })
})

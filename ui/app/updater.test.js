import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { installFakeCore, removeFakeCore } from '../kit/testing.js'
import {
  updaterState, initUpdater, checkForUpdates, installUpdate, FIRST_CHECK_MS, CHECK_EVERY_MS,
} from './updater.js'

const HANDLE = { rid: 1, version: '0.2.0', currentVersion: '0.1.0', body: 'Notes' }

function reset() {
  Object.assign(updaterState, {
    current: '', update: null, checking: false, open: false, phase: 'idle', downloaded: 0, total: 0, error: '',
  })
}

const calls = (core, cmd) => core.calls.filter((c) => c.cmd === cmd)

let core
let warn
beforeEach(() => {
  reset()
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  warn.mockRestore()
  removeFakeCore()
})

describe('initUpdater', () => {
  it('reads the version, checks after 10 s and then every 6 hours from the start', async () => {
    vi.useFakeTimers()
    core = installFakeCore((cmd) => (cmd === 'plugin:app|version' ? '0.1.0' : null))
    const stop = await initUpdater()
    expect(updaterState.current).toBe('0.1.0')
    const checks = () => calls(core, 'plugin:updater|check').length
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1)
    expect(checks()).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(checks()).toBe(1)
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS - FIRST_CHECK_MS - 1)
    expect(checks()).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(checks()).toBe(2)
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS)
    expect(checks()).toBe(3)
    stop()
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS)
    expect(checks()).toBe(3)
  })

  it('fails without scheduling when the version cannot be read', async () => {
    vi.useFakeTimers()
    core = installFakeCore((cmd) => {
      if (cmd === 'plugin:app|version') throw 'no shell'
      return null
    })
    await expect(initUpdater()).rejects.toBe('no shell')
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS)
    expect(calls(core, 'plugin:updater|check')).toEqual([])
  })
})

describe('checkForUpdates', () => {
  it('keeps the answer, releases the handle it replaces and ignores a failed release', async () => {
    const answers = [HANDLE, { ...HANDLE, rid: 2 }, null]
    core = installFakeCore((cmd) => {
      if (cmd === 'plugin:updater|check') return answers.shift()
      if (cmd === 'plugin:resources|close') throw 'gone'
      return null
    })
    await checkForUpdates()
    expect(updaterState.update).toEqual(HANDLE)
    expect(calls(core, 'plugin:resources|close')).toEqual([])
    await checkForUpdates()
    expect(updaterState.update.rid).toBe(2)
    await checkForUpdates()
    expect(updaterState.update).toBe(null)
    await flushPromises()
    expect(calls(core, 'plugin:resources|close').map((c) => c.args)).toEqual([{ rid: 1 }, { rid: 2 }])
    expect(updaterState.checking).toBe(false)
  })

  it('never overlaps and never runs during an installation', async () => {
    let answer
    core = installFakeCore((cmd) => {
      if (cmd === 'plugin:updater|check') return new Promise((r) => { answer = r })
      return null
    })
    const first = checkForUpdates()
    await flushPromises()
    expect(updaterState.checking).toBe(true)
    await checkForUpdates()
    expect(calls(core, 'plugin:updater|check').length).toBe(1)
    answer(HANDLE)
    await first
    expect(updaterState.checking).toBe(false)
    for (const phase of ['downloading', 'installing']) {
      updaterState.phase = phase
      await checkForUpdates()
    }
    expect(calls(core, 'plugin:updater|check').length).toBe(1)
  })

  it('a failed check changes nothing and only warns on the console', async () => {
    core = installFakeCore((cmd) => {
      if (cmd === 'plugin:updater|check') throw 'The update check failed: timeout'
      return null
    })
    updaterState.update = HANDLE
    await checkForUpdates()
    expect(updaterState.update).toEqual(HANDLE)
    expect(updaterState.checking).toBe(false)
    expect(warn).toHaveBeenCalledWith('updater', 'The update check failed: timeout')
  })
})

describe('installUpdate', () => {
  function coreWith(events, { fail = null } = {}) {
    return installFakeCore((cmd, args, c) => {
      if (cmd === 'plugin:updater|download_and_install') {
        const ch = args.onEvent.__qvChannel
        for (const e of events) c.send(ch, e)
        if (fail) throw fail
        return null
      }
      if (cmd === 'plugin:updater|check') return { ...HANDLE, rid: 9 }
      return null
    })
  }

  it('follows the download, installs and restarts', async () => {
    core = coreWith([
      { event: 'Started', data: { contentLength: 300 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 200 } },
      { event: 'Finished' },
    ])
    updaterState.update = HANDLE
    Object.assign(updaterState, { downloaded: 5, total: 5, error: 'old' })
    const done = installUpdate()
    expect(updaterState.phase).toBe('downloading')
    expect([updaterState.downloaded, updaterState.total, updaterState.error]).toEqual([0, 0, ''])
    await done
    expect([updaterState.downloaded, updaterState.total, updaterState.phase]).toEqual([300, 300, 'installing'])
    expect(core.calls.map((c) => c.cmd)).toEqual(['plugin:updater|download_and_install', 'plugin:process|restart'])
    expect(calls(core, 'plugin:updater|download_and_install')[0].args.rid).toBe(1)
  })

  it('counts bytes without a length and does not start twice', async () => {
    core = coreWith([{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 7 } }])
    updaterState.update = HANDLE
    const one = installUpdate()
    await installUpdate()
    await one
    expect([updaterState.total, updaterState.downloaded]).toEqual([0, 7])
    expect(calls(core, 'plugin:updater|download_and_install').length).toBe(1)
  })

  it('does nothing without an update', async () => {
    core = coreWith([])
    await installUpdate()
    expect(core.calls).toEqual([])
    expect(updaterState.phase).toBe('idle')
  })

  it('a failure shows its text until a later check finds an update again', async () => {
    core = coreWith([{ event: 'Started', data: { contentLength: 10 } }], {
      fail: 'Update signature check failed: the downloaded file does not match its signature',
    })
    updaterState.update = HANDLE
    await installUpdate()
    expect(updaterState.phase).toBe('error')
    expect(updaterState.error).toBe('Update signature check failed: the downloaded file does not match its signature')
    expect(calls(core, 'plugin:process|restart')).toEqual([])
    await checkForUpdates()
    expect(updaterState.phase).toBe('idle')
    expect(updaterState.update.rid).toBe(9)
  })
})

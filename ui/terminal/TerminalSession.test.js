import { describe, it, expect, beforeEach } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { TerminalSession, ENDED_NOTICE, openFailedNotice } from './TerminalSession.js'

const ESC = '\x1b'
const enc = new TextEncoder()

// A backend whose opens the test settles by hand, and a widget that records
// what was written to it.
function fakes() {
  const calls = []
  const opens = []
  const backend = {
    open(termId, cols, rows, onBytes) {
      calls.push(['open', termId, cols, rows])
      let settle
      const p = new Promise((resolve, reject) => { settle = { resolve, reject } })
      const channel = { closed: false, close() { this.closed = true } }
      p.channel = channel
      opens.push({ ...settle, onBytes, channel })
      return p
    },
    write: (termId, data) => { calls.push(['write', termId, data]); return Promise.reject('Terminal closed') },
    resize: (termId, cols, rows) => { calls.push(['resize', termId, cols, rows]); return Promise.reject('Terminal closed') },
    close: (termId) => { calls.push(['close', termId]); return Promise.resolve(null) },
  }
  const widget = { cols: 80, rows: 24, out: '', write(t) { this.out += t } }
  return { calls, opens, backend, widget }
}

let f, exits, s
beforeEach(() => {
  f = fakes()
  exits = 0
  s = new TerminalSession({ termId: 'T', backend: f.backend, widget: f.widget, onExit: () => exits++ })
})

async function openRunning() {
  s.start()
  f.opens[f.opens.length - 1].resolve(null)
  await flushPromises()
}

describe('TerminalSession', () => {
  it('opens with the widget size and writes output through the highlighter', async () => {
    await openRunning()
    expect(f.calls).toEqual([['open', 'T', 80, 24]])
    f.opens[0].onBytes(enc.encode('Error 42'))
    expect(f.widget.out).toBe(`${ESC}[91mError${ESC}[39m ${ESC}[33m42${ESC}[39m`)
  })

  it('sends typed data without waiting and ignores failed writes', async () => {
    await openRunning()
    s.input('l')
    s.input('s')
    expect(f.calls.slice(1)).toEqual([['write', 'T', 'l'], ['write', 'T', 's']])
    await flushPromises() // the rejected writes must not surface
  })

  it('announces the end once, drops the channel, swallows letters and restarts on Enter with the same id', async () => {
    await openRunning()
    s.exited('other')
    expect(s.ended).toBe(false)
    s.exited('T')
    s.exited('T')
    expect(exits).toBe(1)
    expect(f.widget.out).toBe(ENDED_NOTICE)
    expect(ENDED_NOTICE).toBe(`\r\n${ESC}[90mSession ended. Press Enter to start a new one.${ESC}[0m\r\n`)
    expect(f.opens[0].channel.closed).toBe(true)

    s.input('x')
    s.input('\x1b[A')
    expect(f.calls).toEqual([['open', 'T', 80, 24]])

    s.setHighlight(false)
    f.widget.cols = 100
    s.input('\r')
    expect(f.widget.out).toBe(ENDED_NOTICE + '\r\n')
    expect(f.calls.slice(1)).toEqual([['open', 'T', 100, 24]])
    expect(s.ended).toBe(false)
    // the new shell follows the page's current switch
    f.opens[1].onBytes(enc.encode('Error'))
    expect(f.widget.out.endsWith('\r\nError')).toBe(true)
    // late output of the old shell is not written
    f.opens[0].onBytes(enc.encode('stale'))
    expect(f.widget.out).not.toContain('stale')
  })

  it('shows a failed open in red, stays ended without an exit event, and retries on Enter', async () => {
    s.start()
    f.opens[0].reject('failed to openpty: No such device')
    await flushPromises()
    expect(f.widget.out).toBe(openFailedNotice('failed to openpty: No such device'))
    expect(f.widget.out).toBe(`\r\n${ESC}[31mFailed to open terminal: failed to openpty: No such device${ESC}[0m\r\n`)
    expect(s.ended).toBe(true)
    expect(exits).toBe(0)
    f.widget.cols = 90
    s.resized()
    expect(f.calls).toEqual([['open', 'T', 80, 24]])
    s.input('\r')
    expect(f.calls.slice(1)).toEqual([['open', 'T', 90, 24]])
  })

  it('sends a size only when the cell grid changed, and never while ended', async () => {
    await openRunning()
    s.resized()
    f.widget.cols = 81
    s.resized()
    s.resized()
    f.widget.rows = 30
    s.resized()
    expect(f.calls.slice(1)).toEqual([['resize', 'T', 81, 24], ['resize', 'T', 81, 30]])
    s.exited('T')
    f.widget.cols = 120
    s.resized()
    expect(f.calls).toHaveLength(3)
  })

  it('sends a size that changed while the open was on its way once it is answered', async () => {
    s.start()
    f.widget.cols = 132
    s.resized()
    expect(f.calls).toEqual([['open', 'T', 80, 24]])
    f.opens[0].resolve(null)
    await flushPromises()
    expect(f.calls.slice(1)).toEqual([['resize', 'T', 132, 24]])
  })

  it('follows the highlight switch from the next chunk on', async () => {
    await openRunning()
    s.setHighlight(false)
    f.opens[0].onBytes(enc.encode('Error at 10.0.0.1'))
    expect(f.widget.out).toBe('Error at 10.0.0.1')
    s.setHighlight(true)
    f.opens[0].onBytes(enc.encode(' failed'))
    expect(f.widget.out).toBe(`Error at 10.0.0.1 ${ESC}[91mfailed${ESC}[39m`)
  })

  it('on dispose closes the terminal and the channel and ignores what comes after', async () => {
    await openRunning()
    s.dispose()
    expect(f.calls.slice(1)).toEqual([['close', 'T']])
    expect(f.opens[0].channel.closed).toBe(true)
    f.opens[0].onBytes(enc.encode('late'))
    s.exited('T')
    s.input('x')
    expect(f.widget.out).toBe('')
    expect(exits).toBe(0)
    expect(f.calls).toHaveLength(2)
  })
})

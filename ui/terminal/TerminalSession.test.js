import { describe, it, expect, beforeEach } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { TerminalSession, ENDED_NOTICE, openFailedNotice, WRITE_PIECE, BEHIND_BYTES, BACKGROUND_PIECE, nextTask } from './TerminalSession.js'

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
      const channel = { closed: false, acked: 0, close() { this.closed = true }, ack(n) { this.acked += n } }
      p.channel = channel
      opens.push({ ...settle, onBytes, channel })
      return p
    },
    write: (termId, data) => { calls.push(['write', termId, data]); return Promise.reject('Terminal closed') },
    resize: (termId, cols, rows) => { calls.push(['resize', termId, cols, rows]); return Promise.reject('Terminal closed') },
    close: (termId) => { calls.push(['close', termId]); return Promise.resolve(null) },
  }
  // Parses each write at once, like a widget with nothing queued.
  const widget = {
    cols: 80, rows: 24, out: '', writes: 0,
    write(t, done) { this.out += t; this.writes++; if (done) done() },
  }
  return { calls, opens, backend, widget }
}

// Ends of tasks that the test brings about by hand.
function frames() {
  const queued = []
  const schedule = (fn) => queued.push(fn)
  schedule.draw = () => queued.splice(0).forEach((fn) => fn())
  return schedule
}

let f, exits, s
beforeEach(() => {
  f = fakes()
  exits = 0
  // Every chunk is drawn at once here; the coalescing has its own tests.
  s = new TerminalSession({
    termId: 'T', backend: f.backend, widget: f.widget, onExit: () => exits++, schedule: (fn) => fn(), sliceMs: Infinity,
  })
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

  it('keeps what is typed while a shell opens and sends it to the new shell in order', async () => {
    await openRunning()
    s.exited('T')
    s.input('\r') // restarts
    s.input('l')
    s.input('s\r')
    expect(f.calls).toEqual([['open', 'T', 80, 24], ['open', 'T', 80, 24]])
    f.opens[1].resolve(null)
    await flushPromises()
    expect(f.calls.slice(2)).toEqual([['write', 'T', 'ls\r']])
    s.input('x')
    expect(f.calls.slice(3)).toEqual([['write', 'T', 'x']])

    // An open that fails drops what was typed for it.
    s.exited('T')
    s.input('\r')
    s.input('lost')
    f.opens[2].reject('SSH error: gone')
    await flushPromises()
    s.input('\r')
    f.opens[3].resolve(null)
    await flushPromises()
    expect(f.calls.filter((c) => c[0] === 'write').map((c) => c[2])).toEqual(['ls\r', 'x'])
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

  it('writes what arrives in one task as one piece and acknowledges its bytes once parsed', async () => {
    const frame = frames()
    let parsed = null
    f.widget.write = function (t, done) { this.out += t; this.writes++; parsed = done }
    s = new TerminalSession({ termId: 'T', backend: f.backend, widget: f.widget, highlight: false, schedule: frame, sliceMs: Infinity })
    await openRunning()
    const ch = f.opens[0].channel
    f.opens[0].onBytes(enc.encode('one '))
    f.opens[0].onBytes(enc.encode('two '))
    f.opens[0].onBytes(enc.encode(`${ESC}[3`)) // held back by the highlighter until it ends
    expect(f.widget.writes).toBe(0)
    frame.draw()
    expect([f.widget.out, f.widget.writes, ch.acked]).toEqual(['one two ', 1, 0])
    parsed()
    expect(ch.acked).toBe(11)
    f.opens[0].onBytes(enc.encode('1mthree'))
    frame.draw()
    parsed()
    expect([f.widget.out, f.widget.writes, ch.acked]).toEqual([`one two ${ESC}[31mthree`, 2, 18])
  })

  it('by default writes what one task brought once that task is over, without waiting for a frame', async () => {
    s = new TerminalSession({ termId: 'T', backend: f.backend, widget: f.widget, highlight: false })
    await openRunning()
    f.opens[0].onBytes(enc.encode('one '))
    f.opens[0].onBytes(enc.encode('two'))
    expect(f.widget.writes).toBe(0)
    await Promise.resolve()
    expect([f.widget.out, f.widget.writes, f.opens[0].channel.acked]).toEqual(['one two', 1, 7])
  })

  it('hands a large piece of output to the widget in bounded writes, each acknowledged once parsed', async () => {
    const frame = frames()
    const done = []
    f.widget.write = function (t, cb) { this.out += t; this.writes++; done.push(cb) }
    s = new TerminalSession({ termId: 'T', backend: f.backend, widget: f.widget, highlight: false, schedule: frame, sliceMs: Infinity })
    await openRunning()
    const big = 'y\n'.repeat(WRITE_PIECE)
    f.opens[0].onBytes(enc.encode(big))
    frame.draw()
    expect([f.widget.out === big, f.widget.writes]).toEqual([true, 2])
    done[0]()
    expect(f.opens[0].channel.acked).toBe(WRITE_PIECE)
    done[1]()
    expect(f.opens[0].channel.acked).toBe(big.length)
  })

  it('writes pending output before the end notice, and acknowledges output it no longer shows', async () => {
    const frame = frames()
    s = new TerminalSession({ termId: 'T', backend: f.backend, widget: f.widget, highlight: false, schedule: frame, sliceMs: Infinity })
    await openRunning()
    const ch = f.opens[0].channel
    f.opens[0].onBytes(enc.encode('last words'))
    s.exited('T')
    expect(f.widget.out).toBe('last words' + ENDED_NOTICE)
    expect(ch.acked).toBe(10)
    frame.draw()
    expect(f.widget.writes).toBe(2)

    s.input('\r')
    f.opens[1].resolve(null)
    await flushPromises()
    f.opens[1].onBytes(enc.encode('gone'))
    s.dispose()
    f.opens[1].onBytes(enc.encode('late'))
    frame.draw()
    expect(f.widget.out).not.toContain('gone')
    expect(f.opens[1].channel.acked).toBe(8)
  })

  it('colours within a time slice per task and shows a view far behind uncoloured', async () => {
    const frame = frames()
    const tick = () => new Promise((r) => setTimeout(r, 0))
    // a slice that ends after every piece
    s = new TerminalSession({ termId: 'T', backend: f.backend, widget: f.widget, schedule: frame, sliceMs: -1 })
    await openRunning()
    f.opens[0].onBytes(enc.encode('Error 1\n'.repeat(1024))) // 8 KiB: two pieces of colouring
    frame.draw()
    expect(f.widget.writes).toBe(1)
    await tick()
    expect(f.widget.writes).toBe(2)
    expect(f.widget.out).toContain(`${ESC}[91mError${ESC}[39m`)
    expect(f.opens[0].channel.acked).toBe(8192)

    f.widget.out = ''
    s.sliceMs = Infinity
    f.opens[0].onBytes(enc.encode('Error 2\n'.repeat(BEHIND_BYTES / 8 + 512)))
    frame.draw()
    expect(f.widget.out.startsWith('Error 2\n')).toBe(true)
    expect(f.widget.out.endsWith(`${ESC}[91mError${ESC}[39m ${ESC}[33m2${ESC}[39m\n`)).toBe(true)
  })

  it('hands a background view one piece at a time, the next once it is parsed, and all at once when shown', async () => {
    const frame = frames()
    const tick = () => new Promise((r) => setTimeout(r, 0))
    const done = []
    f.widget.write = function (t, cb) { this.out += t; this.writes++; done.push(cb) }
    s = new TerminalSession({ termId: 'T', backend: f.backend, widget: f.widget, highlight: false, schedule: frame, sliceMs: Infinity })
    s.setBackground(true)
    await openRunning()
    const ch = f.opens[0].channel
    const flood = 'y\n'.repeat(2 * BACKGROUND_PIECE) // four pieces
    f.opens[0].onBytes(enc.encode(flood))
    frame.draw()
    expect([f.widget.out.length, f.widget.writes]).toEqual([BACKGROUND_PIECE, 1])
    // More output while the piece is parsed waits for it.
    f.opens[0].onBytes(enc.encode('end'))
    frame.draw()
    await tick()
    expect(f.widget.writes).toBe(1)
    done.shift()()
    expect(ch.acked).toBe(BACKGROUND_PIECE)
    expect(f.widget.writes).toBe(1) // the next piece comes in a task of its own
    await tick()
    expect([f.widget.out.length, f.widget.writes]).toEqual([2 * BACKGROUND_PIECE, 2])

    // Shown again: the rest goes at once, after the piece still being parsed.
    s.setBackground(false)
    f.opens[0].onBytes(enc.encode('!'))
    frame.draw()
    expect(f.widget.out).toBe(flood + 'end!')
    done.splice(0).forEach((cb) => cb())
    expect(ch.acked).toBe(flood.length + 4)
  })

  it('acknowledges what a background view still holds when it is disposed', async () => {
    const done = []
    f.widget.write = function (t, cb) { this.out += t; this.writes++; done.push(cb) }
    s = new TerminalSession({ termId: 'T', backend: f.backend, widget: f.widget, highlight: false, schedule: (fn) => fn(), sliceMs: Infinity })
    s.setBackground(true)
    await openRunning()
    f.opens[0].onBytes(enc.encode('y'.repeat(3 * BACKGROUND_PIECE)))
    expect(f.widget.writes).toBe(1)
    s.dispose()
    done.shift()()
    expect(f.opens[0].channel.acked).toBe(3 * BACKGROUND_PIECE)
  })

  it('runs tasks queued with nextTask in order, each after the current task', async () => {
    const order = []
    nextTask(() => order.push(1))
    nextTask(() => order.push(2))
    order.push(0)
    await new Promise((r) => setTimeout(r, 20))
    expect(order).toEqual([0, 1, 2])
  })
})

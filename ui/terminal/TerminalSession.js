// The life of the shell behind one terminal view, apart from the widget that
// draws it: opening, typed input, size changes, the end notice and the restart
// on Enter. The view keeps one terminal id for its whole life and opens every
// new shell under it once the core has announced the previous one's end.
import { StreamHighlighter } from './StreamHighlighter.js'
import { errorText } from '../kit/text.js'

export const ENDED_NOTICE = '\r\n\x1b[90mSession ended. Press Enter to start a new one.\x1b[0m\r\n'

export function openFailedNotice(e) {
  return `\r\n\x1b[31mFailed to open terminal: ${errorText(e)}\x1b[0m\r\n`
}

const sizeText = (cols, rows) => `${cols}x${rows}`

// The most text handed to the widget in one write.
export const WRITE_PIECE = 65536
// Output is coloured in pieces of this many bytes, within SLICE_MS per task.
const COLOUR_PIECE = 4096
const SLICE_MS = 10
// Past this much output waiting in the view, it is shown without colouring.
export const BEHIND_BYTES = 262144
// A view in the background (a hidden tab) is handed this much at a time, the next piece only
// once the widget has parsed the last. The widget parses all it holds for about 12 ms before it
// yields: fed freely, a flood in a hidden tab would hold up the echo in the shown one as long.
export const BACKGROUND_PIECE = 16384

// Runs fn once the current task is over: every message of one script the core
// runs in the page has arrived by then. Unlike a frame, this never waits for
// the display, so the widget is never left idle while output is at hand, and
// a keystroke's echo is parsed in the task that brought it.
export function afterThisTask(fn) {
  queueMicrotask(fn)
}

// Runs fn in a task of its own, after what is queued now. A chain of timeouts would do, but the
// engine spaces nested timeouts out to one per 4 ms, which would cap a background view's pace;
// a message the page posts to itself is not held back (and, unlike a MessageChannel's, does not
// travel through another process).
const NEXT_TASK = 'quorvane:next-task'
let nextTasks = null
export function nextTask(fn) {
  if (!nextTasks) {
    nextTasks = []
    window.addEventListener('message', (e) => {
      // The page has no frames and no opener: only it posts to itself.
      const fn = e.data === NEXT_TASK && nextTasks.shift()
      if (fn) fn()
    })
  }
  nextTasks.push(fn)
  window.postMessage(NEXT_TASK, '*')
}

export class TerminalSession {
  // widget: {cols, rows, write(text, done)}; backend: open/write/resize/close
  // (terminalBackend); onExit: called when the core announced the end;
  // schedule(fn): runs fn once the current task is over; sliceMs: the longest
  // a task colours output.
  //
  // Output that arrives in one task goes to the widget as one write;
  // once the widget has parsed it, its bytes are acknowledged on the open's
  // channel, which lets the core send more. A hidden view (a background tab)
  // keeps writing and acknowledging, so a flood there never stalls its shell.
  constructor({
    termId,
    backend,
    widget,
    highlight = true,
    onExit = () => {},
    schedule = afterThisTask,
    sliceMs = SLICE_MS,
  }) {
    this.sliceMs = sliceMs
    this.termId = termId
    this.backend = backend
    this.widget = widget
    this.highlight = highlight
    this.onExit = onExit
    this.schedule = schedule
    this.pending = [] // byte chunks not yet handed to the widget
    this.pendingBytes = 0
    this.pendingChannel = null
    this.pendingHighlighter = null
    this.flushQueued = false
    this.background = false
    this.widgetBusy = false // a background piece the widget has not parsed yet
    this.ended = false
    this.opening = false
    this.typedWhileOpening = '' // input for the shell that is being opened
    this.lastSize = ''
    this.highlighter = null
    this.channel = null
    this.generation = 0
    this.disposed = false
  }

  start() {
    this.ended = false
    this.dropChannel()
    const gen = ++this.generation
    const hl = new StreamHighlighter()
    hl.enabled = this.highlight
    this.highlighter = hl
    const { cols, rows } = this.widget
    this.opening = true
    let channel = null
    const opened = this.backend.open(this.termId, cols, rows, (bytes) => {
      if (gen === this.generation && !this.disposed) this.queueOutput(bytes, hl, channel)
      else if (channel) channel.ack(bytes.length)
    })
    channel = opened.channel || null
    this.channel = channel
    return opened.then(
      () => {
        if (gen !== this.generation || this.disposed) return
        this.opening = false
        // The widget may have changed size while the open was on its way;
        // resizes sent before the terminal existed were refused.
        this.lastSize = sizeText(cols, rows)
        this.resized()
        // What was typed meanwhile goes to the new shell first, in one write
        // so that it keeps its order.
        const typed = this.typedWhileOpening
        this.typedWhileOpening = ''
        if (typed && !this.ended) this.backend.write(this.termId, typed).catch(() => {})
      },
      (e) => {
        if (gen !== this.generation || this.disposed) return
        this.opening = false
        this.typedWhileOpening = ''
        this.channel = null
        this.flushOutput()
        this.widget.write(openFailedNotice(e))
        this.ended = true
      },
    )
  }

  // Everything the widget reports as input, pasted text included.
  input(data) {
    if (this.disposed) return
    if (this.opening) {
      // The core knows no shell under this id until the open has answered.
      this.typedWhileOpening += data
      return
    }
    if (!this.ended) {
      // not awaited: keystrokes must not queue behind the core's answers
      this.backend.write(this.termId, data).catch(() => {})
      return
    }
    if (data === '\r') {
      this.flushOutput()
      this.widget.write('\r\n')
      this.start()
    }
  }

  // The widget's cell grid may have changed; the core hears only of real
  // changes, and never while no shell runs.
  resized() {
    if (this.ended || this.opening || this.disposed) return
    const { cols, rows } = this.widget
    const size = sizeText(cols, rows)
    if (size === this.lastSize) return
    this.lastSize = size
    this.backend.resize(this.termId, cols, rows).catch(() => {})
  }

  // The payload of a term-exit event.
  exited(termId) {
    if (termId !== this.termId || this.ended || this.disposed) return
    this.ended = true
    this.opening = false
    // term-exit comes after the terminal's last output: nothing more will arrive
    this.dropChannel()
    this.flushOutput()
    this.widget.write(ENDED_NOTICE)
    this.onExit()
  }

  setHighlight(on) {
    this.highlight = on
    if (this.highlighter) this.highlighter.enabled = on
  }

  // Output for the widget, written with the rest of what arrives in this task.
  queueOutput(bytes, highlighter, channel) {
    if (channel !== this.pendingChannel || highlighter !== this.pendingHighlighter) this.flushOutput()
    this.pending.push(bytes)
    this.pendingBytes += bytes.length
    this.pendingChannel = channel
    this.pendingHighlighter = highlighter
    this.queueFlush(this.schedule)
  }

  queueFlush(schedule) {
    if (this.flushQueued) return
    this.flushQueued = true
    schedule(() => {
      this.flushQueued = false
      this.flushOutput(this.sliceMs, true)
    })
  }

  // The view went out of sight (true) or came back (false).
  setBackground(on) {
    this.background = on
  }

  // Hands pending output to the widget: all of it, or with `budget` what
  // can be coloured in that many milliseconds, the rest in a later task, so
  // that colouring a flood never holds the page for long. While the view is
  // further behind than BEHIND_BYTES, output is shown without colouring: the
  // terminal keeps up (and Ctrl+C shows promptly) at the widget's own pace.
  // A paced flush of a background view hands over one piece and waits for it.
  flushOutput(budget = Infinity, paced = false) {
    const oneByOne = paced && this.background && !this.disposed
    if (oneByOne && this.widgetBusy) return
    const channel = this.pendingChannel
    const hl = this.pendingHighlighter
    const started = performance.now()
    let text = ''
    let bytes = 0
    const write = () => {
      const n = bytes
      const ack = () => {
        if (channel) channel.ack(n)
      }
      // Bytes held back by the highlighter (an unfinished escape sequence)
      // are consumed all the same.
      if (!text || this.disposed) ack()
      else if (!oneByOne) this.widget.write(text, ack)
      else {
        this.widgetBusy = true
        this.widget.write(text, () => {
          this.widgetBusy = false
          ack()
          if (this.pending.length) this.queueFlush(nextTask)
        })
      }
      text = ''
      bytes = 0
    }
    while (this.pending.length) {
      let chunk = this.pending[0]
      if (chunk.length > COLOUR_PIECE) {
        this.pending[0] = chunk.subarray(COLOUR_PIECE)
        chunk = chunk.subarray(0, COLOUR_PIECE)
      } else this.pending.shift()
      const behind = this.pendingBytes > BEHIND_BYTES
      this.pendingBytes -= chunk.length
      if (this.disposed) {
        bytes += chunk.length
        continue
      }
      const on = hl.enabled
      if (behind) hl.enabled = false
      text += hl.write(chunk)
      hl.enabled = on
      bytes += chunk.length
      // xterm.js parses each write in one go and yields only between
      // writes: pieces of a bounded size let the page run between them.
      if (text.length >= (oneByOne ? BACKGROUND_PIECE : WRITE_PIECE)) {
        write()
        if (oneByOne) break
      }
      if (performance.now() - started > budget) break
    }
    write()
    // A piece the widget still parses brings the rest when it is done.
    if (this.pending.length) {
      if (!this.widgetBusy) this.queueFlush((fn) => setTimeout(fn, 0))
    } else {
      this.pendingChannel = null
      this.pendingHighlighter = null
    }
  }

  dispose() {
    if (this.disposed) return
    this.disposed = true
    this.flushOutput()
    this.dropChannel()
    this.backend.close(this.termId).catch(() => {})
  }

  dropChannel() {
    if (this.channel) this.channel.close()
    this.channel = null
  }
}

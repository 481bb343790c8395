// The life of the shell behind one terminal view, apart from the widget that
// draws it: opening, typed input, size changes, the end notice and the restart
// on Enter. The view keeps one terminal id for its whole life and opens every
// new shell under it once the core has announced the previous one's end.
import { StreamHighlighter } from './StreamHighlighter.js'
import { errorText } from '../shell/text.js'

export const ENDED_NOTICE = '\r\n\x1b[90mSession ended. Press Enter to start a new one.\x1b[0m\r\n'

export function openFailedNotice(e) {
  return `\r\n\x1b[31mFailed to open terminal: ${errorText(e)}\x1b[0m\r\n`
}

const sizeText = (cols, rows) => `${cols}x${rows}`

export class TerminalSession {
  // widget: {cols, rows, write(text)}; backend: open/write/resize/close
  // (terminalBackend); onExit: called when the core announced the end.
  constructor({ termId, backend, widget, highlight = true, onExit = () => {} }) {
    this.termId = termId
    this.backend = backend
    this.widget = widget
    this.highlight = highlight
    this.onExit = onExit
    this.ended = false
    this.opening = false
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
    const opened = this.backend.open(this.termId, cols, rows, (bytes) => {
      if (gen === this.generation && !this.disposed) this.widget.write(hl.write(bytes))
    })
    this.channel = opened.channel || null
    return opened.then(
      () => {
        if (gen !== this.generation || this.disposed) return
        this.opening = false
        // The widget may have changed size while the open was on its way;
        // resizes sent before the terminal existed were refused.
        this.lastSize = sizeText(cols, rows)
        this.resized()
      },
      (e) => {
        if (gen !== this.generation || this.disposed) return
        this.opening = false
        this.channel = null
        this.widget.write(openFailedNotice(e))
        this.ended = true
      },
    )
  }

  // Everything the widget reports as input, pasted text included.
  input(data) {
    if (this.disposed) return
    if (!this.ended) {
      // not awaited: keystrokes must not queue behind the core's answers
      this.backend.write(this.termId, data).catch(() => {})
      return
    }
    if (data === '\r') {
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
    this.widget.write(ENDED_NOTICE)
    this.onExit()
  }

  setHighlight(on) {
    this.highlight = on
    if (this.highlighter) this.highlighter.enabled = on
  }

  dispose() {
    if (this.disposed) return
    this.disposed = true
    this.dropChannel()
    this.backend.close(this.termId).catch(() => {})
  }

  dropChannel() {
    if (this.channel) this.channel.close()
    this.channel = null
  }
}

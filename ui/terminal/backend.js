import { api as coreApi } from '../kit/api.js'

// The four core calls behind one terminal view: an SSH terminal on the given
// connection, or a local shell when there is none. Chosen once per view.
export function terminalBackend(connId, command, api = coreApi) {
  if (connId) {
    return {
      open: (termId, cols, rows, onBytes) => api.termOpen(connId, termId, cols, rows, command ?? null, onBytes),
      write: (termId, data) => api.termWrite(termId, data),
      resize: (termId, cols, rows) => api.termResize(termId, cols, rows),
      close: (termId) => api.termClose(termId),
    }
  }
  return {
    open: (termId, cols, rows, onBytes) => api.localTermOpen(termId, cols, rows, onBytes),
    write: (termId, data) => api.localTermWrite(termId, data),
    resize: (termId, cols, rows) => api.localTermResize(termId, cols, rows),
    close: (termId) => api.localTermClose(termId),
  }
}

// What the firewall views share: the context the actions run in (dialogs, sudo with toasts)
// and one way to run an action and reload after it.
import { ref } from 'vue'
import { confirmDialog } from '../../kit/dialogs.js'
import { toaster } from '../../kit/toasts.js'
import { loadConnection } from './load.js'

// Runs a change with sudo; the success text (when given) or the error becomes a toast.
export async function runFirewallCommand(session, cmd, okText) {
  try {
    await session.sudo(cmd)
    if (okText) toaster.ok(okText)
    return true
  } catch (e) {
    toaster.err(e)
    return false
  }
}

export function pageContext(session, conn) {
  return {
    conn,
    confirm: (title, message, options = {}) => confirmDialog(title, message, options),
    run: (cmd, okText) => runFirewallCommand(session, cmd, okText),
    read: (cmd) => session.sudo(cmd),
    warn: (text) => toaster.warn(text),
  }
}

// `fn(ctx)` resolves true when it changed something; the view then reloads. A refused value
// (thrown before anything ran) or a failure on the way shows as an error toast, and the view
// reloads anyway so that it shows the real state.
export async function act(session, conn, reload, fn) {
  let changed = false
  try {
    changed = await fn(pageContext(session, conn))
  } catch (e) {
    toaster.err(e)
    changed = true
  }
  if (changed) await reload()
}

// A backend view's state: `loadState()` reads the backend, and every load reads the live
// connection again (its port and address feed the SSH guards). `run(fn)` runs an action.
export function useBackend(props, loadState) {
  const state = ref(null)
  const conn = ref(null)
  async function load() {
    const [s, c] = await Promise.all([loadState(), loadConnection(props.session)])
    state.value = s
    conn.value = c
    return s
  }
  const run = (fn) => act(props.session, conn.value, props.reload, fn)
  return { state, conn, load, run }
}

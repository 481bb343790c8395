// The page's only door to the core. The core injects a frozen `window.__QV__`
// before any page script runs; everything else in the front end goes through
// the functions exported here.

const NOT_IN_APP = 'Not running inside Quorvane'

function core() {
  const qv = typeof window !== 'undefined' ? window.__QV__ : undefined
  return qv && typeof qv.invoke === 'function' ? qv : null
}

// Calls a core command. Resolves with the answer, rejects with the error text.
export function invoke(cmd, args) {
  const qv = core()
  if (!qv) return Promise.reject(NOT_IN_APP)
  try {
    return Promise.resolve(qv.invoke(cmd, args === undefined ? {} : args))
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e))
  }
}

// A per-call channel from the core to the page. Pass it inside the arguments
// of a command; the core sends its messages to `onmessage` in order.
//
// The core paces the bytes of output that feeds a view by what the page has
// consumed: every byte message must be acknowledged. By default that happens
// as soon as `onmessage` has returned. A view that consumes later (a terminal
// widget parses in its own time) passes `{ manualAck: true }` and calls
// `ack(n)` with the byte count once it has consumed a message.
export class Channel {
  constructor(onmessage, { manualAck = false } = {}) {
    this.onmessage = typeof onmessage === 'function' ? onmessage : null
    this.manualAck = manualAck
    this.id = null
    this.ackId = null
    const qv = core()
    if (qv) {
      this.id = qv.channel((msg) => {
        try {
          if (this.onmessage) this.onmessage(msg)
        } finally {
          if (!this.manualAck && msg instanceof Uint8Array) this.ack(msg.length)
        }
      })
      this.ackId = this.id
    }
  }

  toJSON() {
    return { __qvChannel: this.id }
  }

  // Still allowed after close(): a view may finish consuming what it got.
  ack(n) {
    const qv = core()
    if (qv && typeof qv.ack === 'function' && this.ackId !== null && n > 0) qv.ack(this.ackId, n)
  }

  close() {
    const qv = core()
    if (qv && this.id !== null) qv.dropChannel(this.id)
    this.id = null
  }
}

// Subscribes to an application event. Resolves to an async function that
// ends the subscription.
export async function listen(event, cb) {
  const qv = core()
  if (!qv) throw NOT_IN_APP
  const id = qv.handler((e) => cb(e))
  try {
    await invoke('plugin:event|listen', { event, handler: id })
  } catch (e) {
    qv.dropHandler(id)
    throw e
  }
  let done = false
  return async () => {
    if (done) return
    done = true
    try {
      await invoke('plugin:event|unlisten', { event, eventId: id })
    } finally {
      qv.dropHandler(id)
    }
  }
}

export function appVersion() {
  return invoke('plugin:app|version')
}

// Native file or folder chooser. Answers a path, an array of paths, or null
// when the user cancels.
export function openDialog(options = {}) {
  return invoke('plugin:dialog|open', { options })
}

export function openUrl(url) {
  return invoke('plugin:opener|open_url', { url })
}

export function restartApp() {
  return invoke('plugin:process|restart')
}

// Asks the updater for a newer version: null, or a handle
// {rid, version, currentVersion, date?, body?} to release with closeResource.
export function updaterCheck() {
  return invoke('plugin:updater|check')
}

// Downloads, verifies and installs the update of a handle. `onEvent` gets
// {event: 'Started', data: {contentLength?}}, then {event: 'Progress',
// data: {chunkLength}} per chunk, then {event: 'Finished'}.
export function downloadAndInstall(rid, onEvent) {
  const ch = new Channel(onEvent)
  const p = invoke('plugin:updater|download_and_install', { rid, onEvent: ch })
  p.then(() => ch.close(), () => ch.close())
  return p
}

export function closeResource(rid) {
  return invoke('plugin:resources|close', { rid })
}

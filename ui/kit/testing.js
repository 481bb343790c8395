import { vi } from 'vitest'

// Stand-in for the object the core injects as window.__QV__ (the real one
// exists only inside the app). `answer(cmd, args, core)` decides each reply:
// return a value to resolve, throw a string to reject.
export function installFakeCore(answer = () => null) {
  const core = {
    calls: [],
    channels: new Map(),
    handlers: new Map(),
    next: 1,
    answer,
    send(channelId, msg) {
      const f = core.channels.get(channelId)
      if (f) f(msg)
    },
  }
  window.__QV__ = {
    invoke: vi.fn((cmd, args) => {
      const plain = JSON.parse(JSON.stringify(args))
      core.calls.push({ cmd, args: plain })
      return Promise.resolve().then(() => core.answer(cmd, plain, core))
    }),
    channel: (fn) => { const id = core.next++; core.channels.set(id, fn); return id },
    dropChannel: (id) => { core.channels.delete(id) },
    handler: (fn) => { const id = core.next++; core.handlers.set(id, fn); return id },
    dropHandler: (id) => { core.handlers.delete(id) },
  }
  return core
}

export function removeFakeCore() {
  delete window.__QV__
}

// The set-up shared by the end-to-end tests that run on scratch servers (tests/admin/scratch.js):
// one pristine server and the real app, started before a file's tests and stopped after them,
// and the server added and opened through the app's own form.
import { after, before } from 'node:test'
import { startApp } from './harness.js'
import { connectServer } from './connect.js'
import { scratchAvailable, scratchMissing, startServer } from '../admin/scratch.js'

// Scratch servers need root and the test bed's script; without them these tests skip, except
// under CI, where they run and fail with the reason.
export const scratchSkip = scratchAvailable({ core: false }) ? false : scratchMissing({ core: false })

// Registers the file's before and after hooks: a server named after `label`, set up by
// `prepare(server)` (installs, planted files), then the app; `ready(ctx)` runs last. The answer's
// `server` and `app` are there once the hooks ran. A file's set-up that needs them goes in
// `ready`: node runs a file's before hooks without waiting for one another.
export function scratchApp(label, { prepare = () => {}, ready = () => {} } = {}) {
  const ctx = { server: null, app: null }
  before(async () => {
    if (scratchSkip) return
    ctx.server = await startServer(label)
    await prepare(ctx.server)
    ctx.app = await startApp()
    await ready(ctx)
  })
  after(async () => {
    await ctx.app?.stop()
    await ctx.server?.stop()
  })
  return ctx
}

// Adds the server as root with its key, checks the prompt's host key against the server's and
// opens its tab.
export function connectScratch(app, server, name = 'scratch') {
  return connectServer(app, {
    name, host: server.host, port: server.port, user: 'root', keyPath: server.key, hostKeys: server.knownHosts,
  })
}

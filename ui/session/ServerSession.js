import { reactive, markRaw } from 'vue'
import { api as coreApi } from '../kit/api.js'
import { newId } from '../kit/ids.js'
import { errorText } from '../kit/text.js'
import { hostKeyRefusal, hostKeyRefusalText, isCancelled, mayMeanLostConnection } from '../kit/errors.js'
import { shellQuoteAll } from '../kit/quote.js'
import { toBase64 } from '../kit/bytes.js'
import { CommandError } from './CommandError.js'
import { SYSTEM_PROBE, parseSystem } from './system.js'
import { installCmd, removeCmd, serviceCmd, serviceStatusSnippet } from './commands.js'
import { homePrivateDir, tmpPrivateDir, tmpDirFromOutput } from './privateDir.js'

// Past this many characters a job's output drops its oldest part, keeping the
// tail that the user is reading.
export const JOB_OUTPUT_MAX = 2000000
export const JOB_OUTPUT_KEEP = 1500000

const encoder = new TextEncoder()

// One server tab: its profile, its connection and the helpers every page of
// the tab runs its commands through. `api` is the command layer; tests pass
// their own.
export class ServerSession {
  constructor(profile, api = coreApi) {
    this.profile = profile
    this.kind = 'server'
    this.id = newId()
    this.connId = newId()
    this.status = 'idle'
    this.error = ''
    // 'host-key' while the user is asked to trust the server's key: the tab
    // waits for that answer (status 'connecting'), it has not failed
    this.awaiting = null
    this.info = null
    this.sys = null
    this.module = 'overview'
    this.visited = new Set(['overview'])
    this.navParams = null
    this.jobs = []
    this.activeJobId = null
    this.pendingTerminals = []
    this.privDir = null
    // not part of the tab's state: kept out of the reactive proxy
    Object.defineProperty(this, 'api', { value: markRaw(api), enumerable: false })
  }

  get title() {
    return this.profile.name
  }
  get isRoot() {
    return !!this.info && this.info.isRoot === true
  }
  get pkg() {
    return this.sys ? this.sys.pkg : null
  }
  get isDebian() {
    return this.pkg === 'apt'
  }
  get isRhel() {
    return this.pkg === 'dnf' || this.pkg === 'yum'
  }

  // With askHostKey (connectSession, which asks the user next), a host key
  // that is not trusted leaves the session waiting for that decision instead
  // of failed.
  async connect({ askHostKey = false } = {}) {
    this.status = 'connecting'
    this.error = ''
    this.awaiting = null
    let info
    try {
      info = await this.api.connect(this.connId, this.profile.id)
    } catch (e) {
      const refusal = hostKeyRefusal(e)
      if (askHostKey && refusal) {
        this.awaiting = 'host-key'
      } else {
        this.status = 'error'
        this.error = refusal ? hostKeyRefusalText(refusal) : errorText(e)
      }
      throw e
    }
    this.info = info
    // A directory made by mktemp in /tmp may be gone after the server
    // restarted, and its name is known to other accounts: make a fresh one.
    if (!info || !info.home) this.privDir = null
    this.status = 'connected'
    try {
      await this.detectSystem()
    } catch {
      // pages work without it; sys keeps what it had
    }
  }

  async disconnect() {
    try {
      await this.api.disconnect(this.connId)
    } catch {
      // the connection is gone either way
    }
    this.status = 'disconnected'
  }

  async detectSystem() {
    const out = await this.run(SYSTEM_PROBE)
    this.sys = parseSystem(out)
  }

  markIfDisconnected(error) {
    if (!mayMeanLostConnection(error)) return
    Promise.resolve()
      .then(() => this.api.isConnected(this.connId))
      .then(
        (alive) => {
          if (alive === false) {
            this.status = 'disconnected'
            this.error = 'Connection lost'
          }
        },
        () => {},
      )
  }

  async exec(cmd, options = {}) {
    try {
      return await this.api.exec(this.connId, cmd, !!options.sudo, !!options.probe)
    } catch (e) {
      this.markIfDisconnected(e)
      throw e
    }
  }

  async run(cmd, options = {}) {
    const out = await this.exec(cmd, options)
    if (out.code !== 0) throw new CommandError(out, cmd)
    return out.stdout
  }

  sudo(cmd) {
    return this.run(cmd, { sudo: true })
  }

  async job(title, cmd, options = {}) {
    const rec = reactive({
      id: newId(),
      title,
      output: '',
      status: 'running',
      code: null,
      startedAt: Date.now(),
    })
    this.jobs.unshift(rec)
    if (options.show !== false) this.activeJobId = rec.id

    const decoder = new TextDecoder('utf-8')
    const append = (text) => {
      if (!text) return
      let out = rec.output + text
      if (out.length > JOB_OUTPUT_MAX) out = out.slice(out.length - JOB_OUTPUT_KEEP)
      rec.output = out
    }

    try {
      const code = await this.api.execStream(this.connId, rec.id, cmd, !!options.sudo, (bytes) =>
        append(decoder.decode(bytes, { stream: true })),
      )
      append(decoder.decode())
      rec.code = code
      rec.status = code === 0 ? 'success' : 'error'
    } catch (e) {
      append(decoder.decode())
      const t = errorText(e)
      rec.status = isCancelled(e) ? 'cancelled' : 'error'
      append('\n' + t + '\n')
      this.markIfDisconnected(e)
    }
    return rec
  }

  cancelJob(id) {
    this.api.cancelJob(id).catch(() => {})
  }

  async privateDir() {
    if (this.privDir) return this.privDir
    const home = this.info ? this.info.home : ''
    let path
    if (home) {
      const made = homePrivateDir(home)
      await this.run(made.cmd)
      path = made.path
    } else {
      const made = tmpPrivateDir()
      const out = await this.run(made.cmd)
      path = tmpDirFromOutput(out)
      if (!path) throw new Error('Could not create a private directory in /tmp on the server')
    }
    this.privDir = path
    return path
  }

  async privateTemp() {
    return (await this.privateDir()) + '/' + newId()
  }

  // Hands fn the paths of private files holding the texts; the files are
  // removed again whichever way fn ends.
  async withTempFiles(texts, fn) {
    const dir = await this.privateDir()
    const paths = texts.map(() => dir + '/' + newId())
    try {
      for (let i = 0; i < texts.length; i++) {
        await this.api.sftpWrite(this.connId, paths[i], toBase64(encoder.encode(String(texts[i]))))
      }
      if (paths.length) await this.run('chmod 600 -- ' + shellQuoteAll(paths))
      return await fn(paths)
    } finally {
      this.run('rm -f -- ' + shellQuoteAll(paths)).catch(() => {})
    }
  }

  navigate(module, params = null) {
    this.navParams = params ? { ...params, module } : null
    this.module = module
    this.visited.add(module)
  }

  openTerminal(title, command) {
    this.pendingTerminals.push({ title, command })
    this.navigate('terminal')
  }

  installCmd(names) {
    return installCmd(this.pkg, names)
  }
  removeCmd(names) {
    return removeCmd(this.pkg, names)
  }
  serviceCmd(service, action) {
    return serviceCmd(!!(this.sys && this.sys.systemd), service, action)
  }
  serviceStatusSnippet(service) {
    return serviceStatusSnippet(!!(this.sys && this.sys.systemd), service)
  }
}

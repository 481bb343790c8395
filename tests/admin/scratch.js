// Throw-away scratch servers (tests/testbed/scratch-server.sh) for the tests of the
// administration scripts, and real ServerSessions connected to them through the core's own
// connection code (remoteCore.js). Scripts under test never run on this machine.
import { execFile, spawnSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { ServerSession } from '../../ui/session/ServerSession.js'
import { RemoteCore } from './remoteCore.js'
// Every scratch test file imports this module: its synchronous OpenSSH calls may hold the worker.
import './workerUpdates.js'

const run = promisify(execFile)
const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '../..')
export const SCRATCH_SCRIPT = process.env.QV_SCRATCH_SCRIPT || path.join(repo, 'tests/testbed/scratch-server.sh')
export const REMOTE_CORE = process.env.QV_REMOTE_CORE || path.join(repo, 'build/tests/admin/qv_remote_core')
export const UNDER_CI = process.env.CI === 'true'

// What keeps scratch servers from running here, in words; '' when nothing does. `core`: the
// test also needs the built remote core (the end-to-end tests drive the app instead).
export function scratchMissing({ core = true } = {}) {
  const missing = []
  if (process.getuid?.() !== 0) missing.push('root (the test bed boots containers)')
  if (!fs.existsSync(SCRATCH_SCRIPT)) missing.push(`the test bed script ${SCRATCH_SCRIPT}`)
  if (core && !fs.existsSync(REMOTE_CORE)) missing.push(`the remote core ${REMOTE_CORE} (a test build)`)
  return missing.length ? `scratch servers cannot run: missing ${missing.join(', ')}` : ''
}

// Whether the scratch tests run. Without a test bed they skip rather than pass, except under CI:
// there they run and fail with scratchMissing()'s words, so that a green run never hides an
// administration script that was not tried.
export function scratchAvailable(options) {
  return UNDER_CI || !scratchMissing(options)
}

function parseEnv(text) {
  const env = {}
  for (const line of text.split('\n')) {
    const m = /^(?:export )?(SCRATCH_\w+)=(.*)$/.exec(line)
    if (m) env[m[1]] = m[2].replace(/^"(.*)"$/, '$1')
  }
  return env
}

// `ssh-keygen -lf` of every host key the server may show.
function hostFingerprints(knownHosts) {
  const out = spawnSync('ssh-keygen', ['-lf', knownHosts], { encoding: 'utf8' }).stdout
  return new Set(out.split('\n').map((l) => l.split(' ')[1]).filter(Boolean))
}

let serial = 0

// Starts a pristine server named after `label`; stop() it in afterAll.
export async function startServer(label) {
  const missing = scratchMissing({ core: false })
  if (missing) throw new Error(missing)
  const name = `${label}-${process.pid}-${++serial}`.toLowerCase().replace(/[^a-z0-9-]/g, '-').slice(-31)
  const { stdout } = await run('bash', [SCRATCH_SCRIPT, 'start', name], { maxBuffer: 1 << 20 })
  return new ScratchServer(name, parseEnv(stdout))
}

export class ScratchServer {
  constructor(name, env) {
    this.name = name
    this.host = env.SCRATCH_HOST
    // This machine's address on the server's network: the source of every login from here.
    this.client = env.SCRATCH_CLIENT
    this.port = Number(env.SCRATCH_PORT)
    this.key = env.SCRATCH_KEY
    this.knownHosts = env.SCRATCH_KNOWN_HOSTS
    this.core = null
    this.sessions = []
  }

  // A command run by OpenSSH's client as root, independent of the code under test: for setting
  // a server up and checking outcomes. Resolves {code, stdout, stderr}; `input` goes to stdin.
  ssh(command, { input = '', port = this.port } = {}) {
    const args = ['-i', this.key, '-o', `UserKnownHostsFile=${this.knownHosts}`,
      '-o', 'StrictHostKeyChecking=yes', '-o', 'BatchMode=yes', '-o', 'ConnectTimeout=10',
      '-p', String(port), `root@${this.host}`, command]
    const r = spawnSync('ssh', args, { input, encoding: 'utf8', maxBuffer: 64 << 20 })
    return { code: r.status, stdout: r.stdout ?? '', stderr: r.stderr ?? '' }
  }

  // As ssh(), failing on a non-zero status; its standard output.
  sh(command, options) {
    const r = this.ssh(command, options)
    if (r.code !== 0) throw new Error(`${command}\nexit ${r.code}: ${r.stderr}`)
    return r.stdout
  }

  // A connected ServerSession on this server through the core. `user` 'root' logs in as root;
  // any other name gets an account of that name in the sudo group, with a random password that
  // the core keeps as the server's sudo password (in the keyring, like the app).
  async session(user = 'root') {
    if (!fs.existsSync(REMOTE_CORE)) throw new Error(scratchMissing())
    if (!this.core) this.core = new RemoteCore(REMOTE_CORE)
    let sudoPassword
    if (user !== 'root') {
      sudoPassword = randomBytes(12).toString('base64url')
      this.sh(`id -u ${user} >/dev/null 2>&1 || useradd -m -s /bin/bash -G sudo ${user}
        chpasswd
        install -d -m 700 -o ${user} -g ${user} /home/${user}/.ssh
        install -m 600 -o ${user} -g ${user} /root/.ssh/authorized_keys /home/${user}/.ssh/authorized_keys`,
      { input: `${user}:${sudoPassword}\n` })
    }
    const serverId = await this.core.call('server', {
      name: this.name, host: this.host, port: this.port, user, key: this.key,
      ...(sudoPassword ? { sudoPassword } : {}),
    })
    const session = new ServerSession({ id: serverId, name: this.name, host: this.host, port: this.port, username: user },
      this.core.api)
    await this.trustedConnect(session)
    this.sessions.push(session)
    return session
  }

  // Connects, accepting the host key only when it is one of the server's own (as the user does
  // in the trust prompt after comparing the fingerprint).
  async trustedConnect(session) {
    try {
      await session.connect()
    } catch (e) {
      const m = /^UNKNOWN_HOST_KEY:(\S+)/.exec(String(e))
      if (!m || !hostFingerprints(this.knownHosts).has(m[1])) throw e
      await this.core.call('trust', { host: this.host, port: this.port, fingerprint: m[1] })
      await session.connect()
    }
  }

  // True while the session's own connection still answers a command.
  async alive(session) {
    if (!(await session.api.isConnected(session.connId))) return false
    const out = await session.api.exec(session.connId, 'echo alive', false)
    return out.code === 0 && out.stdout === 'alive\n'
  }

  async stop() {
    for (const s of this.sessions) await s.disconnect()
    if (this.core) await this.core.close()
    await run('bash', [SCRATCH_SCRIPT, 'stop', this.name]).catch(() => {})
  }
}

import { reactive } from 'vue'
import { readFileSync } from 'node:fs'
import { ServerSession } from '../session/ServerSession.js'
import { toBase64 } from '../kit/bytes.js'
import { encodeName } from '../kit/names.js'

export const fixture = (name) => readFileSync(new URL('./fixtures/' + name, import.meta.url), 'utf8')

// A real ServerSession over a scripted command layer: `answer(cmd, sudo)`
// returns an ExecOutput (or a promise of one), or throws to fail the call.
// Every command is recorded in `calls`.
export function scriptedSession(answer, { home = '/home/bob', isRoot = false, api = {} } = {}) {
  const calls = []
  const fake = {
    exec: async (connId, cmd, sudo) => {
      calls.push({ cmd, sudo })
      return answer(cmd, sudo)
    },
    execStream: async (connId, jobId, cmd, sudo, onChunk) => {
      calls.push({ cmd, sudo, job: true })
      const out = await answer(cmd, sudo)
      if (out.stdout) onChunk(new TextEncoder().encode(out.stdout + (out.stderr || '')))
      else if (out.stderr) onChunk(new TextEncoder().encode(out.stderr))
      return out.code
    },
    cancelJob: async () => null,
    isConnected: async () => true,
    sftpWrite: async (connId, path, data) => {
      calls.push({ sftpWrite: path, data })
      return null
    },
    ...api,
  }
  const s = reactive(new ServerSession({ id: 'srv1', name: 'web', username: 'bob', host: 'h', port: 22 }, fake))
  s.info = { isRoot, home, fingerprint: 'x' }
  s.status = 'connected'
  s.calls = calls
  return s
}

export const ok = (stdout = '') => ({ code: 0, stdout, stderr: '' })
export const failed = (stderr, code = 1) => ({ code, stdout: '', stderr })

// What the listing command prints for find's raw output: its base64. Raw
// bytes of names (names.js) go out as those bytes.
export function asListingOutput(raw) {
  return toBase64(encodeName(raw))
}

// A listing output of the given entries, as the listing command prints it.
export function listingOf(cwd, entries) {
  let out = cwd + '\0'
  for (const e of entries) {
    out += [e.name, e.type || 'f', e.size ?? 0, e.mode || '644', e.owner || 'bob', e.group || 'bob', e.mtime ?? 1700000000, e.target || '', e.targetType || e.type || 'f'].join('\0') + '\0'
  }
  return asListingOutput(out)
}

// The folder that a listing command lists, or undefined for any other command.
export function listedFolder(cmd) {
  const m = /^\{ cd -- '([^']*)'/.exec(cmd)
  return m ? m[1] : undefined
}

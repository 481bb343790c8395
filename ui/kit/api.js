import { invoke, Channel } from './bridge.js'
import { toBytes } from './bytes.js'
import { wirePath } from './names.js'

// A parameter passed as undefined leaves its key out of the arguments.
function args(obj) {
  const out = {}
  for (const [k, v] of Object.entries(obj)) if (v !== undefined) out[k] = v
  return out
}

function call(cmd, obj) {
  return invoke(cmd, args(obj))
}

// Commands whose answer comes after their last channel message: the channel
// can be dropped once the answer is in.
function withChannel(cmd, build, onMessage) {
  const ch = new Channel(onMessage)
  const p = call(cmd, build(ch))
  p.then(() => ch.close(), () => ch.close())
  return p
}

// A terminal's channel outlives the answer of its open command: the output
// keeps flowing until the terminal ends. Only a failed open drops it; else
// the caller does, once the terminal has ended, through the promise's
// `channel`.
// The terminal widget acknowledges the output it has parsed through the
// promise's `channel`.
function openWithChannel(cmd, build, onMessage) {
  const ch = new Channel(onMessage, { manualAck: true })
  const p = call(cmd, build(ch))
  p.catch(() => ch.close())
  p.channel = ch
  return p
}

function bytesTo(cb) {
  return (msg) => {
    if (cb) cb(toBytes(msg))
  }
}

function records(cb) {
  return (msg) => {
    if (cb) cb(msg)
  }
}

export const api = {
  serversList: () => call('servers_list', {}),
  serversSave: (input) => call('servers_save', { input }),
  serversDelete: (id) => call('servers_delete', { id }),
  serversReorder: (ids) => call('servers_reorder', { ids }),
  hostTrust: (serverId, fingerprint) => call('host_trust', { serverId, fingerprint }),

  connect: (connId, serverId) => call('ssh_connect', { connId, serverId }),
  testPort: (serverId, port) => call('ssh_test_port', { serverId, port }),
  disconnect: (connId) => call('ssh_disconnect', { connId }),
  isConnected: (connId) => call('ssh_is_connected', { connId }),
  // A probe (a periodic refresh) fails at once at the server's session limit instead of waiting
  // for a free slot: it skips its turn.
  exec: (connId, cmd, sudo = false, probe = false) =>
    call('ssh_exec', probe ? { connId, cmd, sudo, probe } : { connId, cmd, sudo }),
  execStream: (connId, jobId, cmd, sudo, onChunk) =>
    withChannel('ssh_exec_stream', (onData) => ({ connId, jobId, cmd, sudo, onData }), bytesTo(onChunk)),
  cancelJob: (jobId) => call('job_cancel', { jobId }),

  termOpen: (connId, termId, cols, rows, command, onChunk) =>
    openWithChannel('term_open', (onData) => ({ connId, termId, cols, rows, command, onData }), bytesTo(onChunk)),
  termWrite: (termId, data) => call('term_write', { termId, data }),
  termResize: (termId, cols, rows) => call('term_resize', { termId, cols, rows }),
  termClose: (termId) => call('term_close', { termId }),
  localTermOpen: (termId, cols, rows, onChunk) =>
    openWithChannel('local_term_open', (onData) => ({ termId, cols, rows, onData }), bytesTo(onChunk)),
  localTermWrite: (termId, data) => call('local_term_write', { termId, data }),
  localTermResize: (termId, cols, rows) => call('local_term_resize', { termId, cols, rows }),
  localTermClose: (termId) => call('local_term_close', { termId }),

  sftpRead: (connId, path, maxBytes) => call('sftp_read', { connId, path: wirePath(path), maxBytes }),
  sftpWrite: (connId, path, data) => call('sftp_write', { connId, path: wirePath(path), data }),
  upload: (connId, jobId, localPath, remoteDir, onProgress) =>
    withChannel('sftp_upload', (ch) => ({ connId, jobId, localPath, remoteDir: wirePath(remoteDir), onProgress: ch }), records(onProgress)),
  copyBetween: (srcConnId, srcPath, dstConnId, dstDir, jobId, onProgress) =>
    withChannel(
      'sftp_copy_between',
      (ch) => ({ srcConnId, srcPath: wirePath(srcPath), dstConnId, dstDir: wirePath(dstDir), jobId, onProgress: ch }),
      records(onProgress),
    ),
  download: (connId, jobId, remotePath, localDir, onProgress) =>
    withChannel('sftp_download', (ch) => ({ connId, jobId, remotePath: wirePath(remotePath), localDir, onProgress: ch }), records(onProgress)),
}

// The Node end of qv_remote_core: the core's own connection, command, job and SFTP functions,
// shaped as the page's command layer (ui/kit/api.js) so that a real ServerSession runs on it.
import { spawn } from 'node:child_process'
import readline from 'node:readline'
import { wirePath } from '../../ui/kit/names.js'

export class RemoteCore {
  constructor(binary) {
    this.proc = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] })
    this.pending = new Map()
    this.nextId = 1
    this.exited = new Promise((resolve) => this.proc.on('exit', resolve))
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => this.onLine(line))
    this.proc.on('exit', () => {
      for (const p of this.pending.values()) p.reject('remote core exited')
      this.pending.clear()
    })
  }

  onLine(line) {
    const msg = JSON.parse(line)
    const p = this.pending.get(msg.id)
    if (!p) return
    if ('chunk' in msg) {
      if (p.onChunk) p.onChunk(new Uint8Array(Buffer.from(msg.chunk, 'base64')))
      return
    }
    if ('progress' in msg) {
      if (p.onChunk) p.onChunk(msg.progress)
      return
    }
    this.pending.delete(msg.id)
    // Rejections carry the plain error text, as the bridge's do.
    if (msg.ok) p.resolve(msg.value)
    else p.reject(msg.error)
  }

  call(op, args = {}, onChunk = null) {
    const id = this.nextId++
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onChunk })
      this.proc.stdin.write(JSON.stringify({ id, op, ...args }) + '\n')
    })
  }

  // The subset of ui/kit/api.js that ServerSession and the pages use.
  get api() {
    return {
      connect: (connId, serverId) => this.call('connect', { connId, serverId }),
      disconnect: (connId) => this.call('disconnect', { connId }),
      isConnected: (connId) => this.call('isConnected', { connId }),
      exec: (connId, cmd, sudo = false) => this.call('exec', { connId, cmd, sudo }),
      execStream: (connId, jobId, cmd, sudo, onChunk) =>
        this.call('execStream', { connId, jobId, cmd, sudo: !!sudo }, onChunk),
      cancelJob: (jobId) => this.call('cancelJob', { jobId }),
      sftpWrite: (connId, path, data) => this.call('sftpWrite', { connId, path: wirePath(path), data }),
      sftpRead: (connId, path, maxBytes) => this.call('sftpRead', { connId, path: wirePath(path), maxBytes }),
      upload: (connId, jobId, localPath, remoteDir, onProgress) =>
        this.call('upload', { connId, jobId, localPath, remoteDir: wirePath(remoteDir) }, onProgress),
      download: (connId, jobId, remotePath, localDir, onProgress) =>
        this.call('download', { connId, jobId, remotePath: wirePath(remotePath), localDir }, onProgress),
      copyBetween: (srcConnId, srcPath, dstConnId, dstDir, jobId, onProgress) =>
        this.call('copyBetween', { srcConnId, srcPath: wirePath(srcPath), dstConnId, dstDir: wirePath(dstDir), jobId }, onProgress),
      testPort: (serverId, port) => this.call('testPort', { serverId, port }),
    }
  }

  async close() {
    this.proc.stdin.end()
    await this.exited
  }
}

import { describe, expect, it } from 'vitest'
import { parseProcessLine } from './parse.js'
import { signalRisk } from './signals.js'

// ps lines as the page reads them (fields of PROCESSES_CMD)
const proc = (line) => parseProcessLine(line)
const INIT = proc('1 0 root 0.0 0.3 12000 Ss 900 /sbin/init')
const LISTENER = proc('310 1 root 0.0 0.2 9000 Ss 880 sshd: /usr/sbin/sshd -D [listener] 0 of 10-100 startups')
const PRIV = proc('1200 310 root 0.0 0.2 9000 Ss 60 sshd: qvadmin [priv]')
const NOTTY = proc('1205 1200 qvadmin 0.0 0.1 7000 S 60 sshd: qvadmin@notty')
const OTHER = proc('1300 310 root 0.0 0.2 9000 Ss 30 sshd: alice [priv]')
const SLEEP = proc('1400 1 root 0.0 0.0 1000 S 30 sleep 100')
const CHAIN = [1210, 1205, 1200, 310]

describe('signals that need the danger question', () => {
  // [process, signal, title of the question or null]
  it.each([
    [INIT, 'INT', 'Send SIGINT to PID 1?'],
    [INIT, 'TERM', 'Send SIGTERM to PID 1?'],
    [INIT, 'CONT', 'Send SIGCONT to PID 1?'],
    [NOTTY, 'TERM', 'Send SIGTERM to the SSH server?'],
    [PRIV, 'KILL', 'Send SIGKILL to the SSH server?'],
    [LISTENER, 'KILL', 'Send SIGKILL to the SSH server?'],
    [PRIV, 'STOP', 'Send SIGSTOP to the SSH server?'],
    [PRIV, 'CONT', null],
    [OTHER, 'KILL', null],
    // a connection's process orphaned by a restart of ssh.service is no listener
    [{ ...PRIV, ppid: 1 }, 'TERM', 'Send SIGTERM to the SSH server?'],
    [{ ...OTHER, ppid: 1 }, 'TERM', null],
    [SLEEP, 'KILL', null],
  ])('%o %s', (p, signal, title) => {
    expect(signalRisk(p, signal, CHAIN)?.title ?? null).toBe(title)
  })

  it('names the consequence', () => {
    expect(signalRisk(INIT, 'INT', []).message).toMatch(/Ctrl\+Alt\+Del: the server reboots/)
    expect(signalRisk(NOTTY, 'TERM', CHAIN).message).toMatch(/can end this connection/)
    expect(signalRisk(LISTENER, 'TERM', CHAIN).message).toMatch(/nobody can log in again until ssh.service is started/)
  })
})

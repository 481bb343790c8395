import { describe, expect, it } from 'vitest'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { spawnSync } from 'node:child_process'
import { shellQuote } from '../../kit/quote.js'
import {
  SIGNALS,
  killCmd,
  detailsCmd,
  environmentCmd,
  needsSudo,
  serviceActionCmd,
  serviceStatusCmd,
  serviceLogsCmd,
  serviceFollowCmd,
  unitFileCmd,
  isSshGuarded,
} from './scripts.js'

const HOSTILE = ['1;reboot', '$(id)', '12 13', '', '-1', '1\n2', "1'", '0x10', ' 12', '1.5']

describe('process builders', () => {
  it('send a listed signal to a digits pid', () => {
    expect(killCmd(123, 'TERM')).toBe("kill -s TERM '123'")
    expect(killCmd('9', 'USR2')).toBe("kill -s USR2 '9'")
    expect(SIGNALS.map((s) => s.value)).toEqual(['TERM', 'KILL', 'HUP', 'INT', 'STOP', 'CONT', 'USR1', 'USR2'])
  })

  it.each(HOSTILE)('refuse the pid %j', (pid) => {
    expect(() => killCmd(pid, 'TERM')).toThrow(/Invalid process id/)
    expect(() => detailsCmd(pid)).toThrow(/Invalid process id/)
  })

  it.each(['SEGV', 'term', '9', 'TERM;id', '', 'SIGTERM'])('refuse the signal %j', (sig) => {
    expect(() => killCmd(1, sig)).toThrow(/Unknown signal/)
  })

  it('read the details of one process, its environment filtered', () => {
    const s = detailsCmd(77)
    expect(s).toContain("p=/proc/'77'")
    expect(s).toContain("grep -F 'pid=77,' || echo none")
    expect(s).toContain("ps --ppid '77' -o pid=,args=")
    expect(s).toContain("grep -zviE 'pass|secret|token|key'")
    for (const h of ['== Command', '== Executable', '== Working directory', '== Status', '== Open files: ',
      '== Network sockets', '== Children', '== Environment']) expect(s).toContain(h)
  })
})

describe('the environment filter', () => {
  // a NUL-separated file like /proc/PID/environ, read by the real grep and tr under dash
  const show = (vars) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-environ-'))
    const file = path.join(dir, 'environ')
    if (vars !== null) fs.writeFileSync(file, vars.map((v) => v + '\0').join(''))
    try {
      return spawnSync('dash', ['-c', environmentCmd(shellQuote(file))], { encoding: 'utf8' }).stdout
    } finally {
      fs.rmSync(dir, { recursive: true })
    }
  }

  it.each([
    [['HOME=/root', 'DB_PASSWORD=hunter2', 'LANG=C'], 'HOME=/root\nLANG=C\n'],
    [['NOTE=a token inside', 'PATH=/bin'], 'PATH=/bin\n'],
    [['Secret_Thing=1', 'ApiKey=2', 'keyboard=us', 'PWD=/tmp'], 'PWD=/tmp\n'],
    [['SSH_PRIVATE_KEY=-----BEGIN-----\nMIIEsecondline\n-----END-----', 'TERM=xterm'], 'TERM=xterm\n'],
    [['DB_PASSWORD=x'], '(not readable)\n'],
    [[], '(not readable)\n'],
    [null, '(not readable)\n'],
  ])('%j', (vars, want) => {
    expect(show(vars)).toBe(want)
  })
})

describe('who needs sudo', () => {
  const session = (isRoot, username) => ({ isRoot, profile: { username } })
  it.each([
    [false, 'alice', 'bob', true],
    [false, 'alice', 'alice', false],
    [true, 'root', 'bob', false],
    [false, 'alice', 'root', true],
  ])('root %s, login %s, process of %s: %s', (isRoot, login, owner, want) => {
    expect(needsSudo(session(isRoot, login), { user: owner })).toBe(want)
  })
})

describe('service builders', () => {
  it('quote the unit in every command', () => {
    expect(serviceActionCmd('nginx.service', 'stop')).toBe("systemctl stop 'nginx.service'")
    expect(serviceStatusCmd('a@b.service')).toBe("systemctl status 'a@b.service' --no-pager -l -n 30")
    expect(serviceLogsCmd('x.service')).toBe("journalctl -u 'x.service' -n 500 --no-pager -o short-iso")
    expect(serviceFollowCmd('x.service', false)).toBe("sudo journalctl -u 'x.service' -f -n 100")
    expect(serviceFollowCmd('x.service', true)).toBe("journalctl -u 'x.service' -f -n 100")
    expect(unitFileCmd('systemd-fsck\\x2droot.service')).toBe("systemctl cat 'systemd-fsck\\x2droot.service' --no-pager")
  })

  it.each(["x'; reboot; '.service", '$(id).service', '-H.service', 'a b.service', '', 'x\n.service'])(
    'refuse the unit %j',
    (unit) => {
      for (const f of [(u) => serviceActionCmd(u, 'stop'), serviceStatusCmd, serviceLogsCmd, unitFileCmd]) {
        expect(() => f(unit)).toThrow(/Invalid unit name/)
      }
    },
  )

  it('refuse an unknown action', () => {
    expect(() => serviceActionCmd('x.service', 'kill')).toThrow(/Unknown service action/)
  })

  it.each([
    ['ssh.service', 'stop', true],
    ['sshd.service', 'disable', true],
    ['ssh.service', 'mask', true],
    ['ssh.service', 'restart', false],
    ['sshd.service', 'start', false],
    ['nginx.service', 'stop', false],
  ])('%s %s asks first: %s', (unit, action, want) => {
    expect(isSshGuarded(unit, action)).toBe(want)
  })
})
